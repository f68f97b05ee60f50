// The IMAP connection that stays open between checks and waits for news of INBOX: the mail
// check's session logs in and opens INBOX, then IDLE runs on it.
// Follows RFC 3501: 7.1.5 (BYE), 7.3.1 (EXISTS), 7.4.1 (EXPUNGE), 7.4.2 (FETCH); RFC 2177
// (IDLE). The login and EXAMINE are the session's (mail/ImapSession.h).
#pragma once

#include "mail/ImapSession.h"
#include "settings/Settings.h"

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

    // What the lines that have arrived say.
    enum class News
    {
        None,      // nothing that changes the count
        Changed,   // a message came, went, or its flags changed
        IdleEnded, // the server completed the IDLE command after DONE
        Ended,     // BYE, the connection closed or failed, or IDLE was refused
    };

    CImapPush(const CSettings& settings, const CChannelOptions& options);
    CImapPush(const CImapPush&) = delete;
    CImapPush& operator=(const CImapPush&) = delete;

    // Connects, secures, logs in, opens INBOX read-only and starts IDLE; waits as a check does.
    // `message` says why when Refused or Broken.
    [[nodiscard]] Opened Open(std::string& message);
    // The socket to watch while IDLE runs; -1 when closed.
    [[nodiscard]] int Descriptor() const { return m_session.Channel().Descriptor(); }
    // Never waits for a response to begin: reads every response whose first line has arrived.
    // Changed and IdleEnded may both have happened; IdleEnded wins, and ChangedSinceIdle() tells
    // the rest.
    [[nodiscard]] News OnReadable();
    [[nodiscard]] bool ChangedSinceIdle() const { return m_bChanged; }
    // Ends the running IDLE (DONE); the server's completion comes through OnReadable().
    [[nodiscard]] bool EndIdle();
    // Starts IDLE again once the previous one has ended; waits for the server's go-ahead.
    [[nodiscard]] bool StartIdle();
    // Leaves without a word (a LOGOUT is not waited for).
    void Close();

private:
    // Notes a message that came, went or changed its flags.
    void NoteChange(const CImapResponse& response);

    CImapSession m_session;
    std::string m_strIdleTag;
    bool m_bChanged = false;
};
