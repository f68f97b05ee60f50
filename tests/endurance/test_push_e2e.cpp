// The real notifier on a display of its own against an IMAP server that misbehaves once IDLE
// runs: a body or a line cut short by a hang-up, a flood that never stops. The notifier must
// live through every round, stay small, and end at once and cleanly when told to.
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace TestSupport;

namespace {

// The notifier's peak resident memory, from /proc.
qint64 PeakResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The number of IDLE go-aheads the server has logged.
int IdleRounds(const QString& log)
{
    return int(ReadFile(log).count("idle "));
}

} // namespace

class TestPushEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void HostileServerDuringIdle_data();
    void HostileServerDuringIdle();
};

void TestPushEndToEnd::HostileServerDuringIdle_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("rounds"); // IDLE rounds the notifier must live through

    // Once a double free: the reader waited for the rest inside its own socket handler.
    QTest::newRow("a body cut short by a hang-up") << "literal_cut" << 3;
    QTest::newRow("a line longer than the buffer cut short") << "long_line_cut" << 3;
    // Once a frozen envelope, and an end only when the server stopped.
    QTest::newRow("a flood that never stops") << "flood" << 1;
}

void TestPushEndToEnd::HostileServerDuringIdle()
{
    QFETCH(QString, mode);
    QFETCH(int, rounds);

    QTemporaryDir dir;
    const QString portFile = dir.filePath(QStringLiteral("port"));
    const QString log = dir.filePath(QStringLiteral("log"));
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    server.start(QStringLiteral("python3"),
                 {DataPath(QStringLiteral("imap-push/hostile_server.py")), mode, portFile, log});
    QVERIFY(server.waitForStarted());
    QVERIFY(WaitFor([&] { return QFile::exists(portFile); }, 10000));
    const QByteArray port = ReadFile(portFile);

    const QString settings = dir.filePath(QStringLiteral("Pelmora.ini"));
    QVERIFY(WriteFile(settings, "[POP3]\nprotocol=imap\npop3 server=127.0.0.1\nport number=" +
                                    port + "\nuser name=alice\npassword=secret\nupdate=1\n"));
    CPrivateDisplay display;
    QString error;
    QVERIFY2(display.Start(error, {"-screen", "0", "1024x768x24"}), qPrintable(error));
    QProcessEnvironment environment = display.Environment();
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    QProcess notifier;
    notifier.setProcessEnvironment(environment);
    notifier.setProcessChannelMode(QProcess::ForwardedChannels);
    notifier.start(QStringLiteral(PELMORA_BINARY), {"--config", settings});
    QVERIFY(notifier.waitForStarted());

    // A hang-up is followed by a new connection after the back-off (1 s, 2 s, 4 s ...).
    const bool bRounds = WaitFor(
        [&] { return IdleRounds(log) >= rounds || notifier.state() != QProcess::Running; },
        60000);
    QCOMPARE(notifier.state(), QProcess::Running);
    QVERIFY2(bRounds, qPrintable(QStringLiteral("%1 IDLE rounds").arg(IdleRounds(log))));
    if (mode == QLatin1String("flood"))
        QTest::qWait(3000); // well into the flood
    QVERIFY(notifier.state() == QProcess::Running);
    const qint64 peakKiB = PeakResidentKiB(notifier.processId());
    QVERIFY2(peakKiB > 0 && peakKiB < 150 * 1024,
             qPrintable(QStringLiteral("peak resident memory %1 KiB").arg(peakKiB)));

    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(notifier.processId()), SIGTERM);
    QVERIFY(notifier.waitForFinished(30000));
    qInfo("%s: ended %lld ms after SIGTERM, peak %lld KiB", qPrintable(mode),
          qint64(clock.elapsed()), peakKiB);
    QCOMPARE(notifier.exitStatus(), QProcess::NormalExit);
    QCOMPARE(notifier.exitCode(), 0);
    // The notifier runs at the lowest priority: on a loaded machine its end takes seconds.
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    server.kill();
    server.waitForFinished();
}

QTEST_GUILESS_MAIN(TestPushEndToEnd)
#include "test_push_e2e.moc"
