// One IMAP connection for mail checks: log in, open INBOX read-only, count the unseen
// messages, scan them for PostPet mail; the mailbox is never changed.
// Follows RFC 3501 / RFC 9051: 2.2 (commands and responses), 4.3 (quoted strings and
// literals), 6.1.1 (CAPABILITY), 6.1.3 (LOGOUT), 6.2.1 (STARTTLS), 6.2.2 (AUTHENTICATE),
// 6.2.3 (LOGIN, LOGINDISABLED), 6.3.2 (EXAMINE), 6.4.4 (SEARCH UNSEEN), 6.4.5 (FETCH
// BODY.PEEK[]), 7.1 (status responses, BYE), 7.2.1 (CAPABILITY); RFC 4616 (PLAIN), RFC 4959
// (SASL-IR), RFC 8314 (implicit TLS); RFC 2177 (IDLE, which it only looks for).
#pragma once

#include "mail/ImapResponse.h"
#include "mail/LineChannel.h"
#include "mail/MailCheck.h"
#include "mail/OAuthSasl.h"
#include "settings/Settings.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class CImapSession
{
public:
    enum class Step
    {
        Passed,
        Refused, // the server said NO or BAD, or refused what the login needs: Message() says
        Broken,  // the connection failed, closed or ended with BYE: the network-error route
    };

    CImapSession(const CSettings& settings, const CChannelOptions& options);
    ~CImapSession();
    CImapSession(const CImapSession&) = delete;
    CImapSession& operator=(const CImapSession&) = delete;

    // Connects, secures the connection as the security setting says, reads the greeting,
    // learns the capabilities and logs in.
    [[nodiscard]] Step Open();
    // Opens INBOX read-only.
    [[nodiscard]] Step Examine();
    // The message numbers (or with `bUids` the UIDs) of the unseen messages in INBOX,
    // ascending, each once.
    [[nodiscard]] Step CountUnseen(std::vector<std::uint32_t>& unseen, bool bUids = false);
    // Reads the messages of the given UIDs whole (without marking them seen) and tells
    // `onScanned` for each whether it carries the PostPet type. A refused FETCH ends the scan
    // and passes.
    [[nodiscard]] Step
    ScanUidsForPostPet(const std::vector<std::uint32_t>& uids,
                       const std::function<void(std::uint32_t uid, bool bPet)>& onScanned);
    // Reads From and Subject of the messages of the given UIDs into `headers` (by UID). A
    // refused FETCH passes with nothing read.
    [[nodiscard]] Step ReadHeaders(const std::vector<std::uint32_t>& uids,
                                   std::map<std::uint32_t, CNewMessageHeaders>& headers);
    // Reads the messages (ascending numbers; without marking them seen) and calls `onPetFound` for
    // each that carries the PostPet type anywhere. A refused FETCH ends the scan and passes.
    [[nodiscard]] Step ScanForPostPet(const std::vector<std::uint32_t>& messages,
                                      const std::function<void()>& onPetFound);
    // Asks for the capabilities again (after the login they may have grown).
    [[nodiscard]] Step Capability();
    // Sends LOGOUT without waiting for its answer, and closes. False when sending failed.
    [[nodiscard]] bool Logout();
    void Close() { m_channel.Close(); }

    // One command under a fresh tag, sent whole in one flush; `tag` receives the tag.
    [[nodiscard]] bool SendCommand(const std::string& command, std::string& tag);
    // Reads up to the tagged answer to `tag`. Untagged responses go to `onUntagged` (when
    // given) and are otherwise skipped, and so are continuation requests unless
    // `onContinuation` is given (false from it breaks the session); a BYE breaks the session.
    // Passed on OK.
    [[nodiscard]] Step
    AwaitTagged(const std::string& tag,
                const std::function<void(const CImapResponse&)>& onUntagged = {},
                const std::function<bool(const CImapResponse&)>& onContinuation = {});
    // Reads the next response; a failure of the reading is recorded and breaks the session.
    [[nodiscard]] bool ReadResponse(CImapResponse& response);
    // Reads up to the continuation request ("+ ...") of the command under `tag`; its tagged
    // answer instead refuses, a BYE breaks the session, other untagged responses go to
    // `onUntagged` (when given) and are otherwise skipped.
    [[nodiscard]] Step
    AwaitContinuation(const std::string& tag,
                      const std::function<void(const CImapResponse&)>& onUntagged = {});

    [[nodiscard]] bool HasCapability(std::string_view name) const;
    // The message count INBOX had at EXAMINE.
    [[nodiscard]] std::uint32_t Exists() const { return m_nExists; }
    // The UIDVALIDITY of INBOX from EXAMINE; empty when the server gave none.
    [[nodiscard]] const std::string& UidValidity() const { return m_strUidValidity; }
    // Why the last step did not pass, for the user.
    [[nodiscard]] const std::string& Message() const { return m_strMessage; }
    [[nodiscard]] LineChannel& Channel() { return m_channel; }
    [[nodiscard]] const LineChannel& Channel() const { return m_channel; }
    // Whether the server was reached (a connection made): a refusal before that is the
    // network's, not the server's.
    [[nodiscard]] bool Reached() const { return m_bReached; }

private:
    [[nodiscard]] Step Greeting(bool& bPreAuthenticated);
    [[nodiscard]] Step StartTls();
    [[nodiscard]] Step Secure();
    [[nodiscard]] Step Login();
    // Takes the online account's server fields in place of the file's; false, with the
    // message, when the account cannot be used.
    [[nodiscard]] bool UseOnlineAccount();
    [[nodiscard]] bool UsesOnlineAccount() const { return !m_settings.m_strOnlineAccount.empty(); }
    // The token for an OAuth2 login, from the online account or the token command; a fresh
    // one when the server refused the last. Empty, with m_strMessage set, when none came.
    [[nodiscard]] std::string FetchToken(bool bFresh);
    [[nodiscard]] Step AuthenticatePlain(const std::string& password);
    // Logs in with an OAuth2 token (the online account's or the token command's): once, and
    // once more with a fresh one when the server refuses the first.
    [[nodiscard]] Step LoginWithToken();
    [[nodiscard]] Step AuthenticateOAuth(OAuthMechanism mechanism, const std::string& token);
    [[nodiscard]] Step LoginCommand(const std::string& password);
    [[nodiscard]] Step SendAString(std::string& line, const std::string& value,
                                   const std::string& tag);
    [[nodiscard]] Step Command(const std::string& command,
                               const std::function<void(const CImapResponse&)>& onUntagged = {});
    [[nodiscard]] bool Send(const std::string& bytes);
    [[nodiscard]] std::string NextTag();
    [[nodiscard]] Step Ended(const CImapResponse& bye);
    [[nodiscard]] Step Refused(const CImapResponse& response);
    void LearnCapabilities(std::string_view list);
    void NoteUntagged(const CImapResponse& response);

    // A copy: an online account's server fields replace the file's for this session.
    CSettings m_settings;
    LineChannel m_channel;
    CImapReader m_reader;
    std::function<std::string()> m_passwordSource;
    std::function<bool()> m_stopRequested;
    std::set<std::string, std::less<>> m_capabilities;
    bool m_bCapabilitiesKnown = false;
    // The session signs in with an online account that hands out OAuth2 tokens.
    bool m_bAccountTokens = false;
    bool m_bSecured = false;
    bool m_bReached = false;
    std::uint32_t m_nNextTag = 1;
    std::uint32_t m_nExists = 0;
    std::optional<std::uint32_t> m_nMostExists; // the most INBOX was said to hold
    // Set by a response handler that found the server's answer abusive: why. The command's
    // wait then ends, and the session breaks with it as its message.
    std::string m_strAbuse;
    std::string m_strUidValidity;
    std::string m_strMessage;
};

// One IMAP check with the account of `settings`: the unseen messages of INBOX and, with the
// pet check on, whether one is a PostPet mail. Tells `progress` as it goes.
[[nodiscard]] CQueryResult QueryImapServer(const CSettings& settings,
                                           const CChannelOptions& options,
                                           const CMailProgress& progress,
                                           const CMailQuery& query = {});

// `value` as an IMAP astring: a quoted string when it can be one (7-bit, no CR, LF or NUL),
// otherwise empty (a literal is needed).
[[nodiscard]] std::string QuotedString(std::string_view value, bool& bNeedsLiteral);
// Message numbers as a sequence set, runs joined: 1:3,7,9:10.
[[nodiscard]] std::string SequenceSet(const std::vector<std::uint32_t>& numbers);
