// One POP3 mail check: log in, read the mailbox status, optionally scan for PostPet mail.
// Follows RFC 1939: 3 (replies, multi-line responses), 4 (greeting), 5 (STAT, RETR), 6 (QUIT),
// 7 (USER, PASS); RFC 2595 section 4 (STLS) and RFC 8314 (implicit TLS).
#include "mail/Pop3Session.h"

#include "core/WipeSecret.h"
#include "mail/Base64.h"
#include "mail/MailSecurity.h"
#include "mail/MessageMemory.h"
#include "mail/OAuthSasl.h"
#include "mail/TokenCommand.h"

#include "core/Translate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kPostPetType = "application/x-postpet";
const std::string kEndOfMessage = ".";
// The most lines of a CAPA listing read.
constexpr int kMostCapabilityLines = 200;
// The longest AUTH line with its initial response (RFC 5034 4).
constexpr std::size_t kMostAuthLine = 255;

std::string Upper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return upper;
}

// A reply passes when it carries "+OK" anywhere, in exactly these capitals; nothing else of
// it is looked at.
bool ReplyPasses(const std::string& reply)
{
    return reply.find("+OK") != std::string::npos;
}

bool IsScanSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The count of a STAT reply as the scan format "%*s %d %*d" reads it: the first word is
// skipped and a signed decimal number follows. No number there gives no count. A number
// beyond 32 bits saturates.
std::optional<std::int32_t> ParseStatCount(const std::string& reply)
{
    const char* p = reply.data();
    while (IsScanSpace(*p))
        ++p;
    if (*p == '\0')
        return std::nullopt;
    while (*p != '\0' && !IsScanSpace(*p))
        ++p;
    while (IsScanSpace(*p))
        ++p;
    const bool bNegative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (*p < '0' || *p > '9')
        return std::nullopt;
    constexpr std::int64_t kLimit = std::int64_t(INT32_MAX) + 1;
    std::int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::min(value * 10 + (*p - '0'), kLimit);
    return std::int32_t(std::clamp<std::int64_t>(bNegative ? -value : value, INT32_MIN, INT32_MAX));
}

class CPop3Session
{
public:
    CPop3Session(const CSettings& settings, std::int32_t nKnownMessages,
                 const CChannelOptions& options, const CMailProgress& progress,
                 const CMailQuery& query)
        : m_settings(settings), m_progress(progress), m_query(query), m_channel(options),
          m_passwordSource(options.m_passwordSource), m_stopRequested(options.m_stopRequested)
    {
        m_result.m_nMessages = nKnownMessages;
    }

    [[nodiscard]] CQueryResult Run();

private:
    enum class Reply
    {
        Passed,
        Refused, // a line without +OK, or an empty one when the server hung up
        Broken,  // the connection failed; the session ends through the network-error route
    };

    [[nodiscard]] Reply Greeting() { return ReadReply(); }
    [[nodiscard]] Reply StartTls();
    [[nodiscard]] Reply Secure();
    [[nodiscard]] Reply User() { return Command("USER " + m_settings.m_strUserName + "\r\n"); }
    [[nodiscard]] Reply Pass();
    // Logs in with the token the token command prints (AUTH, RFC 5034): once, and once more
    // with a fresh one when the server refuses the first.
    [[nodiscard]] Reply LoginWithToken();
    [[nodiscard]] Reply AuthenticateOAuth(OAuthMechanism mechanism, const std::string& token);
    // The SASL mechanisms CAPA lists; empty when the server has no CAPA or lists none.
    [[nodiscard]] Reply SaslMechanisms(std::set<std::string>& mechanisms);
    [[nodiscard]] Reply Stat() { return Command("STAT\r\n"); }
    void ApplyStatus();
    [[nodiscard]] bool ScanForPostPet();
    [[nodiscard]] bool ScanMessage(std::int64_t number, bool& bScanGoesOn, bool& bWhole);
    [[nodiscard]] bool Quit() { return Send("QUIT\r\n"); }
    [[nodiscard]] bool RecallMessages();
    [[nodiscard]] bool ListUniqueIds();
    void CountNewMessages();
    [[nodiscard]] bool ReadNewHeaders();
    void RememberMessages();
    [[nodiscard]] const std::string& IdOf(std::int64_t number) const;

    [[nodiscard]] Reply Command(const std::string& command);
    [[nodiscard]] bool Send(const std::string& command);
    [[nodiscard]] Reply ReadReply();
    [[nodiscard]] std::string RefusalText() const;
    [[nodiscard]] bool ReadScanLine();
    void LookForPostPet();
    [[nodiscard]] CQueryResult Finish(QueryOutcome outcome, const std::string& message);

