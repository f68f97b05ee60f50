// One IMAP connection for mail checks: log in, open INBOX read-only, count the unseen
// messages, scan them for PostPet mail; the mailbox is never changed.
// Follows RFC 3501 / RFC 9051: 2.2, 4.3, 6.1.1, 6.1.3, 6.2.1, 6.2.2, 6.2.3, 6.3.2, 6.4.4,
// 6.4.5, 7.1, 7.2.1; RFC 4616, RFC 4959, RFC 8314; RFC 2177.
#include "mail/ImapSession.h"

#include "core/OnlineAccounts.h"
#include "core/Translate.h"
#include "core/WipeSecret.h"
#include "mail/Base64.h"
#include "mail/MailSecurity.h"
#include "mail/MessageMemory.h"
#include "mail/TokenCommand.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

namespace {

const std::string kPostPetType = "application/x-postpet";

bool HoldsPostPetType(std::string_view text)
{
    return ::memmem(text.data(), text.size(), kPostPetType.data(), kPostPetType.size()) != nullptr;
}

// The UID a FETCH response names: "UID 17" among its data items (outside the literals).
std::optional<std::uint32_t> FetchedUid(const CImapResponse& response)
{
    std::string_view text = response.m_strText;
    for (std::size_t at = 0; (at = text.find("UID ", at)) != std::string_view::npos; at += 4) {
        if (at > 0 && text[at - 1] != '(' && text[at - 1] != ' ')
            continue;
        std::uint64_t value = 0;
        std::size_t end = at + 4;
        while (end < text.size() && end - at - 4 < 10 && text[end] >= '0' && text[end] <= '9')
            value = value * 10 + std::uint64_t(text[end++] - '0');
        if (end > at + 4 && value >= 1 && value <= UINT32_MAX)
            return std::uint32_t(value);
    }
    return std::nullopt;
}

// The reply to a command is awaited for as long as the scope lasts (LineChannel::StartReply).
class CAwaitedReply
{
public:
    explicit CAwaitedReply(LineChannel& channel) : m_channel(channel) { m_channel.StartReply(); }
    ~CAwaitedReply() { m_channel.EndReply(); }
    CAwaitedReply(const CAwaitedReply&) = delete;
    CAwaitedReply& operator=(const CAwaitedReply&) = delete;

private:
    LineChannel& m_channel;
};

// Whether `number` is one of the ascending `numbers`.
bool Asked(const std::vector<std::uint32_t>& numbers, std::uint32_t number)
{
    return std::binary_search(numbers.begin(), numbers.end(), number);
}

std::string Upper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

} // namespace

std::string QuotedString(std::string_view value, bool& bNeedsLiteral)
{
    bNeedsLiteral = false;
    // Sized once: the value may be the password, and a buffer left behind by growing would
    // keep a copy of it.
    std::string quoted;
    quoted.reserve(2 * value.size() + 2);
    quoted += '"';
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0 || byte == '\r' || byte == '\n' || byte >= 0x80) {
            bNeedsLiteral = true;
            return {};
        }
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string SequenceSet(const std::vector<std::uint32_t>& numbers)
{
    std::string set;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t end = i;
        while (end + 1 < numbers.size() && numbers[end + 1] == numbers[end] + 1)
            ++end;
        if (!set.empty())
            set += ',';
        set += std::to_string(numbers[i]);
        if (end > i)
            set += ':' + std::to_string(numbers[end]);
        i = end + 1;
    }
    return set;
}

CImapSession::CImapSession(const CSettings& settings, const CChannelOptions& options)
    : m_settings(settings), m_channel(options), m_reader(m_channel),
      m_passwordSource(options.m_passwordSource), m_stopRequested(options.m_stopRequested)
{
}

// The copy holds the password wherever the settings do.
CImapSession::~CImapSession()
{
    WipeSecret(m_settings.m_strPassword);
    WipeSecret(m_settings.m_passwordRecord.m_strStored);
    WipeSecret(m_settings.m_passwordRecord.m_strRead);
}

bool CImapSession::UseOnlineAccount()
{
    COnlineAccount account;
    if (!FindMailAccount(m_settings.m_strOnlineAccount, account, m_strMessage))
        return false;
    m_settings.m_strServer = account.m_strServer;
    m_settings.m_nPort = account.m_nPort;
    m_settings.m_strSecurity = account.m_strSecurity;
    m_settings.m_strUserName = account.m_strUserName;
    m_bAccountTokens = account.m_bOAuth2;
    return true;
}

