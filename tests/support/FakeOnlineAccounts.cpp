// GNOME Online Accounts as the tests need it, on a session bus of the test's own.
#include "tests/support/FakeOnlineAccounts.h"

#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>

// Brings up a private bus first and a Python service on it second, and takes them down in the
// opposite order. The service learns the bus from its environment and two file paths from its
// arguments. Start() waits for the second file to appear, and Calls() reads another file beside it
// in the same temporary folder.
CFakeOnlineAccounts::~CFakeOnlineAccounts()
{
    Stop();
}

bool CFakeOnlineAccounts::Start(const QByteArray& accounts, QString& error)
{
    if (!m_bus.Start(error))
        return false;
    const QString accountsFile = m_folder.filePath(QStringLiteral("accounts.json"));
    const QString readyFile = m_folder.filePath(QStringLiteral("ready"));
    if (!TestSupport::WriteFile(accountsFile, accounts)) {
        error = QStringLiteral("cannot write %1").arg(accountsFile);
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.Address());
    m_service.setProcessEnvironment(environment);
    m_service.setProcessChannelMode(QProcess::ForwardedChannels);
    // Debian's Python, which has the GObject bindings (python3-gi).
    m_service.start(
        QStringLiteral("/usr/bin/python3"),
        {TestSupport::DataPath(QStringLiteral("goa/fake_goa.py")), accountsFile, readyFile});
    QElapsedTimer clock;
    clock.start();
    // Waiting for the end of the process doubles as a 50 ms sleep: a service that dies early ends
    // the loop at once instead of using up the 15 seconds.
    while (!QFile::exists(readyFile) && clock.elapsed() < 15000 &&
           m_service.state() != QProcess::NotRunning)
        m_service.waitForFinished(50);
    if (!QFile::exists(readyFile)) {
        error = QStringLiteral("the stand-in for GNOME Online Accounts did not start");
        return false;
    }
    return true;
}

QByteArray CFakeOnlineAccounts::Calls() const
{
    return TestSupport::ReadFile(m_folder.filePath(QStringLiteral("ready.calls")));
}

void CFakeOnlineAccounts::Stop()
{
    // The service goes before the bus it is connected to.
    if (m_service.state() != QProcess::NotRunning) {
        m_service.kill();
        m_service.waitForFinished(5000);
    }
    m_bus.Stop();
}