    const CSettings& m_settings;
    const CMailProgress& m_progress;
    const CMailQuery& m_query;
    LineChannel m_channel;
    std::function<std::string()> m_passwordSource;
    std::function<bool()> m_stopRequested;
    std::string m_strReply;
    std::string m_strNetworkError;
    bool m_bServerClosed = false;  // the last reply was the end of the stream
    CQueryResult m_result;

    // The memory of the settings file, when something uses it this time.
    std::optional<CMessageMemory> m_memory;
    bool m_bMemoryRead = false;   // the file held a memory of this account
    bool m_bIdsKnown = false;     // the UIDL listing was read
    bool m_bIdsRefused = false;   // the server refused UIDL
    // The listed ids by message number. A map, not a vector the size of the STAT count: a
    // server may claim any count.
    std::map<std::int64_t, std::string> m_ids;
    std::map<std::string, CRememberedMessage> m_scanned; // what this scan read, by unique id
    // The new messages whose headers are wanted, and those read so far.
    std::vector<std::int64_t> m_headerNumbers;
    std::map<std::int64_t, CHeaderReader> m_headers;
    std::set<std::int64_t> m_headersRead;
    CHeaderReader* m_pReading = nullptr; // the headers of the message being retrieved
    bool m_bMessagePet = false;          // the message being retrieved holds the PostPet type
};

CQueryResult CPop3Session::Run()
{
    const std::optional<Security> security = ParseSecurity(m_settings.m_strSecurity);
    if (!security)
        return Finish(QueryOutcome::Failed, UnknownSecurityMessage(m_settings.m_strSecurity));
    if (!m_channel.Create(*security == Security::None ? ChannelKind::Plain
                                                      : ChannelKind::Securable))
        return Finish(QueryOutcome::Failed, Tr("socket create error"));
    if (!m_channel.Connect(m_settings.m_strServer, m_settings.m_nPort)) {
        // Ended from our side while connecting: no fault of the server's name.
        if (m_channel.Error() == ChannelError::Stopped)
            return Finish(QueryOutcome::NetworkError, m_channel.ErrorText());
        return Finish(QueryOutcome::Failed, Tr("POP3 server name is incorrect."));
    }
    m_result.m_bReached = true;

    Reply reply = *security == Security::Tls ? Secure() : Reply::Passed;
    if (reply == Reply::Passed)
        reply = Greeting();
    if (reply == Reply::Passed && *security == Security::StartTls)
        reply = StartTls();
    if (reply == Reply::Passed && !m_settings.m_strTokenCommand.empty()) {
        reply = LoginWithToken();
    } else {
        if (reply == Reply::Passed)
            reply = User();
        if (reply == Reply::Passed)
            reply = Pass();
    }
    if (reply == Reply::Passed)
        reply = Stat();
    if (reply == Reply::Refused)
        return Finish(QueryOutcome::Failed, RefusalText());
    if (reply == Reply::Broken)
        return Finish(QueryOutcome::NetworkError, m_strNetworkError);

    ApplyStatus();
    if (!RecallMessages())
        return Finish(QueryOutcome::NetworkError, m_strNetworkError);
    if (m_settings.m_bPetCheck == 1 && m_result.m_nMessages >= 1 && !ScanForPostPet())
        return Finish(QueryOutcome::NetworkError, m_strNetworkError);
    if (!ReadNewHeaders())
        return Finish(QueryOutcome::NetworkError, m_strNetworkError);
    if (!Quit())
        return Finish(QueryOutcome::NetworkError, m_strNetworkError);
    RememberMessages();
    return Finish(QueryOutcome::StatusRead, {});
}

// The command that held the password is wiped once it is sent.
CPop3Session::Reply CPop3Session::Pass()
{
    std::string command = "PASS ";
    std::string password = m_passwordSource ? m_passwordSource() : m_settings.m_strPassword;
    command.reserve(command.size() + password.size() + 2);
    command += password;
    command += "\r\n";
    WipeSecret(password);
    const bool bSent = Send(command);
    WipeSecret(command);
    return bSent ? ReadReply() : Reply::Broken;
}

