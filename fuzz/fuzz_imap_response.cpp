// Fuzz target: the IMAP response reader reading an arbitrary byte stream from a loopback peer.
//
// Input: the stream; the peer closes in order after it. Every response read must be the
// stream's next response by the framing rules written out below (lines by the line channel's
// rules; a line ending in "{n}" or "{n+}" is followed by n bytes taken as they are, then the
// response goes on with the next line), and the reading ends as the stream does: after the
// last whole response, at a literal that is cut short or announced beyond 16 MiB.
#include "fuzz/FuzzPeer.h"
#include "mail/ImapResponse.h"
#include "mail/LineChannel.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Require(bool bHolds, const char* what)
{
    if (bHolds)
        return;
    std::fprintf(stderr, "IMAP response reader: %s\n", what);
    std::abort();
}

struct CModelResponse
{
    std::string m_strLine;
    std::vector<std::string> m_literals;
};

enum class ModelEnd
{
    Closed,
    TooLong,
};

// The next line from `pos` by the channel's rules; false at the end of the stream.
bool ModelLine(const std::string& bytes, std::size_t& pos, std::string& line)
{
    line.clear();
    if (pos >= bytes.size())
        return false;
    while (pos < bytes.size()) {
        const char c = bytes[pos++];
        if (c == '\n')
            return true;
        if (c == '\r') {
            if (pos < bytes.size() && bytes[pos++] != '\n')
                line += bytes[pos - 1];
            return true;
        }
        line += c;
    }
    return true; // the last line without an end
}

// "{digits}" or "{digits+}" at the very end of the line.
bool ModelLiteral(const std::string& line, std::uint64_t& size, bool& bTooLong)
{
    std::size_t end = line.size();
    if (end == 0 || line[end - 1] != '}')
        return false;
    --end;
    if (end > 0 && line[end - 1] == '+')
        --end;
    std::size_t begin = end;
    while (begin > 0 && line[begin - 1] >= '0' && line[begin - 1] <= '9')
        --begin;
    if (begin == end || begin == 0 || line[begin - 1] != '{')
        return false;
    const std::string digits = line.substr(begin, end - begin);
    const std::size_t significant = digits.find_first_not_of('0');
    bTooLong = significant != std::string::npos && digits.size() - significant > 9;
    size = bTooLong ? 0 : std::stoull(digits);
    bTooLong = bTooLong || size > CImapReader::kMaxLiteralBytes;
    return true;
}

std::vector<CModelResponse> ModelResponses(const std::string& bytes, ModelEnd& end)
{
    std::vector<CModelResponse> responses;
    std::size_t pos = 0;
    std::string line;
    for (;;) {
        CModelResponse response;
        if (!ModelLine(bytes, pos, line)) {
            end = ModelEnd::Closed;
            return responses;
        }
        for (;;) {
            response.m_strLine += line;
            std::uint64_t size = 0;
            bool bTooLong = false;
            if (!ModelLiteral(line, size, bTooLong))
                break;
            if (bTooLong) {
                end = ModelEnd::TooLong;
                return responses;
            }
            if (bytes.size() - pos < size) {
                end = ModelEnd::Closed;
                return responses;
            }
            response.m_literals.push_back(bytes.substr(pos, std::size_t(size)));
            pos += std::size_t(size);
            if (!ModelLine(bytes, pos, line)) {
                end = ModelEnd::Closed;
                return responses;
            }
        }
        responses.push_back(std::move(response));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CFuzzPeer peer;
    Require(peer.Listening(), "no loopback port");
    const std::string stream(reinterpret_cast<const char*>(data), size);
    ModelEnd modelEnd = ModelEnd::Closed;
    const std::vector<CModelResponse> expected = ModelResponses(stream, modelEnd);

    CChannelOptions options;
    options.m_nIdleTimeoutMs = 5000;
    LineChannel channel(options);
    Require(channel.Create(), "Create failed");
    Require(channel.Connect("127.0.0.1", peer.Port()), "Connect failed");
    peer.Play(QByteArray(stream.data(), qsizetype(stream.size())), false);

    CImapReader reader(channel);
    CImapResponse response;
    std::size_t index = 0;
    CImapReader::Read read;
    while ((read = reader.Next(response)) == CImapReader::Read::Response) {
        Require(index < expected.size(), "a response beyond the stream's end");
        Require(response.m_strLine == expected[index].m_strLine, "a response's lines differ");
        Require(response.m_literals == expected[index].m_literals, "a response's literals differ");
        const std::string& line = response.m_strLine;
        const bool bUntagged = line.rfind("* ", 0) == 0 || line == "*";
        const bool bContinuation = line.rfind("+ ", 0) == 0 || line == "+";
        Require(bUntagged == (response.m_kind == CImapResponse::Kind::Untagged) &&
                    bContinuation == (response.m_kind == CImapResponse::Kind::Continuation),
                "the kind does not match the first word");
        Require(response.m_kind != CImapResponse::Kind::Tagged ||
                    line.rfind(response.m_strTag, 0) == 0,
                "the tag is not the first word");
        ++index;
    }
    Require(index == expected.size(), "responses were lost");
    Require(channel.Error() == ChannelError::None, "an orderly close was taken for an error");
    Require(read == (modelEnd == ModelEnd::TooLong ? CImapReader::Read::LiteralTooLong
                                                   : CImapReader::Read::Closed),
            "the reading ended otherwise than the stream");
    channel.Close();
    (void)peer.Join();
    return 0;
}