CImapSession::Step CImapSession::Open()
{
    if (UsesOnlineAccount() && !UseOnlineAccount())
        return Step::Refused;
    const std::optional<Security> security = ParseSecurity(m_settings.m_strSecurity);
    if (!security) {
        m_strMessage = UnknownSecurityMessage(m_settings.m_strSecurity);
        return Step::Refused;
    }
    if (!m_channel.Create(*security == Security::None ? ChannelKind::Plain
                                                      : ChannelKind::Securable)) {
        m_strMessage = Tr("socket create error");
        return Step::Refused;
    }
    if (!m_channel.Connect(m_settings.m_strServer, m_settings.m_nPort)) {
        m_strMessage = Tr("IMAP server name is incorrect.");
        return Step::Refused;
    }
    m_bReached = true;
    Step step = *security == Security::Tls ? Secure() : Step::Passed;
    bool bPreAuthenticated = false;
    if (step == Step::Passed)
        step = Greeting(bPreAuthenticated);
    if (step == Step::Passed && *security == Security::StartTls) {
        if (bPreAuthenticated) {
            // Logged in before anything could be secured: the session is not what was asked.
            m_strMessage = FormatText(Tr("The server %s logged in before the connection could "
                                         "be secured with STARTTLS."),
                                      {m_channel.PeerName()});
            return Step::Refused;
        }
        step = StartTls();
    }
    if (step == Step::Passed && !m_bCapabilitiesKnown)
        step = Capability();
    if (step == Step::Passed && !bPreAuthenticated)
        step = Login();
    return step;
}

// The greeting is OK (login follows) or PREAUTH (already logged in); BYE ends the session.
CImapSession::Step CImapSession::Greeting(bool& bPreAuthenticated)
{
    CImapResponse greeting;
    {
        const CAwaitedReply awaited(m_channel);
        if (!ReadResponse(greeting))
            return Step::Broken;
    }
    if (greeting.m_kind == CImapResponse::Kind::Untagged && greeting.m_strName == "BYE")
        return Ended(greeting);
    if (greeting.m_kind != CImapResponse::Kind::Untagged ||
        (greeting.m_strName != "OK" && greeting.m_strName != "PREAUTH"))
        return Refused(greeting);
    bPreAuthenticated = greeting.m_strName == "PREAUTH";
    NoteUntagged(greeting);
    return Step::Passed;
}

// A server that will not secure the connection gets no login in clear.
CImapSession::Step CImapSession::StartTls()
{
    std::string tag;
    if (!SendCommand("STARTTLS", tag))
        return Step::Broken;
    const Step step = AwaitTagged(tag);
    if (step == Step::Refused) {
        m_strMessage = FormatText(Tr("The server %s did not agree to secure the connection "
                                     "with STARTTLS: %s"),
                                  {m_channel.PeerName(), m_strMessage});
        return step;
    }
    if (step != Step::Passed)
        return step;
    // What was learnt in clear is forgotten once the connection is secured.
    m_capabilities.clear();
    m_bCapabilitiesKnown = false;
    return Secure();
}

// A refused certificate fails the check like a refused reply, before anything of the account
// is sent; a broken handshake breaks the session.
CImapSession::Step CImapSession::Secure()
{
    if (m_channel.StartTls()) {
        m_bSecured = true;
        return Step::Passed;
    }
    m_strMessage = m_channel.ErrorText();
    return m_channel.Error() == ChannelError::Untrusted ? Step::Refused : Step::Broken;
}

CImapSession::Step CImapSession::Capability()
{
    return Command("CAPABILITY");
}

