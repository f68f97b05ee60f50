// The IMAP connection that stays open between checks and waits for news of INBOX.
// Follows RFC 3501: 6.1.1 (CAPABILITY), 6.2.1 (STARTTLS), 6.2.2 (AUTHENTICATE), 6.2.3 (LOGIN),
// 6.3.2 (EXAMINE), 7.1.5 (BYE), 7.3.1 (EXISTS), 7.4.1 (EXPUNGE), 7.4.2 (FETCH), 4.3 (quoted
// strings) and 4.3 (literals); RFC 2177 (IDLE); RFC 4616 (PLAIN); RFC 8314 (implicit TLS).
#include "mail/ImapPush.h"

#include "core/Translate.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace {

std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string Base64(const std::string& bytes)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                                std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 |
                                std::uint8_t(bytes[i + 2]);
        out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63],
                kAlphabet[n & 63]};
    }
    if (i + 1 == bytes.size()) {
        const std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                                std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
    }
    return out;
}

// A quoted string holds 7-bit text without CR, LF and NUL (RFC 3501 4.3).
bool Quotable(const std::string& text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        return c == '\r' || c == '\n' || c == '\0' || (static_cast<unsigned char>(c) & 0x80);
    });
}

std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// The number that opens an untagged response ("* 12 EXISTS"), and the word after it.
bool NumberedWord(const std::string& line, std::string& word)
{
    std::size_t pos = 2;
    const std::size_t digits = pos;
    while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos])))
        ++pos;
    if (pos == digits || pos >= line.size() || line[pos] != ' ')
        return false;
    const std::size_t start = pos + 1;
    std::size_t end = start;
    while (end < line.size() && line[end] != ' ')
        ++end;
    word = Upper(line.substr(start, end - start));
    return true;
}

constexpr std::int64_t kMaxLiteralBytes = 16 * 1024 * 1024;

} // namespace

CImapPush::CImapPush(const CSettings& settings, CChannelOptions options)
    : m_settings(settings), m_options(options), m_channel(std::move(options))
{
}

CImapPush::Opened CImapPush::Open(std::string& message)
{
    const std::string& security = m_settings.m_strSecurity;
    if (security != "none" && security != "starttls" && security != "tls") {
        message = FormatText(Tr("Unknown value \"%s\" for \"security\" in the POP3 "
                                "settings: use none, starttls or tls."),
                             {security});
        return Opened::Refused;
    }
    if (!m_channel.Create(security == "none" ? ChannelKind::Plain : ChannelKind::Securable)) {
        message = Tr("socket create error");
        return Opened::Broken;
    }
    if (!m_channel.Connect(m_settings.m_strServer, m_settings.m_nPort)) {
        message = Tr("IMAP server name is incorrect.");
        return Opened::Broken;
    }
    if (security == "tls" && !m_channel.StartTls()) {
        message = m_channel.ErrorText();
        return m_channel.Error() == ChannelError::Untrusted ? Opened::Refused : Opened::Broken;
    }

    const Opened greeting = Greeting(message);
    if (greeting != Opened::Idling)
        return greeting;

    auto fail = [this, &message](Reply reply) {
        message = m_strError;
        return reply == Reply::Refused ? Opened::Refused : Opened::Broken;
    };
    Reply reply = Capability();
    if (reply == Reply::Ok && security == "starttls") {
        reply = StartTls();
        if (reply == Reply::Ok)
            reply = Capability();
    }
    if (reply == Reply::Ok && !m_bPreauth)
        reply = Login();
    // What the server offers may change once the user is known.
    if (reply == Reply::Ok)
        reply = Capability();
    if (reply == Reply::Ok)
        reply = Examine();
    if (reply != Reply::Ok)
        return fail(reply);
    if (m_strCapabilities.find(" IDLE ") == std::string::npos)
        return Opened::NoIdle;
    if (!StartIdle()) {
        message = m_strError;
        return Opened::Broken;
    }
    return Opened::Idling;
}

