// pelmora --watch as a status bar runs it: the real binary against a private session bus, on
// which this test owns the notifier's name and publishes with the notifier's own publisher.
#include "app/StatusPublisher.h"
#include "core/PelmoraBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Generous bounds: each wait ends as soon as its event happens.
constexpr int kWaitMs = 20000;

const QString kName = QString::fromLatin1(kPelmoraBusName);
const QString kPath = QString::fromLatin1(kPelmoraObjectPath);

// The processor time `pid` has used so far, in clock ticks; -1 when it cannot be read.
qlonglong CpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // After the program's name in brackets: state is field 3, utime 14 and stime 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

CMailboxStatus Mailbox(std::string strName, std::int32_t nMessages, std::int32_t nNew,
                       EnvelopeState state, std::string strText)
{
    return {std::move(strName), nMessages, nNew, state, std::move(strText)};
}

} // namespace

// A notifier whose state changes while it answers State(): the change is signalled before the
// answer goes out, so the answer already holds it.
class CChangingNotifier : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.pelmora.pelmora.Status")

public Q_SLOTS:
    Q_SCRIPTABLE QString State(QString& text)
    {
        Q_EMIT StateChanged(QStringLiteral(R"({"messages":1})"), QStringLiteral("1 message"));
        text = QStringLiteral("2 messages");
        return QStringLiteral(R"({"messages":2})");
    }

Q_SIGNALS:
    Q_SCRIPTABLE void StateChanged(const QString& json, const QString& text);
};

class TestWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void FollowsTheNotifier_data();
    void FollowsTheNotifier();
    void PrintsOnlyWhatCameAfterTheAnswer();
    void EndsWhenTheOutputCloses();
    void TellsWhenNoneRuns_data();
    void TellsWhenNoneRuns();

private:
    // `program ARGUMENTS` on the private bus (or on the bus at `busAddress`), started.
    void StartWatch(QProcess& watch, const QString& program, const QStringList& arguments,
                    const QString& busAddress = {});
    // Waits for the next whole line of the watch's standard output; empty when none came.
    QByteArray NextLine(QProcess& watch);
    [[nodiscard]] bool Finished(QProcess& watch);

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_strAddress;
    QDBusConnection m_bus{QString()};
};

void TestWatch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_daemon.setStandardErrorFile(QProcess::nullDevice());
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {"--session", "--nofork", "--nopidfile", "--print-address=1",
                    "--address=unix:dir=" + m_dir.path()});
    QVERIFY2(m_daemon.waitForStarted(kWaitMs), "dbus-daemon did not start");
    QVERIFY(QTest::qWaitFor([this] { return m_daemon.canReadLine(); }, kWaitMs));
    m_strAddress = QString::fromUtf8(m_daemon.readLine().trimmed());
    m_bus = QDBusConnection::connectToBus(m_strAddress, QStringLiteral("watch-test"));
    QVERIFY2(m_bus.isConnected(), qPrintable(m_bus.lastError().message()));
}

void TestWatch::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("watch-test"));
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(kWaitMs);
    }
}

void TestWatch::StartWatch(QProcess& watch, const QString& program, const QStringList& arguments,
                           const QString& busAddress)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS",
                       busAddress.isEmpty() ? m_strAddress : busAddress);
    environment.insert("LC_ALL", "C");
    environment.remove("LANGUAGE");
    watch.setProcessEnvironment(environment);
    watch.start(program, arguments);
    QVERIFY(watch.waitForStarted(kWaitMs));
}

QByteArray TestWatch::NextLine(QProcess& watch)
{
    // The event loop runs meanwhile: the publisher answers the watch's State() from it.
    if (!QTest::qWaitFor([&] { return watch.canReadLine(); }, kWaitMs))
        return {};
    return watch.readLine();
}

bool TestWatch::Finished(QProcess& watch)
{
    return QTest::qWaitFor([&] { return watch.state() == QProcess::NotRunning; }, kWaitMs);
}

void TestWatch::FollowsTheNotifier_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

