// One mail check, whatever the protocol: picks the session for the account.
#include "mail/MailCheck.h"

#include "mail/Pop3Session.h"

CQueryResult QueryServer(const CSettings& settings, std::int32_t nKnownMessages,
                         const CChannelOptions& options, const CMailProgress& progress)
{
    return QueryPop3Server(settings, nKnownMessages, options, progress);
}

std::string CountText(std::int32_t nMessages)
{
    return std::to_string(nMessages) + (nMessages <= 1 ? " message" : " messages");
}
