// A private system bus for tests, with stand-ins for logind and NetworkManager on it.
#include "tests/support/PrivateSystemBus.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>

namespace {

// Reads lines from `process` until one equals `expected`, for at most `timeoutMs`.
bool WaitForLine(QProcess& process, const QByteArray& expected, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        // Complete lines are used up before the process state is looked at, so an expected line
        // written just before the process ended still counts. Other lines are dropped.
        while (process.canReadLine()) {
            if (process.readLine().trimmed() == expected)
                return true;
        }
        if (process.state() == QProcess::NotRunning)
            return false;
        // Short waits let the loop notice the end of the process and the overall limit.
        process.waitForReadyRead(100);
    }
    return false;
}

} // namespace

CPrivateSystemBus::~CPrivateSystemBus()
{
    Stop();
}

bool CPrivateSystemBus::Start(QString& error)
{
    const QString socket = m_folder.filePath(QStringLiteral("system_bus_socket"));
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    // Error output is discarded and kept apart from stdout, where the address is expected as the
    // first line.
    m_daemon.setStandardErrorFile(QProcess::nullDevice());
    // The session bus's rules: anyone may own any name, as the stand-ins must.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {"--session", "--nofork", "--nopidfile", "--print-address=1",
                    "--address=unix:path=" + socket});
    if (!m_daemon.waitForStarted(10000)) {
        error = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (!m_daemon.canReadLine() && clock.elapsed() < 10000)
        m_daemon.waitForReadyRead(100);
    // The printed address is kept rather than the one passed in, as the daemon adds its guid to
    // it. The daemon prints it once it listens, so clients can connect from here on.
    m_strAddress = QString::fromUtf8(m_daemon.readLine().trimmed());
    if (m_strAddress.isEmpty() || !QFile::exists(socket)) {
        error = QStringLiteral("dbus-daemon gave no address");
        return false;
    }
    return true;
}

bool CPrivateSystemBus::StartServices(const QStringList& arguments, QString& error)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Start() has to come first, since this address is empty until then. Only the child gets the
    // variable; the test's own environment stays as it is.
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_strAddress);
    m_services.setProcessEnvironment(environment);
    m_services.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_services.start(QStringLiteral(PELMORA_FAKE_SERVICES), arguments);
    if (!m_services.waitForStarted(10000) || !WaitForLine(m_services, "ready", 10000)) {
        error = QStringLiteral("the stand-ins for logind and NetworkManager did not start");
        return false;
    }
    return true;
}

bool CPrivateSystemBus::Say(const QByteArray& command)
{
    // One command line is answered by one "done" line. Waiting for it here keeps commands in step,
    // so a reply is not taken for that of the next command. Without a running service nothing is
    // written.
    return m_services.state() == QProcess::Running && m_services.write(command + '\n') > 0 &&
           WaitForLine(m_services, "done", 10000);
}

bool CPrivateSystemBus::Forge() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_strAddress);
    QProcess gdbus;
    gdbus.setProcessEnvironment(environment);
    gdbus.start(QStringLiteral("gdbus"),
                {"emit", "--system", "--object-path", "/org/freedesktop/login1", "--signal",
                 "org.freedesktop.login1.Manager.PrepareForSleep", "false"});
    return gdbus.waitForFinished(10000) && gdbus.exitCode() == 0;
}

void CPrivateSystemBus::Stop()
{
    // The services end before the daemon that carries their connections. Processes that are not
    // running are skipped, so a second Stop(), or one after a failed start, does nothing to them.
    for (QProcess* pProcess : {&m_services, &m_daemon}) {
        if (pProcess->state() == QProcess::NotRunning)
            continue;
        pProcess->closeWriteChannel();
        pProcess->terminate();
        // A process that ignores both the closed input and the polite request for 5 seconds is
        // killed, then waited for so that it is gone before its QProcess is destroyed.
        if (!pProcess->waitForFinished(5000)) {
            pProcess->kill();
            pProcess->waitForFinished(5000);
        }
    }
}
