// Reads the desktop notifications sent on the session bus, as the notification server gets
// them: dbus-monitor watches every Notify call, whoever sends it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// One Notify call as it went over the bus.
struct CSentNotification
{
    QString m_strApp;
    uint m_nReplacesId = 0;
    QString m_strSummary;
    QString m_strBody;
    QStringList m_actions;
};

//     CNotificationWatch watch;
//     QVERIFY(watch.Start());          // returns once dbus-monitor watches
//     ... something notifies ...
//     QTRY_COMPARE(watch.Sent().size(), 1);
class CNotificationWatch
{
public:
    CNotificationWatch();
    ~CNotificationWatch();
    CNotificationWatch(const CNotificationWatch&) = delete;
    CNotificationWatch& operator=(const CNotificationWatch&) = delete;

    [[nodiscard]] bool Start();
    // Every Notify call seen so far, in order.
    [[nodiscard]] QList<CSentNotification> Sent();
    // Whether a notification server owns its name on the session bus now.
    [[nodiscard]] static bool ServerRuns();
    // Invokes the default action of the notification shown first, as a click on it would
    // (dunst's own control command).
    [[nodiscard]] static bool InvokeDefaultAction();

private:
    std::unique_ptr<QProcess> m_pMonitor;
    QByteArray m_output;
};
