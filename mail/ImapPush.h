// The IMAP connection that stays open between checks and waits for news of INBOX.
// Follows RFC 3501: 6.1.1 (CAPABILITY), 6.2.1 (STARTTLS), 6.2.2 (AUTHENTICATE), 6.2.3 (LOGIN),
// 6.3.2 (EXAMINE), 7.1.5 (BYE), 7.3.1 (EXISTS), 7.4.1 (EXPUNGE), 7.4.2 (FETCH), 4.3 (quoted
// strings) and 4.3 (literals); RFC 2177 (IDLE); RFC 4616 (PLAIN); RFC 8314 (implicit TLS).
#pragma once

#include "mail/LineChannel.h"
#include "settings/Settings.h"

#include <functional>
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

    CImapPush(const CSettings& settings, CChannelOptions options);
    CImapPush(const CImapPush&) = delete;
    CImapPush& operator=(const CImapPush&) = delete;

    // Connects, secures, logs in, opens INBOX read-only and starts IDLE; waits as a check does.
    // `message` says why when Refused or Broken.
    [[nodiscard]] Opened Open(std::string& message);
    // The socket to watch while IDLE runs; -1 when closed.
    [[nodiscard]] int Descriptor() const { return m_channel.Descriptor(); }
    // Never waits: reads every whole line that has arrived. Changed and IdleEnded may both have
    // happened; IdleEnded wins, and ChangedSinceIdle() tells the rest.
    [[nodiscard]] News OnReadable();
    [[nodiscard]] bool ChangedSinceIdle() const { return m_bChanged; }
    // Ends the running IDLE (DONE); the server's completion comes through OnReadable().
    [[nodiscard]] bool EndIdle();
    // Starts IDLE again once the previous one has ended; waits for the server's go-ahead.
    [[nodiscard]] bool StartIdle();
    // Leaves without a word (a LOGOUT is not waited for).
    void Close();

private:
    enum class Reply
    {
        Ok,
        Refused, // tagged NO or BAD
        Broken,
    };

    [[nodiscard]] Opened Greeting(std::string& message);
    [[nodiscard]] Reply Capability();
    [[nodiscard]] Reply StartTls();
    [[nodiscard]] Reply Login();
    [[nodiscard]] Reply Examine();

    [[nodiscard]] std::string NextTag();
    [[nodiscard]] bool Send(const std::string& text);
    // Sends one command and reads up to its tagged reply.
    [[nodiscard]] Reply Command(const std::string& command);
    // Reads lines up to the reply tagged `tag`. A continuation request calls `onContinue`, which
    // says whether to read on; when it does not, the reply counts as Ok (Broken when a send
    // failed).
    [[nodiscard]] Reply ReadReply(const std::string& tag,
                                  const std::function<bool()>& onContinue = {});
    // Takes one untagged line; false on BYE or a literal beyond the limit.
    [[nodiscard]] bool Untagged(const std::string& line);
    [[nodiscard]] bool SkipLiteral(const std::string& line);
    [[nodiscard]] bool ReadLine(std::string& line);
    // A string argument: quoted, or a literal when the text holds bytes a quoted one cannot.
    [[nodiscard]] bool SendString(const std::string& prefix, const std::string& text,
                                  const std::string& tag);

    const CSettings& m_settings;
    CChannelOptions m_options;
    LineChannel m_channel;
    std::string m_strCapabilities;
    std::string m_strLine;
    std::string m_strError;
    std::string m_strIdleTag;
    int m_nTag = 0;
    bool m_bPreauth = false;
    bool m_bSendFailed = false;
    bool m_bChanged = false;
    bool m_bByeSeen = false;
};
