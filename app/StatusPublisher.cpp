// The mailboxes' state on the session bus, for `pelmora --watch`: asked for at once, and told
// on every change.
#include "app/StatusPublisher.h"

#include "core/PelmoraBus.h"

#include <QDBusError>

#include <algorithm>
#include <string_view>

// The class information in the header names the interface the watchers subscribe to.
static_assert(std::string_view(kPelmoraStatusInterface) == "io.github.pelmora.pelmora.Status");

CStatusPublisher::CStatusPublisher(QObject* pParent)
    : QObject(pParent), m_line(ComposeStatusLine({}))
{
}

bool CStatusPublisher::Register(QDBusConnection connection, QString& error)
{
    // By interface: the object path is shared with the other interfaces of the running notifier.
    if (connection.registerObject(QString::fromLatin1(kPelmoraObjectPath),
                                  QString::fromLatin1(kPelmoraStatusInterface), this,
                                  QDBusConnection::ExportScriptableSlots |
                                      QDBusConnection::ExportScriptableSignals))
        return true;
    error = connection.isConnected()
                ? QStringLiteral("the status object could not be added to the bus")
                : connection.lastError().message();
    return false;
}

void CStatusPublisher::SetMailbox(const CMailboxStatus& status)
{
    const auto found =
        std::find_if(m_mailboxes.begin(), m_mailboxes.end(), [&](const CMailboxStatus& mailbox) {
            return mailbox.m_strName == status.m_strName;
        });
    if (found == m_mailboxes.end())
        m_mailboxes.push_back(status);
    else if (*found == status)
        return;
    else
        *found = status;
    Publish();
}

void CStatusPublisher::RemoveMailbox(const std::string& strName)
{
    const auto removed =
        std::remove_if(m_mailboxes.begin(), m_mailboxes.end(),
                       [&](const CMailboxStatus& mailbox) { return mailbox.m_strName == strName; });
    if (removed == m_mailboxes.end())
        return;
    m_mailboxes.erase(removed, m_mailboxes.end());
    Publish();
}

QString CStatusPublisher::State(QString& text) const
{
    text = QString::fromStdString(m_line.m_strText);
    return QString::fromStdString(m_line.m_strJson);
}

void CStatusPublisher::Publish()
{
    CStatusLine line = ComposeStatusLine(m_mailboxes);
    if (line == m_line)
        return;
    m_line = std::move(line);
    Q_EMIT StateChanged(QString::fromStdString(m_line.m_strJson),
                        QString::fromStdString(m_line.m_strText));
}
