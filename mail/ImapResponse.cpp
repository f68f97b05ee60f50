// Reads IMAP server responses off a line channel: one status or data response at a time,
// literals included. Follows RFC 3501 / RFC 9051 section 2.2.2, 4.3 and section 7.
#include "mail/ImapResponse.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

std::string Upper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// The next blank-delimited word of `rest`, which loses it and one blank after it.
std::string_view TakeWord(std::string_view& rest)
{
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    return word;
}

std::optional<std::uint32_t> ParseNumber(std::string_view word)
{
    if (word.empty() || word.size() > 10)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
    }
    if (value > UINT32_MAX)
        return std::nullopt;
    return std::uint32_t(value);
}

} // namespace

std::optional<std::uint64_t> TrailingLiteralSize(std::string_view line)
{
    if (line.empty() || line.back() != '}')
        return std::nullopt;
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '+')
        line.remove_suffix(1);
    const std::size_t open = line.rfind('{');
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::string_view digits = line.substr(open + 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // A size of any length: once far beyond any limit it stops growing (and cannot wrap).
    constexpr std::uint64_t kSaturated = std::uint64_t(1) << 40;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (value < kSaturated)
            value = value * 10 + std::uint64_t(c - '0');
    }
    return value;
}

void ParseResponseStart(std::string_view line, CImapResponse& response)
{
    std::string_view rest = line;
    const std::string_view first = TakeWord(rest);
    if (first == "+") {
        response.m_kind = CImapResponse::Kind::Continuation;
        response.m_strText = std::string(rest);
        return;
    }
    if (first == "*") {
        response.m_kind = CImapResponse::Kind::Untagged;
        std::string_view afterNumber = rest;
        const std::string_view word = TakeWord(afterNumber);
        if (const std::optional<std::uint32_t> number = ParseNumber(word)) {
            response.m_nNumber = number;
            rest = afterNumber;
        }
    } else {
        response.m_kind = CImapResponse::Kind::Tagged;
        response.m_strTag = std::string(first);
    }
    response.m_strName = Upper(TakeWord(rest));
    response.m_strText = std::string(rest);
}

std::string_view CImapResponse::Code() const
{
    const std::string_view text = m_strText;
    if (text.empty() || text.front() != '[')
        return {};
    const std::size_t close = text.find(']');
    return close == std::string_view::npos ? text.substr(1) : text.substr(1, close - 1);
}

std::string_view CImapResponse::HumanText() const
{
    std::string_view text = m_strText;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        text.remove_prefix(close == std::string_view::npos ? text.size() : close + 1);
        if (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
    }
    return text;
}

std::string CImapResponse::Describe() const
{
    if (m_kind != Kind::Tagged)
        return m_strLine;
    const std::size_t blank = m_strLine.find(' ');
    return blank == std::string::npos ? std::string() : m_strLine.substr(blank + 1);
}

CImapReader::Read CImapReader::Next(CImapResponse& response)
{
    response = CImapResponse();
    auto failure = [this] {
        return m_channel.Error() != ChannelError::None ? Read::Failed : Read::Closed;
    };
    // The whole response's lines and the keeping of its literals are held to the line limit;
    // the literals' bytes together to the literal limit.
    std::string whole;
    std::size_t literalBytes = 0;
    std::size_t keeping = 0;
    for (;;) {
        if (!m_channel.ReadString(m_strLine))
            return failure();
        if (whole.size() + keeping + m_strLine.size() > LineChannel::kMaxLineBytes)
            return Read::TooLarge;
        whole += m_strLine;
        const std::optional<std::uint64_t> size = TrailingLiteralSize(m_strLine);
        if (!size)
            break;
        if (*size > kMaxLiteralBytes - literalBytes)
            return Read::LiteralTooLong;
        keeping += kLiteralCost;
        if (whole.size() + keeping > LineChannel::kMaxLineBytes)
            return Read::TooLarge;
        std::string& literal = response.m_literals.emplace_back();
        if (!m_channel.ReadBytes(literal, std::size_t(*size)))
            return failure();
        literalBytes += literal.size();
    }
    ParseResponseStart(whole, response);
    response.m_strLine = std::move(whole);
    return Read::Response;
}

CImapAssembler::Take CImapAssembler::Next(CImapResponse& response)
{
    // What a literal costs on top of its bytes while the response is kept: as for the reader.
    constexpr std::size_t kLiteralKeeping = CImapReader::kLiteralCost;
    const std::string_view buffer = m_strBuffer;
    std::size_t pos = m_nBegin;
    std::size_t cost = 0;
    // A line still open: what it holds so far already counts (a CR at the end ends it).
    auto notYet = [&] {
        const std::size_t open = buffer.size() - pos - (buffer.back() == '\r' ? 1 : 0);
        return open > m_nLimit - cost ? Take::TooLarge : Take::NeedMore;
    };
    std::string whole;
    std::vector<std::string> literals;
    for (;;) {
        // A line by the line channel's rules: LF ends it; CR ends it and takes the next byte
        // along, which is kept unless it is LF.
        const std::size_t stop = buffer.find_first_of("\r\n", pos);
        if (pos == buffer.size())
            return Take::NeedMore;
        if (stop == std::string_view::npos || (buffer[stop] == '\r' && stop + 1 == buffer.size()))
            return notYet();
        std::string_view line = buffer.substr(pos, stop - pos);
        pos = stop + 1;
        char kept = 0;
        if (buffer[stop] == '\r' && buffer[pos++] != '\n')
            kept = buffer[pos - 1];
        cost += line.size() + (kept ? 1 : 0);
        if (cost > m_nLimit)
            return Take::TooLarge;
        std::string withKept;
        if (kept) {
            withKept.assign(line).push_back(kept);
            line = withKept;
        }
        whole += line;
        const std::optional<std::uint64_t> size = TrailingLiteralSize(line);
        if (!size)
            break;
        if (*size > m_nLimit - cost || kLiteralKeeping > m_nLimit - cost - *size)
            return Take::TooLarge;
        cost += std::size_t(*size) + kLiteralKeeping;
        if (buffer.size() - pos < *size)
            return Take::NeedMore;
        literals.emplace_back(buffer.substr(pos, std::size_t(*size)));
        pos += std::size_t(*size);
    }
    response = CImapResponse();
    ParseResponseStart(whole, response);
    response.m_strLine = std::move(whole);
    response.m_literals = std::move(literals);
    m_nBegin = pos;
    // What was taken is dropped once it is most of the buffer, so that a long stream of small
    // responses costs neither memory nor copying.
    if (m_nBegin == m_strBuffer.size()) {
        m_strBuffer.clear();
        m_nBegin = 0;
    } else if (m_nBegin > 4096 && m_nBegin > m_strBuffer.size() / 2) {
        m_strBuffer.erase(0, m_nBegin);
        m_nBegin = 0;
    }
    return Take::Response;
}

void CImapAssembler::Clear()
{
    m_strBuffer.clear();
    m_strBuffer.shrink_to_fit();
    m_nBegin = 0;
}
