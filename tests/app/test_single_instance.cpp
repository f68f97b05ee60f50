// One notifier per user and display: a second process hands its request to the running one over
// a private session bus or the runtime folder's socket, never to another display's notifier,
// and gives up in time when the running one is stopped. Each role runs in a process of its own
// (this program started again with --instance).
#include "app/SingleInstance.h"
#include "tests/support/PrivateSystemBus.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// `--instance DISPLAY HEX`: claims DISPLAY's notifier with the request HEX (the name's bytes in
// hex) and prints "primary" (with " named" when it owns the bus name), "handed" or
// "failed TEXT"; a primary then prints "open:HEX" for each request it takes, until it is ended.
int RunInstance(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    CSingleInstance instance;
    const QString display = CSingleInstance::DisplayKey(QString::fromLocal8Bit(argv[2]), {});
    const CInstanceClaim claim =
        instance.Claim(display, QByteArray::fromHex(argv[3]).toStdString());
    switch (claim.m_role) {
    case InstanceRole::HandedOver:
        std::printf("handed\n");
        return 0;
    case InstanceRole::Failed:
        std::printf("failed %s\n", qPrintable(claim.m_strFailure));
        return 1;
    case InstanceRole::Primary:
        break;
    }
    std::printf("primary%s\n", instance.OwnsBusName() ? " named" : "");
    std::fflush(stdout);
    QObject::connect(&instance, &CSingleInstance::OpenRequested, [](const QByteArray& path) {
        std::printf("open:%s\n", path.toHex().constData());
        std::fflush(stdout);
    });
    return QCoreApplication::exec();
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void KeysDisplays_data();
    void KeysDisplays();
    void HandsOver_data();
    void HandsOver();
    void KeepsDisplaysApart();
    void TakesOverAStaleSocket();
    void OneWinsARace_data();
    void OneWinsARace();
    void GivesUpOnAStoppedNotifier_data();
    void GivesUpOnAStoppedNotifier();

private:
    // The bus the next processes use; without it they have none.
    bool StartBus();
    QProcess& Start(const QString& display, const QByteArray& request);
    // The process's next line of output, empty when none came within 10 s.
    static QByteArray NextLine(QProcess& process);
    QStringList SocketFiles() const;

    std::unique_ptr<QTemporaryDir> m_pRuntime;
    std::unique_ptr<QTemporaryDir> m_pWork; // the clients' current folder
    std::unique_ptr<CPrivateSystemBus> m_pBus;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

void TestSingleInstance::init()
{
    m_pRuntime = std::make_unique<QTemporaryDir>();
    m_pWork = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pRuntime->isValid() && m_pWork->isValid());
}

void TestSingleInstance::cleanup()
{
    for (const auto& pProcess : m_processes) {
        if (pProcess->state() == QProcess::NotRunning)
            continue;
        ::kill(pid_t(pProcess->processId()), SIGCONT);
        pProcess->terminate();
        if (!pProcess->waitForFinished(5000))
            pProcess->kill();
        pProcess->waitForFinished(5000);
    }
    m_processes.clear();
    m_pBus.reset();
}

bool TestSingleInstance::StartBus()
{
    m_pBus = std::make_unique<CPrivateSystemBus>();
    QString error;
    if (!m_pBus->Start(error))
        qWarning("%s", qPrintable(error));
    return error.isEmpty();
}

QProcess& TestSingleInstance::Start(const QString& display, const QByteArray& request)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_pRuntime->path());
    // Without a bus of the test's own, an address nothing answers on (never the desktop's).
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       m_pBus ? m_pBus->Address()
                              : QStringLiteral("unix:path=") + m_pRuntime->filePath("no-bus"));
    auto pProcess = std::make_unique<QProcess>();
    pProcess->setProcessEnvironment(environment);
    pProcess->setWorkingDirectory(m_pWork->path());
    pProcess->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pProcess->start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--instance"), display, QString::fromLatin1(request.toHex())});
    m_processes.push_back(std::move(pProcess));
    return *m_processes.back();
}