// AUTHENTICATE PLAIN when offered, else LOGIN; never a password in clear when the server has
// disabled LOGIN on this connection.
CImapSession::Step CImapSession::Login()
{
    if (UsesOnlineAccount() ? m_bAccountTokens : !m_settings.m_strTokenCommand.empty())
        return LoginWithToken();
    const bool bLoginDisabled = HasCapability("LOGINDISABLED");
    if (bLoginDisabled && !m_bSecured) {
        m_strMessage = FormatText(Tr("The server %s takes no password over an unsecured "
                                     "connection (LOGINDISABLED): choose starttls or tls for "
                                     "security."),
                                  {m_channel.PeerName()});
        return Step::Refused;
    }
    const bool bPlain = HasCapability("AUTH=PLAIN");
    if (!bPlain && bLoginDisabled) {
        m_strMessage = FormatText(Tr("The server %s offers no login Pelmora can use (neither "
                                     "AUTH=PLAIN nor LOGIN)."),
                                  {m_channel.PeerName()});
        return Step::Refused;
    }
    std::string password;
    if (UsesOnlineAccount()) {
        password = OnlineAccountSecret(m_settings.m_strOnlineAccount, false, m_strMessage);
        if (password.empty())
            return Step::Refused;
    } else {
        password = m_passwordSource ? m_passwordSource() : m_settings.m_strPassword;
    }
    const CWipeAtScopeEnd wipe{&password};
    return bPlain ? AuthenticatePlain(password) : LoginCommand(password);
}

// Every text that holds the password, in clear or in base64, is wiped once it is sent.
CImapSession::Step CImapSession::AuthenticatePlain(const std::string& password)
{
    std::string credentials;
    credentials.reserve(2 + m_settings.m_strUserName.size() + password.size());
    credentials += '\0';
    credentials += m_settings.m_strUserName;
    credentials += '\0';
    credentials += password;
    std::string encoded = Base64(credentials);
    std::string line;
    line.reserve(32 + encoded.size());
    const CWipeAtScopeEnd wipe{&credentials, &encoded, &line};
    // PLAIN has one step: a further challenge means the credentials were not taken. The
    // exchange is cancelled ("*", RFC 3501 6.2.2), and the tagged answer that follows says
    // why, rather than both sides waiting for each other.
    bool bCancelled = false;
    const auto cancel = [this, &bCancelled](const CImapResponse&) {
        if (bCancelled)
            return true;
        bCancelled = true;
        return Send("*\r\n");
    };
    const auto note = [this](const CImapResponse& r) { NoteUntagged(r); };
    std::string tag;
    if (HasCapability("SASL-IR")) {
        tag = NextTag();
        line += tag;
        line += " AUTHENTICATE PLAIN ";
        line += encoded;
        line += "\r\n";
        if (!Send(line))
            return Step::Broken;
        return AwaitTagged(tag, note, cancel);
    }
    if (!SendCommand("AUTHENTICATE PLAIN", tag))
        return Step::Broken;
    const Step step = AwaitContinuation(tag);
    if (step != Step::Passed)
        return step;
    line += encoded;
    line += "\r\n";
    if (!Send(line))
        return Step::Broken;
    return AwaitTagged(tag, note, cancel);
}

CImapSession::Step CImapSession::LoginWithToken()
{
    const std::optional<OAuthMechanism> mechanism = ChooseOAuthMechanism(
        [this](std::string_view name) { return HasCapability("AUTH=" + std::string(name)); });
    if (!mechanism) {
        m_strMessage = FormatText(Tr("The server %s offers no OAuth2 login (neither "
                                     "AUTH=OAUTHBEARER nor AUTH=XOAUTH2)."),
                                  {m_channel.PeerName()});
        return Step::Refused;
    }
    Step step = Step::Refused;
    // A command may hand out a cached token first and refresh it when asked again.
    for (int attempt = 0; attempt < 2 && step == Step::Refused; ++attempt) {
        std::string token = FetchToken(attempt > 0);
        const CWipeAtScopeEnd wipe{&token};
        if (token.empty())
            return Step::Refused;
        step = AuthenticateOAuth(*mechanism, token);
    }
    return step;
}

std::string CImapSession::FetchToken(bool bFresh)
{
    if (UsesOnlineAccount())
        return OnlineAccountSecret(m_settings.m_strOnlineAccount, bFresh, m_strMessage);
    CTokenCommandOptions options;
    options.m_stopRequested = m_stopRequested;
    CTokenResult token = RunTokenCommand(m_settings.m_strTokenCommand, options);
    if (token.m_strToken.empty())
        m_strMessage = token.m_strError;
    return std::move(token.m_strToken);
}

