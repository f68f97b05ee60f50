// One POP3 mail check: log in, read the mailbox status, optionally scan for PostPet mail.
// Follows RFC 1939: 3 (replies, multi-line responses), 4 (greeting), 5 (STAT, RETR), 6 (QUIT),
// 7 (USER, PASS).
#pragma once

#include "mail/LineChannel.h"
#include "platform/ColorRef.h"
#include "settings/Settings.h"

#include <QByteArray>
#include <QString>

// What one check leaves for the envelope: the count, its text and the colour pair.
struct CCheckState
{
    qint32 m_nMessages = 0;
    QByteArray m_strCountText = "???";
    COLORREF m_crPrevious = 0;
    COLORREF m_crCurrent = 0;
};

enum class QueryOutcome
{
    StatusRead,    // the mailbox status was read; the state holds the new count and colours
    Failed,        // failed before the status: no socket, no connection, a reply without +OK
    NetworkError,  // the connection broke, timed out or was abused; the check cycle ends
};

struct CQueryResult
{
    QueryOutcome m_outcome = QueryOutcome::Failed;
    // The text for the user: "socket create error", "POP3 server name is incorrect.", the
    // server's reply line, or the network error's text. Empty after StatusRead.
    QByteArray m_strMessage;
    // The scan found a PostPet mail (the envelope takes the PostPet colour).
    bool m_bPetFound = false;
};

// Runs one check with the account of `settings`, updating `state` exactly as far as the
// exchange got.
[[nodiscard]] CQueryResult QueryServer(const CSettings& settings, CCheckState& state,
                                       const CChannelOptions& options = {});
