// One mail check, whatever the protocol: picks the session for the account.
#include "mail/MailCheck.h"

#include "mail/ImapSession.h"
#include "mail/Pop3Session.h"
#include "core/Translate.h"

#include <algorithm>

CQueryResult QueryServer(const CSettings& settings, std::int32_t nKnownMessages,
                         const CChannelOptions& options, const CMailProgress& progress,
                         const CMailQuery& query)
{
    if (settings.m_strProtocol == "pop3")
        return QueryPop3Server(settings, nKnownMessages, options, progress, query);
    if (settings.m_strProtocol == "imap")
        return QueryImapServer(settings, options, progress, query);
    // Nothing is sent when it is not known what to speak.
    CQueryResult result;
    result.m_outcome = QueryOutcome::Failed;
    result.m_strMessage = "Unknown value \"" + settings.m_strProtocol +
                          "\" for \"protocol\" in the POP3 settings: use pop3 or imap.";
    return result;
}

std::string CountText(std::int32_t nMessages)
{
    const std::string number = std::to_string(nMessages);
    // Without a catalogue, "message" stands for every count up to 1 (0 and below too).
    if (!CatalogueInUse())
        return number + (nMessages <= 1 ? " message" : " messages");
    const unsigned long n = nMessages < 0 ? 0UL - static_cast<unsigned long>(nMessages)
                                          : static_cast<unsigned long>(nMessages);
    return FormatText(TrN("%d message", "%d messages", n), {number});
}

namespace {

// The length of the valid UTF-8 sequence at the start of `text`; 0 when there is none.
std::size_t Utf8Length(std::string_view text)
{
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
    for (std::size_t chars = 0; at < text.size(); ++chars) {
        if (chars == kMaxServerTextChars - 1)
            kept = at;
        if (chars == kMaxServerTextChars)
            break;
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