// The token goes in the first message (SASL-IR when offered); a failure comes as a challenge
// with the server's JSON, answered so that the server can end the exchange with NO.
CImapSession::Step CImapSession::AuthenticateOAuth(OAuthMechanism mechanism,
                                                   const std::string& token)
{
    std::string message = OAuthInitialResponse(mechanism, m_settings.m_strUserName,
                                               m_settings.m_strServer, m_settings.m_nPort, token);
    std::string encoded = Base64(message);
    std::string line;
    line.reserve(48 + encoded.size());
    const CWipeAtScopeEnd wipe{&message, &encoded, &line};
    std::string failure;
    bool bAnswered = false;
    const auto answer = [this, mechanism, &failure, &bAnswered](const CImapResponse& challenge) {
        if (bAnswered)
            return Send("*\r\n");
        bAnswered = true;
        if (const std::optional<std::string> json = DecodeBase64(challenge.m_strText))
            failure = OAuthFailureText(*json);
        return Send(Base64(OAuthFailureAnswer(mechanism)) + "\r\n");
    };
    const auto note = [this](const CImapResponse& r) { NoteUntagged(r); };
    const std::string command = std::string("AUTHENTICATE ") + MechanismName(mechanism);
    std::string tag;
    Step step = Step::Passed;
    if (HasCapability("SASL-IR")) {
        tag = NextTag();
        line += tag;
        line += ' ';
        line += command;
        line += ' ';
        line += encoded;
        line += "\r\n";
        if (!Send(line))
            return Step::Broken;
    } else {
        if (!SendCommand(command, tag))
            return Step::Broken;
        step = AwaitContinuation(tag);
        if (step != Step::Passed)
            return step;
        line += encoded;
        line += "\r\n";
        if (!Send(line))
            return Step::Broken;
    }
    step = AwaitTagged(tag, note, answer);
    if (step == Step::Refused && !failure.empty())
        m_strMessage += " (" + failure + ")";
    return step;
}

// LOGIN with the user name and password as quoted strings, or as literals when they hold
// what a quoted string cannot; each literal waits for the server's go-ahead.
CImapSession::Step CImapSession::LoginCommand(const std::string& password)
{
    const std::string tag = NextTag();
    // Room for both names quoted, so that the line never leaves a copy behind as it grows.
    std::string line;
    line.reserve(tag.size() + 12 + 2 * (m_settings.m_strUserName.size() + password.size()));
    const CWipeAtScopeEnd wipe{&line};
    line += tag;
    line += " LOGIN ";
    Step step = SendAString(line, m_settings.m_strUserName, tag);
    if (step != Step::Passed)
        return step;
    line += ' ';
    step = SendAString(line, password, tag);
    if (step != Step::Passed)
        return step;
    line += "\r\n";
    if (!Send(line))
        return Step::Broken;
    return AwaitTagged(tag, [this](const CImapResponse& r) { NoteUntagged(r); });
}

// Appends `value` to the command line being built; a literal sends the line so far with its
// announcement and waits for the continuation request before the value goes out.
CImapSession::Step CImapSession::SendAString(std::string& line, const std::string& value,
                                             const std::string& tag)
{
    bool bNeedsLiteral = false;
    std::string quoted = QuotedString(value, bNeedsLiteral);
    const CWipeAtScopeEnd wipe{&quoted};
    if (!bNeedsLiteral) {
        line += quoted;
        return Step::Passed;
    }
    // The line so far holds no secret of this value; the literal itself goes in `line`.
    if (!Send(line + "{" + std::to_string(value.size()) + "}\r\n"))
        return Step::Broken;
    const Step step = AwaitContinuation(tag);
    if (step != Step::Passed)
        return step;
    WipeSecret(line);
    line += value;
    return Step::Passed;
}

CImapSession::Step
CImapSession::AwaitContinuation(const std::string& tag,
                                const std::function<void(const CImapResponse&)>& onUntagged)
{
    const CAwaitedReply awaited(m_channel);
    for (;;) {
        CImapResponse response;
        if (!ReadResponse(response))
            return Step::Broken;
        if (response.m_kind == CImapResponse::Kind::Continuation)
            return Step::Passed;
        if (response.m_kind == CImapResponse::Kind::Tagged && response.m_strTag == tag)
            return Refused(response);
        if (response.m_kind == CImapResponse::Kind::Untagged && response.m_strName == "BYE")
            return Ended(response);
        if (response.m_kind == CImapResponse::Kind::Untagged && onUntagged)
            onUntagged(response);
    }
}

CImapSession::Step CImapSession::Examine()
{
    return Command("EXAMINE INBOX");
}

