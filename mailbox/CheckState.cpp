// What the latest check left for the envelope, and the rule its colours follow.
#include "mailbox/CheckState.h"

void ApplyCount(CCheckState& state, const CSettings& settings, std::int32_t nMessages,
                const std::string& strCountText)
{
    state.m_nMessages = nMessages;
    state.m_strCountText = strCountText;
    state.m_crPrevious = state.m_crCurrent;
    state.m_crCurrent = nMessages != 0 ? settings.m_crMail : settings.m_crNormal;
}

void ApplyPetFound(CCheckState& state, const CSettings& settings)
{
    state.m_crCurrent = settings.m_crPet;
}

CMailProgress FollowCheck(CCheckState& state, const CSettings& settings)
{
    CMailProgress progress;
    progress.m_onCounted = [&state, &settings](std::int32_t nMessages,
                                               const std::string& strCountText) {
        ApplyCount(state, settings, nMessages, strCountText);
    };
    progress.m_onPetFound = [&state, &settings] { ApplyPetFound(state, settings); };
    return progress;
}