CPop3Session::Reply CPop3Session::SaslMechanisms(std::set<std::string>& mechanisms)
{
    const Reply reply = Command("CAPA\r\n");
    if (reply != Reply::Passed)
        return reply == Reply::Refused ? Reply::Passed : reply;
    // A capability list is a few lines; a server that sends more is not read to its end.
    for (int nLines = 0;; ++nLines) {
        if (!ReadScanLine())
            return Reply::Broken;
        if (m_strReply == kEndOfMessage)
            return Reply::Passed;
        if (nLines == kMostCapabilityLines) {
            m_strNetworkError = FormatText(Tr("The server %s sent a capability list without end."),
                                           {m_channel.PeerName()});
            return Reply::Broken;
        }
        std::string_view line = m_strReply;
        if (line.size() < 5 || Upper(line.substr(0, 5)) != "SASL ")
            continue;
        line.remove_prefix(5);
        while (!line.empty()) {
            const std::size_t end = std::min(line.find(' '), line.size());
            if (end > 0)
                mechanisms.insert(Upper(line.substr(0, end)));
            line.remove_prefix(std::min(end + 1, line.size()));
        }
    }
}

CPop3Session::Reply CPop3Session::LoginWithToken()
{
    std::set<std::string> offered;
    Reply reply = SaslMechanisms(offered);
    if (reply != Reply::Passed)
        return reply;
    const std::optional<OAuthMechanism> mechanism = ChooseOAuthMechanism(
        [&offered](std::string_view name) { return offered.count(std::string(name)) != 0; });
    if (!mechanism) {
        m_strReply = FormatText(Tr("The server %s offers no OAuth2 login (neither "
                                   "SASL OAUTHBEARER nor SASL XOAUTH2)."),
                                {m_channel.PeerName()});
        return Reply::Refused;
    }
    reply = Reply::Refused;
    // A command may hand out a cached token first and refresh it when asked again.
    for (int attempt = 0; attempt < 2 && reply == Reply::Refused; ++attempt) {
        CTokenCommandOptions options;
        options.m_stopRequested = m_stopRequested;
        CTokenResult token = RunTokenCommand(m_settings.m_strTokenCommand, options);
        const CWipeAtScopeEnd wipe{&token.m_strToken};
        if (token.m_strToken.empty()) {
            m_strReply = token.m_strError;
            return Reply::Refused;
        }
        reply = AuthenticateOAuth(*mechanism, token.m_strToken);
    }
    return reply;
}

// The token goes with the command when the line stays within 255 octets (RFC 5034 4), else
// after the server's go-ahead; a failure comes as a challenge with the server's JSON, answered
// so that the server can end the exchange with -ERR.
CPop3Session::Reply CPop3Session::AuthenticateOAuth(OAuthMechanism mechanism,
                                                    const std::string& token)
{
    std::string message = OAuthInitialResponse(mechanism, m_settings.m_strUserName,
                                               m_settings.m_strServer, m_settings.m_nPort, token);
    std::string encoded = Base64(message);
    std::string line;
    line.reserve(24 + encoded.size());
    const CWipeAtScopeEnd wipe{&message, &encoded, &line};
    const auto isChallenge = [this] { return m_strReply == "+" || m_strReply.rfind("+ ", 0) == 0; };
    line += "AUTH ";
    line += MechanismName(mechanism);
    if (line.size() + 1 + encoded.size() + 2 <= kMostAuthLine) {
        line += ' ';
        line += encoded;
        line += "\r\n";
        if (!Send(line))
            return Reply::Broken;
    } else {
        line += "\r\n";
        Reply reply = Command(line);
        if (reply == Reply::Broken)
            return reply;
        if (!isChallenge())
            return Reply::Refused;
        line.assign(encoded);
        line += "\r\n";
        if (!Send(line))
            return Reply::Broken;
    }
    Reply reply = ReadReply();
    if (reply == Reply::Broken || !isChallenge())
        return reply;
    std::string failure;
    if (const std::optional<std::string> json = DecodeBase64(m_strReply.substr(std::min<std::size_t>(2, m_strReply.size()))))
        failure = OAuthFailureText(*json);
    reply = Command(Base64(OAuthFailureAnswer(mechanism)) + "\r\n");
    if (reply == Reply::Refused && !failure.empty())
        m_strReply += " (" + failure + ")";
    // Whatever the server says now, the token was not taken.
    return reply == Reply::Broken ? reply : Reply::Refused;
}

