// One mail check, whatever the protocol: picks the session for the account.
#include "mail/MailCheck.h"

#include "mail/ImapSession.h"
#include "mail/Pop3Session.h"
#include "core/Translate.h"

#include <algorithm>
#include <cctype>

// Hands one check to the IMAP or POP3 session, as the settings say, and returns that session's
// result unchanged. The rest are text helpers for such checks: two judge spam, from a header field
// or from a fetch response's flags, one words the message count and one shortens server text. None
// of them keeps state between calls, so their order does not matter. The string views they take
// are read only during the call, and the strings they return own their text.
CQueryResult QueryServer(const CSettings& settings, std::int32_t nKnownMessages,
                         const CChannelOptions& options, const CMailProgress& progress,
                         const CMailQuery& query)
{
    if (settings.SpeaksImap())
        return QueryImapServer(settings, options, progress, query);
    if (settings.m_strProtocol == "pop3")
        return QueryPop3Server(settings, nKnownMessages, options, progress, query);
    // Nothing is sent when it is not known what to speak.
    CQueryResult result;
    // The other fields keep their defaults, so the caller sees a server neither reached nor
    // counted and a new count of -1.
    result.m_outcome = QueryOutcome::Failed;
    result.m_strMessage =
        FormatText(Tr("Unknown value \"%s\" for \"protocol\" in the POP3 settings: use pop3 or "
                      "imap."),
                   {settings.m_strProtocol});
    return result;
}

namespace {

bool SameLetters(std::string_view a, std::string_view b)
{
    // Sizes are compared first because std::equal reads as many characters from b as a holds.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: tolower is undefined for a negative char, which bytes from 0x80
               // can be.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool IsSpamMark(std::string_view name, std::string_view value)
{
    value = Trimmed(value);
    if (SameLetters(Trimmed(name), "X-Spam-Flag"))
        return SameLetters(value, "YES");
    if (!SameLetters(Trimmed(name), "X-Spam-Status") || value.size() < 3 ||
        !SameLetters(value.substr(0, 3), "yes"))
        return false;
    // "Yes" must end as a word: "Yes, score=7" has a comma at index 3 and counts, "yesterday" has
    // a 't' there and does not.
    return value.size() == 3 || !std::isalnum(static_cast<unsigned char>(value[3]));
}

bool HasJunkKeyword(std::string_view fetchText)
{
    for (std::size_t at = 0; (at = fetchText.find_first_of("Ff", at)) != std::string_view::npos;
         ++at) {
        // The name must open the text or follow '(' or a blank, so the tail of "PERMANENTFLAGS ("
        // is not taken for it. Near the end substr gives fewer than 7 characters, which
        // SameLetters rejects by size.
        if ((at > 0 && fetchText[at - 1] != '(' && fetchText[at - 1] != ' ') ||
            !SameLetters(fetchText.substr(at, 7), "FLAGS ("))
            continue;
        const std::size_t begin = at + 7;
        const std::size_t end = fetchText.find(')', begin);
        std::string_view flags = fetchText.substr(begin, end == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : end - begin);
        // Flags are compared as whole words, so "NonJunk" does not match. From "\Seen $Junk" the
        // first pass takes "\Seen" and drops 6 characters, the second finds no blank and takes the
        // rest.
        while (!flags.empty()) {
            const std::size_t blank = flags.find(' ');
            const std::string_view flag = flags.substr(0, blank);
            if (SameLetters(flag, "$Junk") || SameLetters(flag, "Junk"))
                return true;
            flags.remove_prefix(blank == std::string_view::npos ? flags.size() : blank + 1);
        }
        // The first FLAGS list decides; later text is not searched.
        return false;
    }
    return false;
}

std::string CountText(std::int32_t nMessages)
{
    const std::string number = std::to_string(nMessages);
    // Without a catalogue, "message" stands for every count up to 1 (0 and below too).
    if (!CatalogueInUse())
        return number + (nMessages <= 1 ? " message" : " messages");
    // The plural form goes by magnitude, so -3 gives 3. Subtracting in unsigned arithmetic avoids
    // the overflow that negating the lowest int32 would cause.
    const unsigned long n = nMessages < 0 ? 0UL - static_cast<unsigned long>(nMessages)
                                          : static_cast<unsigned long>(nMessages);
    return FormatText(TrN("%d message", "%d messages", n), {number});
}

namespace {

// The length of the valid UTF-8 sequence at the start of `text`; 0 when there is none.
std::size_t Utf8Length(std::string_view text)
{
    // Byte 0 is read unchecked, so `text` must not be empty; ServerText calls this only while
    // bytes remain.
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (length == 0 || text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    }
    // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
    if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F) ||
        (lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F))
        return 0;
    return length;
}

} // namespace

std::string ServerText(std::string_view text)
{
    // Where the first kMaxServerTextChars - 1 characters end, and whether more follow the
    // kMaxServerTextChars-th.
    std::size_t kept = 0;
    std::size_t at = 0;
    // With a limit of 300, `kept` is the offset after 299 characters. A text of exactly 300 ends
    // the loop by itself and is returned whole; one of 301 stops at the break and becomes 299
    // characters plus the ellipsis.
    for (std::size_t chars = 0; at < text.size(); ++chars) {
        if (chars == kMaxServerTextChars - 1)
            kept = at;
        if (chars == kMaxServerTextChars)
            break;
        // An invalid byte yields 0 and is stepped over as one character; without the minimum of 1
        // the offset would stand still.
        at += std::max<std::size_t>(Utf8Length(text.substr(at)), 1);
    }
    if (at >= text.size())
        return std::string(text);
    std::string_view cut = text.substr(0, kept);
    // No blank before the ellipsis.
    while (!cut.empty() && cut.back() == ' ')
        cut.remove_suffix(1);
    return std::string(cut) + "\xe2\x80\xa6"; // "…"
}
