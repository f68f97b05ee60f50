// When the notifier announces new mail on the desktop, and what the announcement says.
#pragma once

#include "desktop/MailNotification.h"
#include "mail/MailCheck.h"
#include "settings/Settings.h"

#include <string>
#include <vector>

// How many of `nNew` new messages, whose first few are `headers`, are news: spam is not (the
// messages the server's filter marked, as far as their headers came).
[[nodiscard]] std::int32_t NewsCount(std::int32_t nNew,
                                     const std::vector<CNewMessageHeaders>& headers);

// The notice for `nNew` new messages whose first few are `headers`, spam left out: the summary
// "3 new messages" (of NewsCount, at least 1), and a line "sender: subject" for each message
// whose headers came and are not spam. A `mailboxName` leads the summary ("Work: 3 new
// messages"); the summary is plain text to the notification server, never markup.
[[nodiscard]] CMailNotice ComposeMailNotice(std::int32_t nNew,
                                            const std::vector<CNewMessageHeaders>& headers,
                                            const std::string& mailboxName = {});

// Decides after each check whether it brought news. The first counted check of an account
// (after start, after the account changed, or after notifications were off) only takes stock:
// the mail already there is not news.
class CNewMailAnnouncer
{
public:
    // Whether the coming check should fetch the new messages' headers.
    [[nodiscard]] bool WantsHeaders(const CSettings& settings) const;
    // Takes the check's facts; true when they are to be announced.
    [[nodiscard]] bool IsNews(const CSettings& settings, const CQueryResult& result);

private:
    [[nodiscard]] static std::string Account(const CSettings& settings);

    // The account whose mailbox was taken stock of; empty before the first counted check.
    std::string m_strKnownAccount;
};