CImapPush::Opened CImapPush::Greeting(std::string& message)
{
    std::string line;
    if (!ReadLine(line)) {
        message = m_strError;
        return Opened::Broken;
    }
    const std::string upper = Upper(line);
    if (StartsWith(upper, "* OK") || StartsWith(upper, "* PREAUTH")) {
        m_bPreauth = StartsWith(upper, "* PREAUTH");
        return Opened::Idling;
    }
    message = line;
    return Opened::Broken;
}

CImapPush::Reply CImapPush::Capability()
{
    m_strCapabilities.clear();
    return Command("CAPABILITY");
}

// Never falls back to a plain login when the server will not secure the connection.
CImapPush::Reply CImapPush::StartTls()
{
    if (m_strCapabilities.find(" STARTTLS ") == std::string::npos) {
        m_strError =
            FormatText(Tr("The server %s does not offer STARTTLS."), {m_channel.PeerName()});
        return Reply::Refused;
    }
    const Reply reply = Command("STARTTLS");
    if (reply != Reply::Ok)
        return reply;
    if (m_channel.StartTls())
        return Reply::Ok;
    m_strError = m_channel.ErrorText();
    return m_channel.Error() == ChannelError::Untrusted ? Reply::Refused : Reply::Broken;
}

CImapPush::Reply CImapPush::Login()
{
    const std::string password =
        m_options.m_passwordSource ? m_options.m_passwordSource() : m_settings.m_strPassword;
    if (m_strCapabilities.find(" LOGINDISABLED ") != std::string::npos) {
        m_strError = FormatText(Tr("The server %s does not accept a password on this connection."),
                                {m_channel.PeerName()});
        return Reply::Refused;
    }
    if (m_strCapabilities.find(" AUTH=PLAIN ") != std::string::npos) {
        const std::string tag = NextTag();
        bool bAnswered = false;
        if (!Send(tag + " AUTHENTICATE PLAIN\r\n"))
            return Reply::Broken;
        return ReadReply(tag, [&] {
            // A second challenge means the answer was not taken: cancel the exchange.
            const std::string answer =
                bAnswered ? "*"
                          : Base64(std::string(1, '\0') + m_settings.m_strUserName +
                                   std::string(1, '\0') + password);
            bAnswered = true;
            return Send(answer + "\r\n");
        });
    }
    const std::string tag = NextTag();
    std::string pending = tag + " LOGIN ";
    for (const std::string* pArgument : {&m_settings.m_strUserName, &password}) {
        if (pArgument->find('\0') != std::string::npos) {
            m_strError = Tr("The user name or password holds a character IMAP cannot send.");
            return Reply::Refused;
        }
        if (Quotable(*pArgument)) {
            pending += Quoted(*pArgument);
        } else {
            // A literal: the server says when it is ready for the bytes.
            if (!Send(pending + "{" + std::to_string(pArgument->size()) + "}\r\n"))
                return Reply::Broken;
            bool bGoAhead = false;
            const Reply reply = ReadReply(tag, [&] {
                bGoAhead = true;
                return false;
            });
            if (!bGoAhead)
                return reply == Reply::Ok ? Reply::Refused : reply;
            pending = *pArgument;
        }
        pending += pArgument == &password ? "\r\n" : " ";
    }
    if (!Send(pending))
        return Reply::Broken;
    return ReadReply(tag);
}

CImapPush::Reply CImapPush::Examine()
{
    return Command("EXAMINE INBOX");
}

bool CImapPush::StartIdle()
{
    m_bChanged = false;
    const std::string tag = NextTag();
    if (!Send(tag + " IDLE\r\n"))
        return false;
    bool bIdling = false;
    const Reply reply = ReadReply(tag, [&] {
        bIdling = true;
        return false;
    });
    if (bIdling) {
        m_strIdleTag = tag;
        return true;
    }
    if (reply != Reply::Broken)
        m_strError =
            FormatText(Tr("The server %s refused IDLE: %s"), {m_channel.PeerName(), m_strError});
    return false;
}

bool CImapPush::EndIdle()
{
    return Send("DONE\r\n");
}