// A server that will not secure the connection gets no login in clear.
CPop3Session::Reply CPop3Session::StartTls()
{
    const Reply reply = Command("STLS\r\n");
    if (reply != Reply::Refused)
        return reply == Reply::Passed ? Secure() : reply;
    m_strReply = m_strReply.empty()
                     ? FormatText(Tr("The server %s did not agree to secure the connection "
                                     "with STLS."),
                                  {m_channel.PeerName()})
                     : FormatText(Tr("The server %s did not agree to secure the connection "
                                     "with STLS: %s"),
                                  {m_channel.PeerName(), ServerText(m_strReply)});
    return Reply::Refused;
}

// A refused certificate fails the check like a refused reply, before anything of the account
// is sent; a broken handshake breaks the session.
CPop3Session::Reply CPop3Session::Secure()
{
    if (m_channel.StartTls())
        return Reply::Passed;
    if (m_channel.Error() == ChannelError::Untrusted) {
        m_strReply = m_channel.ErrorText();
        return Reply::Refused;
    }
    m_strNetworkError = m_channel.ErrorText();
    return Reply::Broken;
}

// The count is told only here, after the STAT reply passed; a reply without a number leaves
// the known count standing.
void CPop3Session::ApplyStatus()
{
    if (const std::optional<std::int32_t> count = ParseStatCount(m_strReply))
        m_result.m_nMessages = *count;
    m_result.m_strCountText = CountText(m_result.m_nMessages);
    m_result.m_bCounted = true;
    if (m_progress.m_onCounted)
        m_progress.m_onCounted(m_result.m_nMessages, m_result.m_strCountText);
}

// Retrieves every message in turn and looks at every line, the status and "." lines too. A
// hit does not shorten the scan. False when the connection broke inside it.
bool CPop3Session::ScanForPostPet()
{
    // The scan may be long (every message, every check), so it is held to the channel's floor
    // rate rather than to a total time: a server that trickles a line at a time cannot hold the
    // check, a slow link with a large mailbox is not cut off.
    m_channel.RequireProgress();
    bool bScanGoesOn = true;
    for (std::int64_t number = 1; bScanGoesOn && number <= m_result.m_nMessages; ++number) {
        // A message an earlier scan read whole is not downloaded again: its mark stands.
        const std::string& id = IdOf(number);
        if (!id.empty()) {
            const auto known = m_memory->m_messages.find(id);
            if (known != m_memory->m_messages.end() && known->second.m_bScanned) {
                if (known->second.m_bPetMark) {
                    m_result.m_bPetFound = true;
                    if (m_progress.m_onPetFound)
                        m_progress.m_onPetFound();
                }
                continue;
            }
        }
        const auto wanted = m_headers.find(number);
        m_pReading = wanted != m_headers.end() ? &wanted->second : nullptr;
        m_bMessagePet = false;
        bool bWhole = false;
        if (!ScanMessage(number, bScanGoesOn, bWhole))
            return false;
        if (bWhole && !id.empty())
            m_scanned[id] = {true, m_bMessagePet};
        if (bWhole && m_pReading) {
            m_headersRead.insert(number);
            m_headerNumbers.erase(std::find(m_headerNumbers.begin(), m_headerNumbers.end(),
                                            number));
        }
        m_pReading = nullptr;
    }
    return true;
}

// A RETR the server refuses has no "." to wait for: it ends the scan, keeping what was found,
// which also keeps an impossible STAT count from turning into endless RETR commands.
bool CPop3Session::ScanMessage(std::int64_t number, bool& bScanGoesOn, bool& bWhole)
{
    if (!Send("RETR " + std::to_string(number) + "\r\n") || !ReadScanLine())
        return false;
    LookForPostPet();
    if (!ReplyPasses(m_strReply)) {
        bScanGoesOn = false;
        return true;
    }
    for (;;) {
        if (!ReadScanLine())
            return false;
        LookForPostPet();
        if (m_strReply == kEndOfMessage)
            break;
        if (m_pReading)
            m_pReading->Line(m_strReply.rfind("..", 0) == 0 ? std::string_view(m_strReply).substr(1)
                                                            : std::string_view(m_strReply));
    }
    bWhole = true;
    return true;
}

void CPop3Session::LookForPostPet()
{
    if (::memmem(m_strReply.data(), size_t(m_strReply.size()), kPostPetType.data(),
                 size_t(kPostPetType.size()))) {
        m_result.m_bPetFound = true;
        m_bMessagePet = true;
        if (m_progress.m_onPetFound)
            m_progress.m_onPetFound();
    }
}