QByteArray TestSingleInstance::NextLine(QProcess& process)
{
    QElapsedTimer clock;
    clock.start();
    while (!process.canReadLine() && clock.elapsed() < 10000) {
        if (!process.waitForReadyRead(100) && process.state() == QProcess::NotRunning &&
            !process.canReadLine())
            break;
    }
    return process.readLine().trimmed();
}

QStringList TestSingleInstance::SocketFiles() const
{
    const QDir folder(m_pRuntime->filePath(QStringLiteral("pelmora")));
    QStringList files;
    for (const QString& name : folder.entryList({QStringLiteral("*.socket")}, QDir::System))
        files << folder.filePath(name);
    return files;
}

void TestSingleInstance::KeysDisplays_data()
{
    QTest::addColumn<QString>("xA");
    QTest::addColumn<QString>("waylandA");
    QTest::addColumn<QString>("xB");
    QTest::addColumn<QString>("waylandB");
    QTest::addColumn<bool>("bSame");
    QTest::newRow("screen 0") << ":0"
                              << ""
                              << ":0.0"
                              << "" << true;
    QTest::newRow("unix") << ":0"
                          << ""
                          << "unix:0"
                          << "" << true;
    QTest::newRow("other screen") << "unix:0.1"
                                  << ""
                                  << ":0"
                                  << "" << true;
    QTest::newRow("X over Wayland") << ":0"
                                    << "wayland-0"
                                    << ":0"
                                    << "" << true;
    QTest::newRow("other server") << ":0"
                                  << ""
                                  << ":1"
                                  << "" << false;
    QTest::newRow("other host") << ":0"
                                << ""
                                << "elsewhere:0"
                                << "" << false;
    QTest::newRow("10 is not 1") << ":10"
                                 << ""
                                 << ":1.0"
                                 << "" << false;
    QTest::newRow("Wayland") << ""
                             << "wayland-0"
                             << ""
                             << "wayland-1" << false;
    QTest::newRow("Wayland and X") << ""
                                   << "wayland-0"
                                   << ":0"
                                   << "" << false;
}

void TestSingleInstance::KeysDisplays()
{
    QFETCH(QString, xA);
    QFETCH(QString, waylandA);
    QFETCH(QString, xB);
    QFETCH(QString, waylandB);
    QFETCH(bool, bSame);
    const QString a = CSingleInstance::DisplayKey(xA, waylandA);
    QVERIFY(!a.isEmpty());
    QCOMPARE(a == CSingleInstance::DisplayKey(xB, waylandB), bSame);
}

void TestSingleInstance::HandsOver_data()
{
    QTest::addColumn<bool>("bBus");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QByteArray>("request");
    // "@" is the client's current folder.
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("bus, relative")
        << true << ":3" << QByteArray("sub/../my.ini") << QByteArray("@/my.ini");
    QTest::newRow("bus, plain") << true << ":3.0" << QByteArray() << QByteArray();
    QTest::newRow("bus, bytes") << true << "unix:3" << QByteArray("/m\xff\nx/./a.ini")
                                << QByteArray("/m\xff\nx/a.ini");
    QTest::newRow("socket, relative")
        << false << "unix:3" << QByteArray("./sub/my.ini") << QByteArray("@/sub/my.ini");
    QTest::newRow("socket, plain") << false << ":3" << QByteArray() << QByteArray();
    QTest::newRow("socket, bytes")
        << false << ":3.0" << QByteArray("m\xff\nx.ini") << QByteArray("@/m\xff\nx.ini");
}

void TestSingleInstance::HandsOver()
{
    QFETCH(bool, bBus);
    QFETCH(QString, display);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expected);
    if (bBus)
        QVERIFY(StartBus());
    QProcess& primary = Start(QStringLiteral(":3"), {});
    QCOMPARE(NextLine(primary), bBus ? QByteArray("primary named") : QByteArray("primary"));
    // Over the bus, the request must not need the socket.
    if (bBus) {
        QCOMPARE(SocketFiles().size(), 1);
        QVERIFY(QFile::remove(SocketFiles().constFirst()));
    }
    QProcess& client = Start(display, request);
    QCOMPARE(NextLine(client), QByteArray("handed"));
    QVERIFY(client.waitForFinished(10000));
    QCOMPARE(client.exitCode(), 0);
    expected.replace('@', QFile::encodeName(QDir(m_pWork->path()).canonicalPath()));
    QCOMPARE(NextLine(primary), "open:" + expected.toHex());
}

