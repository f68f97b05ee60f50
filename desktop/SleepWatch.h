// The machine's suspend and resume, as logind announces them on the system bus.
#pragma once

#include <QDBusConnection>
#include <QObject>

// Listens for logind's PrepareForSleep, from the owner of org.freedesktop.login1 only: the same
// signal sent by anyone else on the bus is not delivered. Without a system bus, or without
// logind on it, nothing is ever said, and nothing is printed.
class CSleepWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* kService = "org.freedesktop.login1";
    static constexpr const char* kPath = "/org/freedesktop/login1";
    static constexpr const char* kInterface = "org.freedesktop.login1.Manager";

    explicit CSleepWatch(QDBusConnection bus, QObject* pParent = nullptr);

    // The bus was reached and the signal is listened for.
    [[nodiscard]] bool IsListening() const { return m_bListening; }

Q_SIGNALS:
    // The machine woke up again.
    void Resumed();

private Q_SLOTS:
    void OnPrepareForSleep(bool bSuspending);

private:
    bool m_bListening = false;
};
