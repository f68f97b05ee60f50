// Fuzz target: the push connection's reader, which gathers IMAP responses from bytes as they
// arrive and never waits.
//
// Input: the stream. It is given to the reader whole, in two pieces split at every point, a
// byte at a time, and cut off at every point (a connection that closes anywhere). Every way
// must take the same responses, each the stream's next by the framing rules written out below,
// and only responses whose last line has ended; a response beyond the limit must stop the
// reading where the rules say, never be taken.
#include "mail/ImapResponse.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Small, so that short inputs reach it.
constexpr std::size_t kLimit = 600;
constexpr std::size_t kLiteralKeeping = CImapReader::kLiteralCost;

void Require(bool bHolds, const char* what)
{
    if (bHolds)
        return;
    std::fprintf(stderr, "push reader: %s\n", what);
    std::abort();
}

struct CModelResponse
{
    std::string m_strLine;
    std::vector<std::string> m_literals;
    std::size_t m_nEnd = 0; // the stream offset just past it
};

// The next line from `pos`: LF ends it; CR ends it and takes the next byte along, kept unless
// it is LF. False when no end has arrived (a CR at the very end has not ended its line yet).
bool ModelLine(const std::string& bytes, std::size_t& pos, std::string& line)
{
    line.clear();
    for (std::size_t i = pos; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            pos = i + 1;
            return true;
        }
        if (bytes[i] == '\r') {
            if (i + 1 == bytes.size())
                return false;
            if (bytes[i + 1] != '\n')
                line += bytes[i + 1];
            pos = i + 2;
            return true;
        }
        line += bytes[i];
    }
    return false;
}

// "{digits}" or "{digits+}" at the very end of the line; huge sizes saturate.
bool ModelLiteral(const std::string& line, std::uint64_t& size)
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
    size = 0;
    for (std::size_t i = begin; i < end; ++i)
        size = std::min<std::uint64_t>(size * 10 + std::uint64_t(line[i] - '0'), 1ULL << 40);
    return true;
}

// The responses a stream holds, and whether the reading stops at one beyond the limit.
std::vector<CModelResponse> ModelResponses(const std::string& bytes, bool& bTooLarge)
{
    std::vector<CModelResponse> responses;
    std::size_t pos = 0;
    bTooLarge = false;
    for (;;) {
        CModelResponse response;
        std::uint64_t cost = 0;
        std::string line;
        for (;;) {
            if (!ModelLine(bytes, pos, line)) {
                // The open line's bytes count already; a CR at the very end is its end.
                std::size_t open = bytes.size() - pos;
                if (open > 0 && bytes.back() == '\r')
                    --open;
                bTooLarge = cost + open > kLimit;
                return responses;
            }
            cost += line.size();
            if (cost > kLimit) {
                bTooLarge = true;
                return responses;
            }
            response.m_strLine += line;
            std::uint64_t size = 0;
            if (!ModelLiteral(line, size))
                break;
            cost += size + kLiteralKeeping;
            if (cost > kLimit) {
                bTooLarge = true;
                return responses;
            }
            if (bytes.size() - pos < size)
                return responses;
            response.m_literals.push_back(bytes.substr(pos, std::size_t(size)));
            pos += std::size_t(size);
        }
        response.m_nEnd = pos;
        responses.push_back(std::move(response));
    }
}

// Feeds the pieces one after the other, taking every whole response after each.
std::vector<CImapResponse> Read(const std::vector<std::string>& pieces, bool& bTooLarge)
{
    CImapAssembler assembler(kLimit);
    std::vector<CImapResponse> taken;
    bTooLarge = false;
    for (const std::string& piece : pieces) {
        assembler.Incoming() += piece;
        for (;;) {
            CImapResponse response;
            const CImapAssembler::Take take = assembler.Next(response);
            if (take == CImapAssembler::Take::TooLarge) {
                bTooLarge = true;
                return taken;
            }
            if (take == CImapAssembler::Take::NeedMore)
                break;
            taken.push_back(std::move(response));
        }
    }
    return taken;
}

void RequireSame(const std::vector<CImapResponse>& taken, const std::vector<CModelResponse>& model,
                 std::size_t count)
{
    Require(taken.size() == count, "a different number of responses");
    for (std::size_t i = 0; i < count; ++i) {
        Require(taken[i].m_strLine == model[i].m_strLine, "a response's lines differ");
        Require(taken[i].m_literals == model[i].m_literals, "a response's literals differ");
        const std::string& line = taken[i].m_strLine;
        const bool bUntagged = line.rfind("* ", 0) == 0 || line == "*";
        const bool bContinuation = line.rfind("+ ", 0) == 0 || line == "+";
        Require(bUntagged == (taken[i].m_kind == CImapResponse::Kind::Untagged) &&
                    bContinuation == (taken[i].m_kind == CImapResponse::Kind::Continuation),
                "the kind does not match the first word");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0; // every split point is tried: keep the work per input small
    const std::string stream(reinterpret_cast<const char*>(data), size);
    bool bModelTooLarge = false;
    const std::vector<CModelResponse> model = ModelResponses(stream, bModelTooLarge);

    bool bTooLarge = false;
    RequireSame(Read({stream}, bTooLarge), model, model.size());
    Require(bTooLarge == bModelTooLarge, "the limit was met otherwise than the rules say");

    std::vector<std::string> bytes;
    for (const char c : stream)
        bytes.emplace_back(1, c);
    RequireSame(Read(bytes, bTooLarge), model, model.size());
    Require(bTooLarge == bModelTooLarge, "a byte at a time met the limit otherwise");

    for (std::size_t split = 0; split <= size; ++split) {
        RequireSame(Read({stream.substr(0, split), stream.substr(split)}, bTooLarge), model,
                    model.size());
        Require(bTooLarge == bModelTooLarge, "a split stream met the limit otherwise");

        // Closed after `split` bytes: exactly the responses that ended by then.
        std::size_t ended = 0;
        while (ended < model.size() && model[ended].m_nEnd <= split)
            ++ended;
        const std::vector<CImapResponse> cut = Read({stream.substr(0, split)}, bTooLarge);
        RequireSame(cut, model, ended);
        Require(!bTooLarge || bModelTooLarge, "a cut stream met a limit the whole one does not");
    }
    return 0;
}
