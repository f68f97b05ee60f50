// One POP3 mail check: log in, read the mailbox status, optionally scan for PostPet mail.
// Follows RFC 1939: 3 (replies, multi-line responses), 4 (greeting), 5 (STAT, RETR), 6 (QUIT),
// 7 (USER, PASS); RFC 2595 section 4 (STLS) and RFC 8314 (implicit TLS).
#pragma once

#include "mail/LineChannel.h"
#include "core/ColorRef.h"
#include "settings/Settings.h"

#include <string>

// What one check leaves for the envelope: the count, its text and the colour pair.
struct CCheckState
{
    std::int32_t m_nMessages = 0;
    std::string m_strCountText = "???";
    COLORREF m_crPrevious = 0;
    COLORREF m_crCurrent = 0;
};

enum class QueryOutcome
{
    StatusRead,   // the mailbox status was read; the state holds the new count and colours
    Failed,       // failed before the status: an unknown "security" value, no socket, no
                  // connection, a reply without +OK (STLS's too), a refused certificate
    NetworkError, // the connection broke, timed out or was abused, or TLS failed other than
                  // by the certificate; the check cycle ends
};

struct CQueryResult
{
    QueryOutcome m_outcome = QueryOutcome::Failed;
    // The text for the user: "socket create error", "POP3 server name is incorrect.", the
    // server's reply line, the reason a secure connection was refused, or the network error's
    // text. Empty after StatusRead.
    std::string m_strMessage;
    // The scan found a PostPet mail (the envelope takes the PostPet colour).
    bool m_bPetFound = false;
};

// Runs one check with the account of `settings`, updating `state` exactly as far as the
// exchange got. `settings.m_strSecurity` chooses plain POP3 ("none"), STLS after the greeting
// ("starttls") or TLS from the first byte ("tls"); the server's certificate is verified against
// the system's authorities (plus the options' extra ones) and the configured server name.
[[nodiscard]] CQueryResult QueryServer(const CSettings& settings, CCheckState& state,
                                       const CChannelOptions& options = {});