// The memory is read when something uses it: the PostPet scan, the new count or the headers.
// The unique ids are asked for only when they can help: an earlier check left a memory, or
// this one is to be remembered. Without them every message is new (none was seen before) and
// the scan reads them all. False when the connection broke.
bool CPop3Session::RecallMessages()
{
    const bool bUsed = !m_query.m_strSettingsPath.empty() &&
                       (m_settings.m_bPetCheck == 1 || m_query.m_bWantNewCount ||
                        m_query.m_bWantNewHeaders);
    if (!bUsed)
        return true;
    m_memory.emplace(m_query.m_strSettingsPath,
                     MemoryAccount("pop3", m_settings.m_strServer, m_settings.m_nPort,
                                   m_settings.m_strUserName));
    m_bMemoryRead = m_memory->Load();
    // A count beyond what any mailbox holds is not listed message by message: the check goes
    // on as with a server without UIDL (the new count unknown, nothing remembered).
    if (m_result.m_nMessages > std::int64_t(kMaxMailboxMessages)) {
        m_bIdsRefused = true;
    } else if (m_result.m_nMessages >= 1 && (m_bMemoryRead || m_query.m_bRemember) &&
               !ListUniqueIds()) {
        return false;
    }
    CountNewMessages();
    return true;
}

// RFC 1939 section 7: "UIDL" lists "n id" for every message, ended by ".". A server without
// UIDL refuses it, and the check goes on as without a memory. Only numbers the STAT count
// holds are taken, each once. The listing has one line per message: more lines than the STAT
// count are abuse and break the session, so that neither its time nor its memory follows
// what the server sends.
bool CPop3Session::ListUniqueIds()
{
    m_channel.RequireProgress();
    const Reply reply = Command("UIDL\r\n");
    if (reply == Reply::Broken)
        return false;
    if (reply == Reply::Refused) {
        m_bIdsRefused = true;
        return true;
    }
    m_ids.clear();
    for (std::int64_t nLines = 0;; ++nLines) {
        if (!ReadScanLine())
            return false;
        if (m_strReply == kEndOfMessage)
            break;
        if (nLines == m_result.m_nMessages) {
            m_strNetworkError =
                FormatText(Tr("The server %s named more messages than the mailbox holds (more "
                              "than %s)."),
                           {m_channel.PeerName(), std::to_string(m_result.m_nMessages)});
            return false;
        }
        const std::string_view line = m_strReply;
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos || blank == 0 || blank > 10)
            continue;
        std::int64_t number = 0;
        bool bNumber = true;
        for (const char c : line.substr(0, blank)) {
            bNumber = bNumber && c >= '0' && c <= '9';
            number = number * 10 + (c - '0');
        }
        std::string_view id = line.substr(blank + 1);
        while (!id.empty() && (id.back() == ' ' || id.back() == '\t'))
            id.remove_suffix(1);
        // RFC 1939: 1 to 70 characters from 0x21 to 0x7E.
        bool bId = !id.empty() && id.size() <= 70;
        for (const char c : id)
            bId = bId && c >= 0x21 && c <= 0x7E;
        if (bNumber && bId && number >= 1 && number <= m_result.m_nMessages)
            m_ids.emplace(number, std::string(id));
    }
    m_bIdsKnown = true;
    return true;
}

const std::string& CPop3Session::IdOf(std::int64_t number) const
{
    static const std::string kNoId;
    const auto listed = m_ids.find(number);
    return listed != m_ids.end() ? listed->second : kNoId;
}

// New: not in the memory. A message without a listed id is always new; without the listing
// (no memory and nothing to remember) every message is. Unknown when the server refused UIDL.
void CPop3Session::CountNewMessages()
{
    if (m_bIdsRefused)
        return;
    const std::int64_t nCount = std::max<std::int64_t>(m_result.m_nMessages, 0);
    const auto isNew = [this](std::int64_t number) {
        const std::string& id = IdOf(number);
        return id.empty() || m_memory->m_messages.count(id) == 0;
    };
    // Every unlisted message is new; of the listed ones, those not remembered. The loops go
    // over the listing, never over a count the server may have made up.
    std::int64_t nNew = nCount - std::int64_t(m_ids.size());
    for (const auto& [number, id] : m_ids)
        nNew += isNew(number) ? 1 : 0;
    m_result.m_nNewMessages = std::int32_t(nNew);
    if (!m_query.m_bWantNewHeaders)
        return;
    for (std::int64_t number = 1;
         number <= nCount && m_headerNumbers.size() < kNewHeadersLimit; ++number) {
        if (isNew(number)) {
            m_headerNumbers.push_back(number);
            m_headers[number];
        }
    }
}

