// The line `pelmora --watch` prints: every mailbox's count and state, as JSON and as text.
#include "app/StatusLine.h"

#include "core/JsonString.h"
#include "mail/MailCheck.h"

#include <algorithm>
#include <limits>

const char* StateName(EnvelopeState state)
{
    switch (state) {
    case EnvelopeState::Mail:
        return "mail";
    case EnvelopeState::Pet:
        return "pet";
    case EnvelopeState::Normal:
        break;
    }
    return "normal";
}

CStatusLine ComposeStatusLine(std::vector<CMailboxStatus> mailboxes)
{
    std::sort(
        mailboxes.begin(), mailboxes.end(),
        [](const CMailboxStatus& a, const CMailboxStatus& b) { return a.m_strName < b.m_strName; });
    // Summed wide: many large mailboxes must not wrap around.
    std::int64_t nTotal = 0;
    std::int64_t nTotalNew = 0;
    bool bNewKnown = false;
    EnvelopeState highest = EnvelopeState::Normal;
    std::string list;
    for (const CMailboxStatus& mailbox : mailboxes) {
        nTotal += mailbox.m_nMessages;
        if (mailbox.m_nNewMessages) {
            nTotalNew += *mailbox.m_nNewMessages;
            bNewKnown = true;
        }
        highest = std::max(highest, mailbox.m_state);
        if (!list.empty())
            list += ',';
        list += "{\"mailbox\":" + JsonString(mailbox.m_strName) +
                ",\"messages\":" + std::to_string(mailbox.m_nMessages) + ",\"new\":" +
                (mailbox.m_nNewMessages ? std::to_string(*mailbox.m_nNewMessages) : "null") +
                ",\"state\":\"" + StateName(mailbox.m_state) +
                "\",\"text\":" + JsonString(mailbox.m_strCountText) + "}";
    }
    CStatusLine line;
    line.m_strJson = "{\"messages\":" + std::to_string(nTotal) +
                     ",\"new\":" + (bNewKnown ? std::to_string(nTotalNew) : "null") +
                     ",\"state\":\"" + StateName(highest) + "\",\"mailboxes\":[" + list + "]}";
    constexpr std::int64_t nLargest = std::numeric_limits<std::int32_t>::max();
    line.m_strText = CountText(std::int32_t(std::clamp(nTotal, -nLargest, nLargest)));
    return line;
}
