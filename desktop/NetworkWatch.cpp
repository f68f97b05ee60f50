// Whether the desktop says the network can be reached: NetworkManager's state.
#include "desktop/NetworkWatch.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>

namespace {

// NetworkManager's NMState values.
constexpr uint kAsleep = 10;
constexpr uint kDisconnecting = 30;
constexpr uint kConnectedLocal = 50;

} // namespace

CNetworkWatch::CNetworkWatch(QDBusConnection bus, QObject* pParent) : QObject(pParent)
{
    if (!bus.isConnected())
        return;
    // Qt's own network information reads the same state through a backend that links Qt
    // Network (with Kerberos and libproxy): more memory for one number.
    bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                QString::fromLatin1(kInterface), QStringLiteral("StateChanged"), this,
                SLOT(OnStateChanged(uint)));
    QDBusMessage read = QDBusMessage::createMethodCall(
        QString::fromLatin1(kService), QString::fromLatin1(kPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    read << QString::fromLatin1(kInterface) << QStringLiteral("State");
    bus.callWithCallback(read, this, SLOT(OnStateRead(QDBusMessage)), SLOT(OnNoState(QDBusError)));
}

void CNetworkWatch::OnStateRead(const QDBusMessage& reply)
{
    const QVariant state = reply.arguments().value(0);
    if (state.canConvert<QDBusVariant>())
        OnStateChanged(state.value<QDBusVariant>().variant().toUInt());
}

void CNetworkWatch::OnNoState(const QDBusError&)
{
    // No NetworkManager: nothing is known, and nothing is said.
}

// Asleep, disconnected or disconnecting is down; connected in any way (a server may be on the
// local network) is up; unknown or connecting leaves the last word standing.
void CNetworkWatch::OnStateChanged(uint nState)
{
    bool bReachable = m_bReachable;
    if (nState >= kAsleep && nState <= kDisconnecting)
        bReachable = false;
    else if (nState >= kConnectedLocal)
        bReachable = true;
    if (bReachable == m_bReachable)
        return;
    m_bReachable = bReachable;
    Q_EMIT ReachabilityChanged(bReachable);
}
