// The desktop notification of newly arrived mail (freedesktop Notifications, version 1.2).
#include "desktop/MailNotification.h"

#include "desktop/HeaderText.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>


// Shows new mail through asynchronous D-Bus calls, keeping one notification that later notices
// replace. Show() stores the notice and, while the server's markup support is unknown, asks for
// its capabilities first; the answer leads to Send(), which builds the Notify call from the stored
// notice. The id in the reply lets the next call replace the notification and lets the two signal
// handlers ignore other programs' notifications. Without a bus connection no signal is connected
// and Show() returns without emitting Answered.
CMailNotification::CMailNotification(QDBusConnection bus, QObject* pParent)
    : QObject(pParent), m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    // From whichever program serves the name now.
    m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                  QString::fromLatin1(kInterface), QStringLiteral("ActionInvoked"), this,
                  SLOT(OnActionInvoked(uint, QString)));
    m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                  QString::fromLatin1(kInterface), QStringLiteral("NotificationClosed"), this,
                  SLOT(OnNotificationClosed(uint, uint)));
}

void CMailNotification::Show(const CMailNotice& notice, bool bWithAction,
                             const QString& actionLabel)
{
    if (!m_bus.isConnected())
        return;
    // Stored before the state check: of two notices that arrive during the capabilities query,
    // only the second is sent, in a single Notify call.
    m_notice = notice;
    m_bWithAction = bWithAction;
    m_strActionLabel = actionLabel;
    if (m_markup == Markup::Asking)
        return; // sent with the answer
    if (m_markup != Markup::Unknown) {
        Send();
        return;
    }
    // The server says first whether it reads markup: escaped text would show its entities on
    // one that does not.
    m_markup = Markup::Asking;
    const QDBusMessage ask = QDBusMessage::createMethodCall(
        QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
        QStringLiteral("GetCapabilities"));
    // Parented to this object, the watcher goes away with it, so the lambda cannot run on a
    // destroyed notification.
    auto* pWatcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), this);
    connect(pWatcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* pCall) {
                pCall->deleteLater();
                const QDBusPendingReply<QStringList> reply = *pCall;
                if (reply.isError()) {
                    // No server: nothing is shown, and the next notice asks again.
                    m_markup = Markup::Unknown;
                    Q_EMIT Answered(false);
                    return;
                }
                m_markup = reply.value().contains(QStringLiteral("body-markup")) ? Markup::Yes
                                                                                  : Markup::No;
                Send();
            });
}

void CMailNotification::Send()
{
    // Works on a copy, so m_notice keeps the unescaped text. Only the body lines are escaped; the
    // summary goes out as it is.
    QStringList lines = m_notice.m_lines;
    if (m_markup == Markup::Yes)
        for (QString& line : lines)
            line = EscapeMarkup(line);
    QStringList actions;
    // The list alternates key and label; OnActionInvoked() compares the key that comes back with
    // this one.
    if (m_bWithAction)
        actions << QStringLiteral("default") << m_strActionLabel;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral(PELMORA_APP_ID));
    hints.insert(QStringLiteral("category"), QStringLiteral("email.arrived"));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
        QStringLiteral("Notify"));
    // An m_nShownId of 0 asks for a new notification, another value replaces the one with that id.
    // The final -1 leaves the expiry time to the server.
    call << QStringLiteral("Pelmora") << m_nShownId << QStringLiteral("pelmora")
         << m_notice.m_strSummary << lines.join(QLatin1Char('\n')) << actions << hints
         << qint32(-1);
    auto* pWatcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pWatcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* pCall) {
                pCall->deleteLater();
                const QDBusPendingReply<uint> reply = *pCall;
                if (reply.isError()) {
                    m_nShownId = 0;
                    m_markup = Markup::Unknown; // perhaps another server next time
                    Q_EMIT Answered(false);
                    return;
                }
                m_nShownId = reply.value();
                Q_EMIT Answered(true);
            });
}

void CMailNotification::OnActionInvoked(uint nId, const QString& key)
{
    // The signal may concern another program's notification, and an id of 0 means that none of
    // ours is shown.
    if (nId != 0 && nId == m_nShownId && key == QLatin1String("default"))
        Q_EMIT DefaultAction();
}

void CMailNotification::OnNotificationClosed(uint nId, uint)
{
    if (nId == m_nShownId)
        m_nShownId = 0;
}