// A message named twice (in two SEARCH responses) counts once. The messages named can be no
// more than INBOX holds: the most it was said to hold (EXISTS), and never more than any mailbox
// holds; a SEARCH answer beyond that is abuse and breaks the session. Duplicates are dropped
// as the answer comes in, so its size never follows what the server repeats.
CImapSession::Step CImapSession::CountUnseen(std::vector<std::uint32_t>& unseen, bool bUids)
{
    unseen.clear();
    const auto bound = [this] {
        return std::size_t(m_nMostExists ? std::min(*m_nMostExists, kMaxMailboxMessages)
                                         : kMaxMailboxMessages);
    };
    const auto compact = [&unseen] {
        std::sort(unseen.begin(), unseen.end());
        unseen.erase(std::unique(unseen.begin(), unseen.end()), unseen.end());
    };
    const auto tooMany = [this, &bound] {
        return FormatText(Tr("The server %s named more messages than the mailbox holds (more "
                             "than %s)."),
                          {m_channel.PeerName(), std::to_string(bound())});
    };
    const Step step =
        Command(bUids ? "UID SEARCH UNSEEN" : "SEARCH UNSEEN", [&](const CImapResponse& response) {
            if (response.m_strName != "SEARCH" || !m_strAbuse.empty())
                return;
            std::string_view rest = response.m_strText;
            while (!rest.empty()) {
                const std::size_t end = std::min(rest.find(' '), rest.size());
                const std::string_view word = rest.substr(0, end);
                rest.remove_prefix(std::min(end + 1, rest.size()));
                std::uint64_t value = 0;
                bool bNumber = !word.empty() && word.size() <= 10;
                for (const char c : word) {
                    bNumber = bNumber && c >= '0' && c <= '9';
                    value = value * 10 + std::uint64_t(c - '0');
                }
                if (!bNumber || value < 1 || value > UINT32_MAX)
                    continue;
                unseen.push_back(std::uint32_t(value));
                if (unseen.size() > 2 * bound() + 64) {
                    compact();
                    if (unseen.size() > bound()) {
                        m_strAbuse = tooMany();
                        return;
                    }
                }
            }
        });
    compact();
    if (step == Step::Passed && unseen.size() > bound()) {
        m_strMessage = tooMany();
        m_channel.Close();
        return Step::Broken;
    }
    return step;
}

CImapSession::Step CImapSession::ScanForPostPet(const std::vector<std::uint32_t>& messages,
                                                const std::function<void()>& onPetFound)
{
    if (messages.empty())
        return Step::Passed;
    // Held to the floor rate, as the POP3 scan is: a server that trickles a line at a time
    // cannot hold the check, a large mailbox over a slow link is not cut off.
    m_channel.RequireProgress();
    const Step step = Command("FETCH " + SequenceSet(messages) + " (BODY.PEEK[])",
                              [&](const CImapResponse& response) {
                                  // Only the messages asked for: the server's own FETCH
                                  // responses (flags) of others scan nothing.
                                  if (response.m_strName != "FETCH" || !response.m_nNumber ||
                                      !Asked(messages, *response.m_nNumber))
                                      return;
                                  bool bHit = HoldsPostPetType(response.m_strText);
                                  for (const std::string& literal : response.m_literals)
                                      bHit = bHit || HoldsPostPetType(literal);
                                  if (bHit && onPetFound)
                                      onPetFound();
                              });
    return step == Step::Refused ? Step::Passed : step;
}

CImapSession::Step
CImapSession::ScanUidsForPostPet(const std::vector<std::uint32_t>& uids,
                                 const std::function<void(std::uint32_t uid, bool bPet)>& onScanned)
{
    if (uids.empty())
        return Step::Passed;
    // Held to the floor rate like the scan by message numbers.
    m_channel.RequireProgress();
    // Each UID asked for is told once; UIDs nobody asked for are passed over, so that what is
    // kept of the scan never grows beyond what was asked.
    std::vector<bool> told(uids.size());
    const Step step = Command(
        "UID FETCH " + SequenceSet(uids) + " (BODY.PEEK[])", [&](const CImapResponse& response) {
            const std::optional<std::uint32_t> uid = FetchedUid(response);
            // Only an answer that carries the body: a FETCH the
            // server sends of itself (flags) scans nothing.
            if (response.m_strName != "FETCH" || !uid ||
                response.m_strText.find("BODY[]") == std::string::npos)
                return;
            const auto at = std::lower_bound(uids.begin(), uids.end(), *uid);
            if (at == uids.end() || *at != *uid || told[std::size_t(at - uids.begin())])
                return;
            told[std::size_t(at - uids.begin())] = true;
            bool bHit = HoldsPostPetType(response.m_strText);
            for (const std::string& literal : response.m_literals)
                bHit = bHit || HoldsPostPetType(literal);
            onScanned(*uid, bHit);
        });
    return step == Step::Refused ? Step::Passed : step;
}

