// One mail check, whatever the protocol: picks the session for the account.
#include "mail/MailCheck.h"

#include "mail/ImapSession.h"
#include "mail/Pop3Session.h"
#include "core/Translate.h"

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