CImapPush::News CImapPush::OnReadable()
{
    News news = News::None;
    std::string line;
    while (m_channel.LineWaiting()) {
        if (!ReadLine(line))
            return News::Ended;
        if (StartsWith(line, "+"))
            continue;
        if (StartsWith(line, "*")) {
            if (!Untagged(line))
                return News::Ended;
            if (m_bChanged)
                news = News::Changed;
            continue;
        }
        if (!m_strIdleTag.empty() && StartsWith(line, m_strIdleTag + " ")) {
            const bool bOk = StartsWith(Upper(line.substr(m_strIdleTag.size() + 1)), "OK");
            m_strIdleTag.clear();
            return bOk ? News::IdleEnded : News::Ended;
        }
    }
    return news;
}

void CImapPush::Close()
{
    m_channel.Close();
    m_strIdleTag.clear();
}

std::string CImapPush::NextTag()
{
    std::string tag = std::to_string(++m_nTag);
    tag.insert(tag.begin(), 'P');
    return tag;
}

bool CImapPush::Send(const std::string& text)
{
    if (m_channel.WriteString(text) && m_channel.Flush())
        return true;
    m_strError = m_channel.ErrorText();
    m_bSendFailed = true;
    return false;
}

CImapPush::Reply CImapPush::Command(const std::string& command)
{
    const std::string tag = NextTag();
    if (!Send(tag + " " + command + "\r\n"))
        return Reply::Broken;
    return ReadReply(tag);
}

CImapPush::Reply CImapPush::ReadReply(const std::string& tag,
                                      const std::function<bool()>& onContinue)
{
    std::string line;
    for (;;) {
        if (!ReadLine(line))
            return Reply::Broken;
        if (StartsWith(line, "+")) {
            // IDLE and a literal stop at their go-ahead; AUTHENTICATE reads on to its reply.
            if (onContinue && !onContinue())
                return m_bSendFailed ? Reply::Broken : Reply::Ok;
            continue;
        }
        if (StartsWith(line, "*")) {
            if (!Untagged(line))
                return Reply::Broken;
            continue;
        }
        if (StartsWith(line, tag + " ")) {
            const std::string status = Upper(line.substr(tag.size() + 1));
            if (StartsWith(status, "OK"))
                return Reply::Ok;
            m_strError = line;
            return Reply::Refused;
        }
    }
}

bool CImapPush::Untagged(const std::string& line)
{
    const std::string upper = Upper(line);
    if (StartsWith(upper, "* BYE")) {
        m_strError = line;
        return false;
    }
    if (StartsWith(upper, "* CAPABILITY "))
        m_strCapabilities = upper.substr(12) + " ";
    std::string word;
    if (NumberedWord(line, word) && (word == "EXISTS" || word == "EXPUNGE" || word == "FETCH"))
        m_bChanged = true;
    return SkipLiteral(line);
}

// A response that ends in {n} goes on with n bytes the line reader does not see as such: they
// are read and dropped line by line.
bool CImapPush::SkipLiteral(const std::string& line)
{
    if (line.empty() || line.back() != '}')
        return true;
    const std::size_t open = line.rfind('{');
    if (open == std::string::npos)
        return true;
    const std::string digits = line.substr(open + 1, line.size() - open - 2);
    if (digits.empty() || digits.size() > 12 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return true;
    std::int64_t left = std::strtoll(digits.c_str(), nullptr, 10);
    if (left > kMaxLiteralBytes) {
        m_strError = FormatText(Tr("The server %s sent a literal longer than 16 MiB."),
                                {m_channel.PeerName()});
        return false;
    }
    std::string part;
    while (left > 0) {
        if (!ReadLine(part))
            return false;
        left -= std::int64_t(part.size()) + 2;
    }
    return SkipLiteral(part);
}

bool CImapPush::ReadLine(std::string& line)
{
    if (m_channel.ReadString(line))
        return true;
    m_strError = m_channel.Error() != ChannelError::None
                     ? m_channel.ErrorText()
                     : FormatText(Tr("The connection to %s closed."), {m_channel.PeerName()});
    return false;
}