CImapSession::Step CImapSession::ReadHeaders(const std::vector<std::uint32_t>& uids,
                                             std::map<std::uint32_t, CNewMessageHeaders>& headers)
{
    if (uids.empty())
        return Step::Passed;
    const Step step =
        Command("UID FETCH " + SequenceSet(uids) +
                    " (FLAGS BODY.PEEK[HEADER.FIELDS (FROM SUBJECT X-SPAM-FLAG X-SPAM-STATUS)])",
                [&](const CImapResponse& response) {
                    const std::optional<std::uint32_t> uid = FetchedUid(response);
                    if (response.m_strName != "FETCH" || !uid || !Asked(uids, *uid) ||
                        response.m_literals.empty() ||
                        response.m_strText.find("BODY[HEADER.FIELDS") == std::string::npos)
                        return;
                    CHeaderReader reader;
                    reader.Text(response.m_literals.front());
                    headers[*uid] = reader.Headers();
                    headers[*uid].m_bSpam |= HasJunkKeyword(response.m_strText);
                });
    return step == Step::Refused ? Step::Passed : step;
}

bool CImapSession::Logout()
{
    std::string tag;
    const bool bSent = SendCommand("LOGOUT", tag);
    m_channel.Close();
    return bSent;
}

bool CImapSession::SendCommand(const std::string& command, std::string& tag)
{
    tag = NextTag();
    return Send(tag + " " + command + "\r\n");
}

std::string CImapSession::NextTag()
{
    // Appended rather than "p" + ...: GCC 12 at -O3 warns wrongly about the rvalue concatenation.
    std::string tag = "p";
    tag += std::to_string(m_nNextTag++);
    return tag;
}

bool CImapSession::Send(const std::string& bytes)
{
    if (m_channel.WriteString(bytes) && m_channel.Flush())
        return true;
    m_strMessage = m_channel.ErrorText();
    return false;
}

CImapSession::Step
CImapSession::Command(const std::string& command,
                      const std::function<void(const CImapResponse&)>& onUntagged)
{
    std::string tag;
    if (!SendCommand(command, tag))
        return Step::Broken;
    return AwaitTagged(tag, [this, &onUntagged](const CImapResponse& response) {
        NoteUntagged(response);
        if (onUntagged)
            onUntagged(response);
    });
}

CImapSession::Step
CImapSession::AwaitTagged(const std::string& tag,
                          const std::function<void(const CImapResponse&)>& onUntagged,
                          const std::function<bool(const CImapResponse&)>& onContinuation)
{
    const CAwaitedReply awaited(m_channel);
    for (;;) {
        CImapResponse response;
        if (!ReadResponse(response))
            return Step::Broken;
        if (response.m_kind == CImapResponse::Kind::Tagged) {
            if (response.m_strTag != tag)
                continue;
            if (response.m_strName != "OK")
                return Refused(response);
            if (Upper(response.Code()).rfind("CAPABILITY ", 0) == 0)
                LearnCapabilities(response.Code().substr(11));
            return Step::Passed;
        }
        if (response.m_kind == CImapResponse::Kind::Continuation && onContinuation &&
            !onContinuation(response))
            return Step::Broken;
        if (response.m_kind == CImapResponse::Kind::Untagged && response.m_strName == "BYE")
            return Ended(response);
        if (response.m_kind == CImapResponse::Kind::Untagged && onUntagged) {
            onUntagged(response);
            if (!m_strAbuse.empty()) {
                m_strMessage = std::move(m_strAbuse);
                m_strAbuse.clear();
                m_channel.Close();
                return Step::Broken;
            }
        }
    }
}

