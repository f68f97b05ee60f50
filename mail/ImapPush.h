// The IMAP connection that stays open between checks and waits for news of INBOX: the mail
// check's session logs in and opens INBOX, then IDLE runs on it.
// Follows RFC 3501: 7.1.5 (BYE), 7.3.1 (EXISTS), 7.4.1 (EXPUNGE), 7.4.2 (FETCH); RFC 2177
// (IDLE). The login and EXAMINE are the session's (mail/ImapSession.h).
#pragma once

#include "mail/ImapSession.h"
#include "settings/Settings.h"

#include <cstddef>
#include <string>

class CImapPush
{
public:
    enum class Opened
    {
        Idling,  // logged in, INBOX open read-only, IDLE running
        NoIdle,  // the server does not offer IDLE: the notifier polls instead
        Refused, // the login or INBOX was refused, or the password cannot be sent safely
        Broken,  // no connection, or it broke or fell silent
    };

    // What the responses that have arrived say.
    enum class News
    {
        None,        // nothing that changes the count
        Changed,     // a message came, went, or its flags changed
        IdleStarted, // the server's go-ahead for an IDLE that RestartIdle() sent
        IdleEnded,   // the server completed the IDLE command after DONE
        Ended,       // BYE, the connection closed or failed, IDLE was refused, or a response
                     // grew beyond what a push connection is ever sent
    };

    // A response of the push connection may come to this much: its news are lines of a few
    // dozen bytes, and a message body nobody asked for is no reason to keep gigabytes.
    static constexpr std::size_t kMaxResponseBytes = 1024 * 1024;
    // One OnReadable() takes at most this much, so that a server that never stops sending
    // cannot keep the notifier from painting, from its other work or from ending.
    static constexpr std::size_t kBytesPerRead = 64 * 1024;

    CImapPush(const CSettings& settings, const CChannelOptions& options);
    CImapPush(const CImapPush&) = delete;
    CImapPush& operator=(const CImapPush&) = delete;

    // Connects, secures, logs in, opens INBOX read-only and starts IDLE; waits as a check does.
    // `message` says why when Refused or Broken.
    [[nodiscard]] Opened Open(std::string& message);
    // The socket to watch while IDLE runs; -1 when closed.
    [[nodiscard]] int Descriptor() const { return m_session.Channel().Descriptor(); }
    // Never waits: takes in what has arrived (at most kBytesPerRead) and reads every whole
    // response in it; a partial one is kept for the next call. Changed and IdleEnded may both
    // have happened; IdleEnded wins, and ChangedSinceIdle() tells the rest.
    [[nodiscard]] News OnReadable();
    // More may be waiting than the last OnReadable() took: call it again soon, without
    // waiting for the socket (what waits may already be in the buffers).
    [[nodiscard]] bool MoreWaiting() const { return m_bMoreWaiting; }
    [[nodiscard]] bool ChangedSinceIdle() const { return m_bChanged; }
    // Ends the running IDLE (DONE); the server's completion comes through OnReadable().
    [[nodiscard]] bool EndIdle();
    // Sends IDLE again once the previous one has ended, without waiting: the go-ahead comes
    // through OnReadable() as IdleStarted.
    [[nodiscard]] bool RestartIdle();
    // Leaves without a word (a LOGOUT is not waited for).
    void Close();

private:
    // Starts IDLE on the freshly opened session and waits for the go-ahead, as the login did.
    [[nodiscard]] bool StartIdle();
    // Notes a message that came, went or changed its flags.
    void NoteChange(const CImapResponse& response);
    // What one whole response says.
    [[nodiscard]] News Consider(const CImapResponse& response);

    CImapSession m_session;
    CImapAssembler m_assembler{kMaxResponseBytes};
    std::string m_strIdleTag;
    bool m_bAwaitingGoAhead = false;
    bool m_bChanged = false;
    bool m_bMoreWaiting = false;
};
