// GNOME Online Accounts as the tests need it: tests/data/goa/fake_goa.py serving the accounts
// the test describes, on a session bus of the test's own.
#pragma once

#include "tests/support/PrivateSystemBus.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Use before anything in the process opens the session bus (GIO keeps its first connection):
//
//     CFakeOnlineAccounts goa;
//     QVERIFY2(goa.Start(accountsJson, error), qPrintable(error));
//     qputenv("DBUS_SESSION_BUS_ADDRESS", goa.Address().toUtf8());
class CFakeOnlineAccounts
{
public:
    CFakeOnlineAccounts() = default;
    ~CFakeOnlineAccounts();
    CFakeOnlineAccounts(const CFakeOnlineAccounts&) = delete;
    CFakeOnlineAccounts& operator=(const CFakeOnlineAccounts&) = delete;

    // `accounts`: the JSON list fake_goa.py describes. Returns once the service owns its name.
    [[nodiscard]] bool Start(const QByteArray& accounts, QString& error);
    [[nodiscard]] QString Address() const { return m_bus.Address(); }
    // The method calls the accounts were asked, one "ID METHOD" line each.
    [[nodiscard]] QByteArray Calls() const;
    void Stop();

private:
    QTemporaryDir m_folder;
    CPrivateSystemBus m_bus;
    QProcess m_service;
};