bool CImapSession::ReadResponse(CImapResponse& response)
{
    switch (m_reader.Next(response)) {
    case CImapReader::Read::Response:
        return true;
    case CImapReader::Read::Closed:
        m_strMessage = FormatText(Tr("The connection to %s closed before the server answered."),
                                  {m_channel.PeerName()});
        break;
    case CImapReader::Read::Failed:
        m_strMessage = m_channel.ErrorText();
        break;
    case CImapReader::Read::LiteralTooLong:
        m_strMessage = FormatText(Tr("The server %s sent a literal longer than 16 MiB."),
                                  {m_channel.PeerName()});
        break;
    case CImapReader::Read::TooLarge:
        m_strMessage = FormatText(Tr("The server %s sent a response larger than 16 MiB."),
                                  {m_channel.PeerName()});
        break;
    }
    m_channel.Close();
    return false;
}

CImapSession::Step CImapSession::Ended(const CImapResponse& bye)
{
    const std::string_view text = bye.HumanText();
    m_strMessage = text.empty()
                       ? FormatText(Tr("The server %s ended the session."), {m_channel.PeerName()})
                       : FormatText(Tr("The server %s ended the session: %s"),
                                    {m_channel.PeerName(), ServerText(text)});
    m_channel.Close();
    return Step::Broken;
}

CImapSession::Step CImapSession::Refused(const CImapResponse& response)
{
    m_strMessage = ServerText(response.Describe());
    return Step::Refused;
}

void CImapSession::NoteUntagged(const CImapResponse& response)
{
    if (response.m_strName == "CAPABILITY") {
        LearnCapabilities(response.m_strText);
    } else if (response.m_strName == "EXISTS" && response.m_nNumber) {
        m_nExists = *response.m_nNumber;
        m_nMostExists = std::max(m_nMostExists.value_or(0), m_nExists);
    } else if (response.m_strName == "OK" && Upper(response.Code()).rfind("UIDVALIDITY ", 0) == 0) {
        const std::string_view value = response.Code().substr(12);
        const bool bNumber =
            !value.empty() && value.size() <= 10 &&
            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        m_strUidValidity = bNumber ? std::string(value) : std::string();
    } else if ((response.m_strName == "OK" || response.m_strName == "PREAUTH") &&
               Upper(response.Code()).rfind("CAPABILITY ", 0) == 0) {
        LearnCapabilities(response.Code().substr(11));
    }
}

