// One mail check, whatever the protocol: the facts it found, never a colour.
#pragma once

#include "mail/LineChannel.h"
#include "settings/Settings.h"

#include <cstdint>
#include <functional>
#include <string>

enum class QueryOutcome
{
    StatusRead,   // the mailbox was counted (and scanned, when asked)
    Failed,       // failed before the count: an unknown "protocol" or "security" value, no
                  // socket, no connection, a refused reply or login, a refused certificate
    NetworkError, // the connection broke, timed out or was abused, the server said BYE, or TLS
                  // failed other than by the certificate; the check cycle ends
};

// What one check found out.
struct CQueryResult
{
    QueryOutcome m_outcome = QueryOutcome::Failed;
    // The text for the user: "socket create error", "POP3 server name is incorrect.", the
    // server's reply line, the reason a secure connection was refused, or the network error's
    // text. Empty after StatusRead.
    std::string m_strMessage;
    // The mailbox was counted. Also true after a NetworkError in the PostPet scan, which
    // comes after the count.
    bool m_bCounted = false;
    // How many messages wait (valid when counted) and the count popup's text for it.
    std::int32_t m_nMessages = 0;
    std::string m_strCountText;
    // The scan found a PostPet mail.
    bool m_bPetFound = false;
};

// Told while the check still runs, so that the envelope can follow it at once: the count as
// soon as it is known, then each PostPet mail the scan finds. Either may be empty.
struct CMailProgress
{
    std::function<void(std::int32_t nMessages, const std::string& strCountText)> m_onCounted;
    std::function<void()> m_onPetFound;
};

// Runs one check with the account of `settings`. `nKnownMessages` is the count of the check
// before: a POP3 server whose STAT reply carries no number leaves it standing.
[[nodiscard]] CQueryResult QueryServer(const CSettings& settings, std::int32_t nKnownMessages,
                                       const CChannelOptions& options = {},
                                       const CMailProgress& progress = {});

// The count popup's text: "%d message" up to 1, "%d messages" from 2.
[[nodiscard]] std::string CountText(std::int32_t nMessages);
