// One mail check, whatever the protocol: picks the session for the account.
#include "mail/MailCheck.h"

#include "mail/Pop3Session.h"
#include "core/Translate.h"

CQueryResult QueryServer(const CSettings& settings, std::int32_t nKnownMessages,
                         const CChannelOptions& options, const CMailProgress& progress)
{
    return QueryPop3Server(settings, nKnownMessages, options, progress);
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