// Kept within what any real server lists, so that a list of millions of words costs nothing.
void CImapSession::LearnCapabilities(std::string_view list)
{
    constexpr std::size_t kMaxCapabilities = 256;
    constexpr std::size_t kMaxCapabilityChars = 64;
    m_capabilities.clear();
    std::string_view rest = list;
    while (!rest.empty() && m_capabilities.size() < kMaxCapabilities) {
        const std::size_t end = std::min(rest.find(' '), rest.size());
        if (end > 0 && end <= kMaxCapabilityChars)
            m_capabilities.insert(Upper(rest.substr(0, end)));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    m_bCapabilitiesKnown = true;
}

bool CImapSession::HasCapability(std::string_view name) const
{
    return m_capabilities.count(Upper(name)) != 0;
}

CQueryResult QueryImapServer(const CSettings& settings, const CChannelOptions& options,
                             const CMailProgress& progress, const CMailQuery& query)
{
    CImapSession session(settings, options);
    CQueryResult result;
    auto finish = [&session, &result](CImapSession::Step step) {
        session.Close();
        result.m_outcome =
            step == CImapSession::Step::Refused ? QueryOutcome::Failed : QueryOutcome::NetworkError;
        result.m_strMessage = session.Message();
        return result;
    };
    // The memory is read when something uses it: the PostPet scan, the new count or the
    // headers. It knows messages by UID, so the unseen ones are searched by UID then.
    std::optional<CMessageMemory> memory;
    bool bMemoryRead = false;
    if (!query.m_strSettingsPath.empty() &&
        (settings.m_bPetCheck == 1 || query.m_bWantNewCount || query.m_bWantNewHeaders)) {
        // An online account is the same account wherever its server moves.
        memory.emplace(query.m_strSettingsPath,
                       settings.m_strOnlineAccount.empty()
                           ? MemoryAccount("imap", settings.m_strServer, settings.m_nPort,
                                           settings.m_strUserName)
                           : MemoryAccount("online account", settings.m_strOnlineAccount, 0, ""));
        bMemoryRead = memory->Load();
    }
    CImapSession::Step step = session.Open();
    result.m_bReached = session.Reached();
    if (step == CImapSession::Step::Passed)
        step = session.Examine();
    // Without UIDVALIDITY, UIDs mean nothing from one session to the next. Without an earlier
    // memory and with nothing to remember or to read, every unseen message is new and the
    // search is the plain one.
    const bool bUids = memory && !session.UidValidity().empty() &&
                       (bMemoryRead || query.m_bRemember || query.m_bWantNewHeaders);
    std::vector<std::uint32_t> unseen;
    if (step == CImapSession::Step::Passed)
        step = session.CountUnseen(unseen, bUids);
    if (step != CImapSession::Step::Passed)
        return finish(step);

    result.m_bCounted = true;
    result.m_nMessages = std::int32_t(std::min<std::size_t>(unseen.size(), INT32_MAX));
    result.m_strCountText = CountText(result.m_nMessages);
    if (progress.m_onCounted)
        progress.m_onCounted(result.m_nMessages, result.m_strCountText);

    // A new UIDVALIDITY makes every UID of the old one meaningless.
    if (memory && (!bUids || memory->m_strUidValidity != session.UidValidity())) {
        memory->m_messages.clear();
        bMemoryRead = false;
    }
    std::vector<std::uint32_t> fresh; // UIDs no earlier check saw
    if (bUids) {
        for (const std::uint32_t uid : unseen) {
            if (memory->m_messages.count(std::to_string(uid)) == 0)
                fresh.push_back(uid);
        }
        result.m_nNewMessages = std::int32_t(std::min<std::size_t>(fresh.size(), INT32_MAX));
    } else if (memory && !session.UidValidity().empty()) {
        result.m_nNewMessages = result.m_nMessages;
    }

    std::map<std::string, CRememberedMessage> scanned;
    if (settings.m_bPetCheck == 1 && !unseen.empty()) {
        const auto petFound = [&result, &progress] {
            result.m_bPetFound = true;
            if (progress.m_onPetFound)
                progress.m_onPetFound();
        };
        if (bUids) {
            // Only what no earlier scan read whole is downloaded; the marks of the rest stand.
            std::vector<std::uint32_t> unscanned;
            for (const std::uint32_t uid : unseen) {
                const auto known = memory->m_messages.find(std::to_string(uid));
                if (known == memory->m_messages.end() || !known->second.m_bScanned)
                    unscanned.push_back(uid);
                else if (known->second.m_bPetMark)
                    petFound();
            }
            step = session.ScanUidsForPostPet(unscanned, [&](std::uint32_t uid, bool bPet) {
                scanned[std::to_string(uid)] = {true, bPet};
                if (bPet)
                    petFound();
            });
        } else {
            step = session.ScanForPostPet(unseen, petFound);
        }
        if (step != CImapSession::Step::Passed)
            return finish(step);
    }
    if (query.m_bWantNewHeaders && bUids && !fresh.empty()) {
        fresh.resize(std::min(fresh.size(), kNewHeadersLimit));
        std::map<std::uint32_t, CNewMessageHeaders> headers;
        step = session.ReadHeaders(fresh, headers);
        if (step != CImapSession::Step::Passed)
            return finish(step);
        for (const std::uint32_t uid : fresh) {
            const auto read = headers.find(uid);
            if (read != headers.end())
                result.m_newHeaders.push_back(read->second);
        }
    }
    if (!session.Logout())
        return finish(CImapSession::Step::Broken);
    result.m_outcome = QueryOutcome::StatusRead;

    // The memory keeps the unseen messages of now: one read or removed meanwhile is forgotten.
    if (bUids && query.m_bRemember) {
        std::map<std::string, CRememberedMessage> now;
        for (const std::uint32_t uid : unseen) {
            const std::string id = std::to_string(uid);
            const auto read = scanned.find(id);
            const auto known = memory->m_messages.find(id);
            now[id] = read != scanned.end()               ? read->second
                      : known != memory->m_messages.end() ? known->second
                                                          : CRememberedMessage{};
        }
        if (!bMemoryRead || now != memory->m_messages) {
            memory->m_messages = std::move(now);
            memory->m_strUidValidity = session.UidValidity();
            (void)memory->Save();
        }
    }
    return result;
}
