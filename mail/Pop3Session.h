// One POP3 mail check: log in, read the mailbox status, optionally scan for PostPet mail.
// Follows RFC 1939 (sections 3, 5 and 6: greeting, USER, PASS, STAT, RETR, QUIT).
#pragma once

#include "platform/ColorRef.h"
#include "settings/Settings.h"

#include <QByteArray>
#include <QString>

#include <functional>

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

struct CChannelOptions
{
    // No byte of progress for this long ends the session through the network-error route.
    int m_nIdleTimeoutMs = 60000;
    // Longest wait for the resolver.
    int m_nResolveTimeoutMs = 30000;
    // Called repeatedly while the channel waits for the network; the notifier serves painting
    // (and nothing else) from it. Empty in --check.
    std::function<void()> m_waitHook;
};

// Runs one check with the account of `settings`, updating `state` exactly as far as the
// exchange got.
[[nodiscard]] CQueryResult QueryServer(const CSettings& settings, CCheckState& state,
                                       const CChannelOptions& options = {});