// The headers the scan did not already read come with "TOP n 0" (RFC 1939 section 7): the
// header and no line of the body. A server that refuses TOP gives no more headers.
bool CPop3Session::ReadNewHeaders()
{
    // Headers are data, as a scanned message is: held to the floor rate.
    if (!m_headerNumbers.empty())
        m_channel.RequireProgress();
    for (const std::int64_t number : m_headerNumbers) {
        const Reply reply = Command("TOP " + std::to_string(number) + " 0\r\n");
        if (reply == Reply::Broken)
            return false;
        if (reply == Reply::Refused)
            break;
        CHeaderReader& reader = m_headers[number];
        for (;;) {
            if (!ReadScanLine())
                return false;
            if (m_strReply == kEndOfMessage)
                break;
            reader.Line(m_strReply.rfind("..", 0) == 0 ? std::string_view(m_strReply).substr(1)
                                                       : std::string_view(m_strReply));
        }
        m_headersRead.insert(number);
    }
    for (const auto& [number, reader] : m_headers) {
        if (m_headersRead.count(number) != 0)
            m_result.m_newHeaders.push_back(reader.Headers());
    }
    return true;
}

// The memory keeps what the mailbox holds now: a message gone from it is forgotten, a message
// read whole by this scan is marked scanned with its PostPet mark. The file is written only
// when it changes.
void CPop3Session::RememberMessages()
{
    if (!m_memory || !m_query.m_bRemember || m_bIdsRefused)
        return;
    if (m_result.m_nMessages >= 1 && !m_bIdsKnown)
        return;
    std::map<std::string, CRememberedMessage> now;
    for (const auto& [number, id] : m_ids) {
        const auto scanned = m_scanned.find(id);
        const auto known = m_memory->m_messages.find(id);
        now[id] = scanned != m_scanned.end()  ? scanned->second
                  : known != m_memory->m_messages.end() ? known->second
                                                        : CRememberedMessage{};
    }
    if (m_bMemoryRead && now == m_memory->m_messages)
        return;
    m_memory->m_messages = std::move(now);
    (void)m_memory->Save();
}

// Inside a message the end of the stream cannot be taken for a reply: it breaks the session.
bool CPop3Session::ReadScanLine()
{
    if (m_channel.ReadString(m_strReply))
        return true;
    m_strNetworkError =
        m_channel.Error() != ChannelError::None
            ? m_channel.ErrorText()
            : FormatText(Tr("The connection to %s closed in the middle of a message."),
                         {m_channel.PeerName()});
    return false;
}

// Every command goes out whole, in one flush, before its reply is read.
CPop3Session::Reply CPop3Session::Command(const std::string& command)
{
    return Send(command) ? ReadReply() : Reply::Broken;
}

bool CPop3Session::Send(const std::string& command)
{
    if (m_channel.WriteString(command) && m_channel.Flush())
        return true;
    m_strNetworkError = m_channel.ErrorText();
    return false;
}

// After the server hung up the reply reads as an empty line, which fails the reply test.
// A status line must come whole within the idle time of being awaited (LineChannel::StartReply).
CPop3Session::Reply CPop3Session::ReadReply()
{
    m_channel.StartReply();
    const bool bLineRead = m_channel.ReadString(m_strReply);
    m_channel.EndReply();
    if (!bLineRead && m_channel.Error() != ChannelError::None) {
        m_strNetworkError = m_channel.ErrorText();
        return Reply::Broken;
    }
    m_bServerClosed = !bLineRead;
    return ReplyPasses(m_strReply) ? Reply::Passed : Reply::Refused;
}

// The refused reply as the user sees it: the line itself, or what happened when it is empty.
std::string CPop3Session::RefusalText() const
{
    if (!m_strReply.empty())
        return ServerText(m_strReply);
    return FormatText(m_bServerClosed ? Tr("POP3 server %s closed the connection without answering.")
                                      : Tr("POP3 server %s sent an empty reply."),
                      {m_settings.m_strServer});
}

// The channel is closed on every path; the QUIT reply is never waited for.
CQueryResult CPop3Session::Finish(QueryOutcome outcome, const std::string& message)
{
    m_channel.Close();
    m_result.m_outcome = outcome;
    m_result.m_strMessage = message;
    return m_result;
}

} // namespace

CQueryResult QueryPop3Server(const CSettings& settings, std::int32_t nKnownMessages,
                             const CChannelOptions& options, const CMailProgress& progress,
                             const CMailQuery& query)
{
    CPop3Session session(settings, nKnownMessages, options, progress, query);
    return session.Run();
}