// The first line at once, each change that alters the printed line exactly once, nothing for
// what does not (an unchanged mailbox, a change the text form does not show, a StateChanged
// from a connection that is not the notifier), and the end when the notifier lets its name go.
void TestWatch::FollowsTheNotifier()
{
    QFETCH(bool, json);
    CStatusPublisher publisher;
    QString error;
    QVERIFY2(publisher.Register(m_bus, error), qPrintable(error));
    const auto cleanup = qScopeGuard([this] {
        m_bus.unregisterService(kName);
        m_bus.unregisterObject(kPath);
    });
    publisher.SetMailbox(Mailbox("Pelmora", 0, 0, EnvelopeState::Normal, "0 message"));
    QVERIFY(m_bus.registerService(kName));
    // The JSON form's composition has tests of its own: here it must arrive as published.
    QByteArray expected;
    const auto expect = [&](const char* text) {
        expected +=
            (json ? QByteArray::fromStdString(publisher.Line().m_strJson) : QByteArray(text)) +
            '\n';
    };

    QProcess watch;
    StartWatch(watch, QStringLiteral(PELMORA_BINARY),
               json ? QStringList{"--watch", "--json"} : QStringList{"--watch"});
    expect("0 message");
    QByteArray output = NextLine(watch);
    QCOMPARE(output, expected);
    // Waiting costs nothing: the watch sleeps until the bus brings something (a loop that
    // polled or spun would use this whole second).
    const qlonglong nTicks = CpuTicks(watch.processId());
    QTest::qWait(1000);
    QVERIFY(nTicks >= 0);
    QCOMPARE_LT(CpuTicks(watch.processId()) - nTicks, sysconf(_SC_CLK_TCK) / 4);

    publisher.SetMailbox(Mailbox("Pelmora", 2, 1, EnvelopeState::Mail, "2 messages"));
    expect("2 messages");
    output += NextLine(watch);
    QCOMPARE(output, expected);

    publisher.SetMailbox(Mailbox("Pelmora", 2, 1, EnvelopeState::Mail, "2 messages"));
    QDBusConnection stranger = QDBusConnection::connectToBus(m_strAddress, "stranger");
    QVERIFY(stranger.send(
        QDBusMessage::createSignal(kPath, kPelmoraStatusInterface, QStringLiteral("StateChanged"))
        << QStringLiteral(R"({"messages":99})") << QStringLiteral("99")));
    // A call answered after the signal: it has reached the bus before the connection closes.
    QVERIFY(!stranger.interface()->isServiceRegistered(QStringLiteral("org.example.nobody")));
    QDBusConnection::disconnectFromBus("stranger");
    // A second mailbox with nothing in it: the total's text stays "2 messages".
    publisher.SetMailbox(Mailbox("home", 0, 0, EnvelopeState::Normal, "0 message"));
    if (json)
        expect("");
    publisher.SetMailbox(Mailbox("home", 1, 1, EnvelopeState::Pet, "1 message"));
    expect("3 messages");

    QVERIFY(m_bus.unregisterService(kName));
    QVERIFY2(Finished(watch), "the watch went on after the notifier's name was gone");
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 0);
    QCOMPARE(watch.readAllStandardError(), QByteArray());
    QCOMPARE(output + watch.readAllStandardOutput(), expected);
}

// What the notifier signalled before its answer to State() is in that answer: printing it after
// the answer would show an older state last.
void TestWatch::PrintsOnlyWhatCameAfterTheAnswer()
{
    CChangingNotifier notifier;
    QVERIFY(m_bus.registerObject(kPath, QString::fromLatin1(kPelmoraStatusInterface), &notifier,
                                 QDBusConnection::ExportScriptableSlots |
                                     QDBusConnection::ExportScriptableSignals));
    const auto cleanup = qScopeGuard([this] {
        m_bus.unregisterService(kName);
        m_bus.unregisterObject(kPath);
    });
    QVERIFY(m_bus.registerService(kName));
    QProcess watch;
    StartWatch(watch, QStringLiteral(PELMORA_BINARY), {"--watch"});
    QCOMPARE(NextLine(watch), QByteArray("2 messages\n"));
    Q_EMIT notifier.StateChanged(QStringLiteral(R"({"messages":3})"), QStringLiteral("3 messages"));
    QCOMPARE(NextLine(watch), QByteArray("3 messages\n"));
    QVERIFY(m_bus.unregisterService(kName));
    QVERIFY(Finished(watch));
    QCOMPARE(watch.exitCode(), 0);
    QCOMPARE(watch.readAllStandardOutput(), QByteArray());
}

// The status bar went away: the watch ends then, without waiting for the next change and
// without dying of SIGPIPE.
void TestWatch::EndsWhenTheOutputCloses()
{
    CStatusPublisher publisher;
    QString error;
    QVERIFY2(publisher.Register(m_bus, error), qPrintable(error));
    const auto cleanup = qScopeGuard([this] {
        m_bus.unregisterService(kName);
        m_bus.unregisterObject(kPath);
    });
    QVERIFY(m_bus.registerService(kName));
    QProcess pipeline;
    StartWatch(pipeline, QStringLiteral("bash"),
               {"-c", "set -o pipefail; \"$0\" --watch | head -n 1", PELMORA_BINARY});
    QVERIFY2(Finished(pipeline), "the watch went on after its output was closed");
    QCOMPARE(pipeline.readAllStandardOutput(), QByteArray("0 message\n"));
    QCOMPARE(pipeline.readAllStandardError(), QByteArray());
    QCOMPARE(pipeline.exitCode(), 0);
}

void TestWatch::TellsWhenNoneRuns_data()
{
    QTest::addColumn<bool>("bus");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("nobody owns the name") << true << QByteArray("Pelmora is not running.\n");
    QTest::newRow("no session bus") << false << QByteArray("No session bus to find Pelmora on: ");
}

void TestWatch::TellsWhenNoneRuns()
{
    QFETCH(bool, bus);
    QFETCH(QByteArray, message);
    QProcess watch;
    StartWatch(watch, QStringLiteral(PELMORA_BINARY), {"--watch", "--json"},
               bus ? QString() : "unix:path=" + m_dir.filePath("no-bus-here"));
    QVERIFY(Finished(watch));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 1);
    QCOMPARE(watch.readAllStandardOutput(), QByteArray());
    const QByteArray err = watch.readAllStandardError();
    QVERIFY2(err.startsWith(message) && err.count('\n') == 1 && err.endsWith('\n'),
             err.constData());
}

QTEST_GUILESS_MAIN(TestWatch)
#include "test_watch.moc"
