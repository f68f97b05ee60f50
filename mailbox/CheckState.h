// What the latest check left for the envelope, and the rule its colours follow.
#pragma once

#include "core/ColorRef.h"
#include "mail/MailCheck.h"
#include "settings/Settings.h"

#include <cstdint>
#include <string>

// The count, its text and the colour pair the envelope shows.
struct CCheckState
{
    std::int32_t m_nMessages = 0;
    std::string m_strCountText = "???";
    COLORREF m_crPrevious = 0;
    COLORREF m_crCurrent = 0;
};

// Once a check has counted: the colour so far becomes the previous one, and the envelope
// takes the mail colour when mail waits, the normal colour when none does.
void ApplyCount(CCheckState& state, const CSettings& settings, std::int32_t nMessages,
                const std::string& strCountText);
// A PostPet mail was found: the envelope takes the PostPet colour.
void ApplyPetFound(CCheckState& state, const CSettings& settings);

// Progress that applies a running check's facts to `state` as they come, so a repaint during
// the PostPet scan already shows the new colour. `state` and `settings` must outlive the check.
[[nodiscard]] CMailProgress FollowCheck(CCheckState& state, const CSettings& settings);
