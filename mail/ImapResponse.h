// Reads IMAP server responses off a line channel: one status or data response at a time,
// literals included. Follows RFC 3501 / RFC 9051 section 2.2.2 (server responses), 4.3
// (literals) and section 7 (response forms); the grammar's response-tagged, response-untagged
// and continue-req.
#pragma once

#include "mail/LineChannel.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One response as the server sent it.
struct CImapResponse
{
    enum class Kind
    {
        Untagged,     // "* ..."
        Continuation, // "+ ..."
        Tagged,       // "tag ..."
    };
    Kind m_kind = Kind::Untagged;
    std::string m_strTag;
    // The message number of "* 3 EXISTS", "* 4 FETCH (...)" and the like.
    std::optional<std::uint32_t> m_nNumber;
    // The response's name in capitals: OK, NO, BAD, BYE, PREAUTH, CAPABILITY, SEARCH, EXISTS,
    // FETCH ... (empty for a continuation request).
    std::string m_strName;
    // What follows the name (and the blank after it) on the response's lines; each literal
    // stands there as its "{n}" announcement.
    std::string m_strText;
    // The response's lines as received, each literal standing as its "{n}" announcement.
    std::string m_strLine;
    // The literals' bytes, in the order they came.
    std::vector<std::string> m_literals;

    // The response code of a status response ("CAPABILITY IMAP4rev1 IDLE" of
    // "[CAPABILITY IMAP4rev1 IDLE] ready"), empty without one.
    [[nodiscard]] std::string_view Code() const;
    // The human-readable text after the response code.
    [[nodiscard]] std::string_view HumanText() const;
    // The response as a line for a message: as received, a tagged one without its tag.
    [[nodiscard]] std::string Describe() const;
};

// Reads responses one after the other. A line longer than the channel's limit, a literal
// announced longer than kMaxLiteralBytes, a response whose literals come to more than that in
// all, or one whose lines and literals' keeping (kLiteralCost each) come to more than the line
// limit, ends the reading; so does anything the channel reports. So what one response costs
// is bounded, however the server shapes it.
class CImapReader
{
public:
    static constexpr std::size_t kMaxLiteralBytes = LineChannel::kMaxLineBytes;
    // What keeping one literal costs beside its bytes: its text in the response's list, and
    // the list's room to grow. An empty literal ("{0}") is not free.
    static constexpr std::size_t kLiteralCost = 2 * sizeof(std::string);

    enum class Read
    {
        Response,
        Closed,         // the stream ended before a whole response
        Failed,         // the channel failed (see its Error() and ErrorText())
        LiteralTooLong, // a literal beyond kMaxLiteralBytes was announced, or the literals
                        // of one response came to more than that
        TooLarge,       // the response's lines and its literals' keeping came to more than
                        // the line limit
    };

    explicit CImapReader(LineChannel& channel) : m_channel(channel) {}

    [[nodiscard]] Read Next(CImapResponse& response);

private:
    LineChannel& m_channel;
    std::string m_strLine;
};

// Gathers responses from bytes as they arrive and never waits for more: the reader of a
// connection served by an event loop, which keeps a partial response here and returns. The
// framing is CImapReader's; one response (its lines, its literals and the keeping of each
// literal) may come to `limit` bytes at most.
class CImapAssembler
{
public:
    enum class Take
    {
        Response, // the next whole response
        NeedMore, // its rest has not arrived yet
        TooLarge, // it has grown beyond the limit: nothing more can be read from the stream
    };

    explicit CImapAssembler(std::size_t limit) : m_nLimit(limit) {}

    // Where arriving bytes are appended.
    [[nodiscard]] std::string& Incoming() { return m_strBuffer; }
    [[nodiscard]] Take Next(CImapResponse& response);
    // Bytes that arrived and are not part of a response taken yet.
    [[nodiscard]] std::size_t Pending() const { return m_strBuffer.size() - m_nBegin; }
    void Clear();

private:
    std::string m_strBuffer;
    std::size_t m_nBegin = 0; // where the next response starts in the buffer
    std::size_t m_nLimit;
};

// The size a line's trailing literal announcement "{n}" (or "{n+}") gives, if it ends in one.
[[nodiscard]] std::optional<std::uint64_t> TrailingLiteralSize(std::string_view line);
// Splits the first line of a response into tag, number, name and text.
void ParseResponseStart(std::string_view line, CImapResponse& response);
