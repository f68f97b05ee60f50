// A private system bus for tests, with stand-ins for logind and NetworkManager on it.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A dbus-daemon of the test's own on a socket file (reached from any network namespace), to be
// given to a program as DBUS_SYSTEM_BUS_ADDRESS:
//
//     CPrivateSystemBus bus;
//     QVERIFY2(bus.Start(error), qPrintable(error));
//     QVERIFY2(bus.StartServices({"--logind", "--network-manager", "70"}, error), ...);
//     environment.insert("DBUS_SYSTEM_BUS_ADDRESS", bus.Address());
//     QVERIFY(bus.Say("wake"));                // logind: PrepareForSleep(false)
//     QVERIFY(bus.Say("state 20"));            // NetworkManager: disconnected
//     QVERIFY(bus.Forge());                    // PrepareForSleep(false) from another name
//
// The stand-ins are tests/support/fake_system_services.cpp. Everything ends with the object.
class CPrivateSystemBus
{
public:
    CPrivateSystemBus() = default;
    ~CPrivateSystemBus();
    CPrivateSystemBus(const CPrivateSystemBus&) = delete;
    CPrivateSystemBus& operator=(const CPrivateSystemBus&) = delete;

    [[nodiscard]] bool Start(QString& error);
    [[nodiscard]] QString Address() const { return m_strAddress; }
    // Starts the stand-ins with these arguments and waits until they own their names.
    [[nodiscard]] bool StartServices(const QStringList& arguments, QString& error);
    // One command to the stand-ins, waited for until it was sent.
    [[nodiscard]] bool Say(const QByteArray& command);
    // logind's resume signal, sent by a connection that does not own logind's name.
    [[nodiscard]] bool Forge() const;
    void Stop();

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QProcess m_services;
    QString m_strAddress;
};
