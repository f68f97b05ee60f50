// When the notifier announces new mail on the desktop, and what the announcement says.
#include "app/NewMailNotice.h"

#include "core/Translate.h"
#include "desktop/HeaderText.h"

#include <algorithm>

namespace {

QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

std::int32_t NewsCount(std::int32_t nNew, const std::vector<CNewMessageHeaders>& headers)
{
    for (const CNewMessageHeaders& message : headers)
        if (message.m_bSpam)
            --nNew;
    return std::max(nNew, 0);
}

CMailNotice ComposeMailNotice(std::int32_t nNew, const std::vector<CNewMessageHeaders>& headers,
                              const std::string& mailboxName)
{
    CMailNotice notice;
    const std::int32_t nNews = NewsCount(nNew, headers);
    notice.m_strSummary = FromUtf8(FormatText(
        TrN("%d new message", "%d new messages", static_cast<unsigned long>(nNews)),
        {std::to_string(nNews)}));
    if (!mailboxName.empty())
        notice.m_strSummary = FromUtf8(
            FormatText(Tr("%s: %s"), {mailboxName, notice.m_strSummary.toStdString()}));
    for (const CNewMessageHeaders& message : headers) {
        if (message.m_bSpam)
            continue;
        const QString sender = CleanSender(message.m_strFrom);
        QString subject = CleanSubject(message.m_strSubject);
        if (subject.isEmpty())
            subject = QString::fromUtf8(Tr("(no subject)"));
        if (sender.isEmpty())
            notice.m_lines << subject;
        else
            notice.m_lines << FromUtf8(
                FormatText(Tr("%s: %s"), {sender.toStdString(), subject.toStdString()}));
    }
    return notice;
}

std::string CNewMailAnnouncer::Account(const CSettings& settings)
{
    return settings.m_strProtocol + '\n' + settings.m_strServer + '\n' +
           std::to_string(settings.m_nPort) + '\n' + settings.m_strUserName;
}

bool CNewMailAnnouncer::WantsHeaders(const CSettings& settings) const
{
    return settings.m_bNotify != 0 && m_strKnownAccount == Account(settings);
}

bool CNewMailAnnouncer::IsNews(const CSettings& settings, const CQueryResult& result)
{
    if (result.m_outcome != QueryOutcome::StatusRead)
        return false;
    // Off, the memory is not kept: once on again, the first check takes stock anew.
    if (settings.m_bNotify == 0) {
        m_strKnownAccount.clear();
        return false;
    }
    const std::string account = Account(settings);
    const bool bFirst = m_strKnownAccount != account;
    m_strKnownAccount = account;
    return !bFirst && result.m_nNewMessages > 0;
}
