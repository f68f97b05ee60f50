// Whether the desktop says the network can be reached: NetworkManager's state, read from the
// system bus.
#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusError;
class QDBusMessage;

// Says when the network goes down and when it comes back. NetworkManager is asked once for its
// state and then followed by its StateChanged signal, from the owner of its name only. Without
// NetworkManager (or without a system bus) nothing is ever said and nothing is printed: the
// network counts as reachable.
class CNetworkWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* kService = "org.freedesktop.NetworkManager";
    static constexpr const char* kPath = "/org/freedesktop/NetworkManager";
    static constexpr const char* kInterface = "org.freedesktop.NetworkManager";

    explicit CNetworkWatch(QDBusConnection bus, QObject* pParent = nullptr);

    // The last word: false only while NetworkManager says there is no network at all.
    [[nodiscard]] bool IsReachable() const { return m_bReachable; }

Q_SIGNALS:
    void ReachabilityChanged(bool bReachable);

private Q_SLOTS:
    void OnStateChanged(uint nState);
    void OnStateRead(const QDBusMessage& reply);
    void OnNoState(const QDBusError& error);

private:
    bool m_bReachable = true;
};