void TestSingleInstance::KeepsDisplaysApart()
{
    QVERIFY(StartBus());
    QProcess& first = Start(QStringLiteral(":7"), {});
    QCOMPARE(NextLine(first), QByteArray("primary named"));
    // Another display on the same bus: a notifier of its own, which cannot have the name.
    QProcess& second = Start(QStringLiteral(":8"), QByteArray("b.ini"));
    QCOMPARE(NextLine(second), QByteArray("primary"));
    // Its display's next process finds it all the same.
    QProcess& third = Start(QStringLiteral(":8.0"), QByteArray("c.ini"));
    QCOMPARE(NextLine(third), QByteArray("handed"));
    const QByteArray work = QFile::encodeName(QDir(m_pWork->path()).canonicalPath());
    QCOMPARE(NextLine(second), "open:" + (work + "/c.ini").toHex());
    QVERIFY(first.readAllStandardOutput().isEmpty());
}

void TestSingleInstance::TakesOverAStaleSocket()
{
    QProcess& killed = Start(QStringLiteral(":4"), {});
    QCOMPARE(NextLine(killed), QByteArray("primary"));
    ::kill(pid_t(killed.processId()), SIGKILL);
    QVERIFY(killed.waitForFinished(10000));
    QCOMPARE(SocketFiles().size(), 1);
    QProcess& next = Start(QStringLiteral(":4"), {});
    QCOMPARE(NextLine(next), QByteArray("primary"));
    QProcess& client = Start(QStringLiteral(":4"), QByteArray("/x.ini"));
    QCOMPARE(NextLine(client), QByteArray("handed"));
    QCOMPARE(NextLine(next), "open:" + QByteArray("/x.ini").toHex());
}

void TestSingleInstance::OneWinsARace_data()
{
    QTest::addColumn<bool>("bBus");
    QTest::newRow("bus") << true;
    QTest::newRow("socket") << false;
}

void TestSingleInstance::OneWinsARace()
{
    QFETCH(bool, bBus);
    if (bBus)
        QVERIFY(StartBus());
    QProcess& a = Start(QStringLiteral(":5"), QByteArray("/a.ini"));
    QProcess& b = Start(QStringLiteral(":5"), QByteArray("/b.ini"));
    const QByteArray lineA = NextLine(a);
    const QByteArray lineB = NextLine(b);
    const QByteArray primary = bBus ? "primary named" : "primary";
    QVERIFY2((lineA == primary && lineB == "handed") || (lineA == "handed" && lineB == primary),
             (lineA + " / " + lineB).constData());
    QProcess& winner = lineA == primary ? a : b;
    const QByteArray handed = lineA == primary ? "/b.ini" : "/a.ini";
    QCOMPARE(NextLine(winner), "open:" + handed.toHex());
}

void TestSingleInstance::GivesUpOnAStoppedNotifier_data()
{
    QTest::addColumn<bool>("bBus");
    QTest::newRow("bus") << true;
    QTest::newRow("socket") << false;
}

void TestSingleInstance::GivesUpOnAStoppedNotifier()
{
    QFETCH(bool, bBus);
    if (bBus)
        QVERIFY(StartBus());
    QProcess& stopped = Start(QStringLiteral(":6"), {});
    QVERIFY(NextLine(stopped).startsWith("primary"));
    ::kill(pid_t(stopped.processId()), SIGSTOP);
    QElapsedTimer clock;
    clock.start();
    QProcess& client = Start(QStringLiteral(":6"), {});
    QVERIFY(client.waitForFinished(10000));
    // Bounded: without a time-out of its own the client waits for the bus's 25 s, or forever.
    QVERIFY2(clock.elapsed() < 3000, QByteArray::number(clock.elapsed()).constData());
    QCOMPARE(client.exitCode(), 1);
    QVERIFY(NextLine(client).startsWith("failed pelmora: "));
    ::kill(pid_t(stopped.processId()), SIGCONT);
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--instance") == 0)
        return RunInstance(argc, argv);
    QCoreApplication application(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_single_instance.moc"
