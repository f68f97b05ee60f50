// The line `pelmora --watch` prints: every mailbox's count and state, as JSON and as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The envelope's colour, in rising order: the highest over the mailboxes is the whole state.
enum class EnvelopeState
{
    Normal,
    Mail,
    Pet
};

// What one mailbox shows.
struct CMailboxStatus
{
    std::string m_strName; // the settings file's name without .ini ("Pelmora" by default)
    std::int32_t m_nMessages = 0;
    std::optional<std::int32_t> m_nNewMessages; // empty when the mailbox cannot tell
    EnvelopeState m_state = EnvelopeState::Normal;
    std::string m_strCountText; // as the count popup shows it ("3 messages", "???")

    bool operator==(const CMailboxStatus&) const = default;
};

// The two forms of the line; both hold no line break.
struct CStatusLine
{
    // {"messages":TOTAL,"new":TOTAL_NEW,"state":HIGHEST,"mailboxes":[{"mailbox":NAME,
    // "messages":N,"new":N,"state":STATE,"text":TEXT},...]}, the mailboxes in the byte order of
    // their names. TOTAL_NEW sums the new counts the mailboxes know, and is null when none
    // knows one (a mailbox's "new" is null when it does not).
    std::string m_strJson;
    // The count text of the total, in the count popup's words ("5 messages").
    std::string m_strText;

    bool operator==(const CStatusLine&) const = default;
};

[[nodiscard]] CStatusLine ComposeStatusLine(std::vector<CMailboxStatus> mailboxes);

// "normal", "mail" or "pet", as --check --json names the envelope's colour.
[[nodiscard]] const char* StateName(EnvelopeState state);
