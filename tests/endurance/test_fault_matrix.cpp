// The fault matrix: the real binary against servers that misbehave in every way we know of, and
// against settings files it cannot write. Every row must end in a clear message, in bounded
// time, with the settings file as it was. The rows that wait out the 60-second idle time-out
// run side by side with the others, so the whole matrix takes about a minute.
#include "core/SecretStore.h"
#include "settings/Settings.h"
#include "tests/endurance/FaultRows.h"
#include "tests/mail/TestCertificates.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// A running --check row.
struct CCheckRun
{
    CCheckRow m_row;
    std::unique_ptr<CScriptedPeer> m_pPeer;
    std::unique_ptr<QProcess> m_pProcess;
    QString m_strSettings;
    QByteArray m_settingsBefore;
    QByteArray m_strPeerName;
    QElapsedTimer m_clock;
    qint64 m_nFinishedMs = -1;
    QString m_strPeakFile; // where GNU time writes the most resident memory the row took
};

// The most resident memory (KiB) GNU time wrote for a process, on its last line (a line
// before it tells a status other than 0); 0 when it wrote nothing.
qint64 PeakResidentKiB(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().split('\n').constLast().toLongLong();
}


quint16 RefusedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// A path that refuses writes, even to root: chmod for a normal user; as root, who ignores
// modes, the immutable attribute (chattr +i). Undone when the lock goes out of scope.
class CWriteLock
{
public:
    CWriteLock(QString path, bool bFolder) : m_strPath(std::move(path)), m_bFolder(bFolder)
    {
        if (::geteuid() != 0) {
            m_bChmod = ::chmod(qPrintable(m_strPath), bFolder ? 0555 : 0444) == 0;
        } else {
            m_bChattr = QProcess::execute(QStringLiteral("chattr"), {"+i", m_strPath}) == 0;
        }
    }
    ~CWriteLock()
    {
        if (m_bChmod)
            (void)::chmod(qPrintable(m_strPath), m_bFolder ? 0755 : 0644);
        if (m_bChattr)
            QProcess::execute(QStringLiteral("chattr"), {"-i", m_strPath});
    }
    CWriteLock(const CWriteLock&) = delete;
    CWriteLock& operator=(const CWriteLock&) = delete;

    // Whether a write really is refused here.
    [[nodiscard]] bool Holds() const
    {
        const QString probe = m_bFolder ? m_strPath + QStringLiteral("/probe") : m_strPath;
        const int descriptor =
            ::open(qPrintable(probe), m_bFolder ? O_WRONLY | O_CREAT | O_EXCL : O_WRONLY, 0600);
        if (descriptor < 0)
            return true;
        ::close(descriptor);
        if (m_bFolder)
            ::unlink(qPrintable(probe));
        return false;
    }

private:
    QString m_strPath;
    bool m_bFolder;
    bool m_bChmod = false;
    bool m_bChattr = false;
};

QStringList Listing(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                  QDir::System, QDir::Name);
}

}  // namespace

class TestFaultMatrix : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void CheckEndsClearlyInTime_data();
    void CheckEndsClearlyInTime();
    void NotifierEndsCleanlyWhenItCannotSave_data();
    void NotifierEndsCleanlyWhenItCannotSave();
    void NotifierEndsCleanlyWhenTerminatedDuringACheck();

private:
    [[nodiscard]] QString SettingsFor(const QString& name, const QByteArray& server, quint16 port,
                                      bool bPetCheck, bool bCanonical, bool bImap = false,
                                      bool bTls = false);

    QTemporaryDir m_dir;
    CTestCertificates m_certificates;
    std::vector<std::unique_ptr<CCheckRun>> m_runs;
};

QString TestFaultMatrix::SettingsFor(const QString& name, const QByteArray& server, quint16 port,
                                     bool bPetCheck, bool bCanonical, bool bImap, bool bTls)
{
    const QString path = m_dir.filePath(name + QStringLiteral("/Pelmora.ini"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    CKeychainSecretStore store;
    if (bCanonical) {
        // As the notifier itself writes it, so that its save at the end changes no byte.
        CSettings settings;
        settings.m_strServer = Std(server);
        settings.m_nPort = port;
        settings.m_strUserName = "fault";
        settings.m_strPassword = "secret";
        settings.m_nUpdateMinutes = 999;
        settings.m_bPetCheck = bPetCheck ? 1 : 0;
        if (SaveSettings(settings, Std(path), store) != PasswordStorage::Secure)
            qWarning("the password could not be stored");
        return path;
    }
    WriteFile(path, "; written by hand\n[POP3]\npop3 server=" + server +
                        "\nport number=" + QByteArray::number(port) +
                        "\nuser name=fault\npassword=secret\n"
                        "update=999\n" +
                        (bImap ? "protocol=imap\n" : "") + (bTls ? "security=tls\n" : "") +
                        "[OTHER]\npet check=" + (bPetCheck ? "1" : "0") + "\n");
    return path;
}

void TestFaultMatrix::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_certificates.Make(error), qPrintable(error));
    // Every --check row starts now; the rows below only wait for their own.
    int index = 0;
    for (const CCheckRow& row : CheckRows() + LimitRows()) {
        auto run = std::make_unique<CCheckRun>();
        run->m_row = row;
        QByteArray server = "127.0.0.1";
        quint16 port = 0;
        if (row.m_target == Target::Peer) {
            run->m_pPeer = std::make_unique<CScriptedPeer>();
            run->m_pPeer->SetStepTimeout(kPeerStepMs);
            if (row.m_bTls)
                run->m_pPeer->SetCertificate(m_certificates.Chain(QStringLiteral("server")),
                                             m_certificates.Key(QStringLiteral("server")));
            row.m_script(*run->m_pPeer);
            QVERIFY(run->m_pPeer->Start());
            port = run->m_pPeer->Port();
        } else if (row.m_target == Target::RefusedPort) {
            port = RefusedPort();
            QVERIFY(port != 0);
        } else {
            server = "nonexistent.invalid";
            port = 110;
        }
        run->m_strPeerName = server + " port " + QByteArray::number(port);
        run->m_strSettings = SettingsFor(QStringLiteral("check%1").arg(++index), server, port,
                                         row.m_bPetCheck, false, row.m_bImap, row.m_bTls);
        run->m_settingsBefore = ReadFile(run->m_strSettings);
        run->m_pProcess = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (row.m_bTls)
            environment.insert(QStringLiteral("SSL_CERT_FILE"),
                               m_certificates.CertificateFile(QStringLiteral("ca")));
        // What --remember keeps goes beside the row's settings.
        environment.insert(QStringLiteral("XDG_STATE_HOME"),
                           QFileInfo(run->m_strSettings).absolutePath() + QStringLiteral("/state"));
        run->m_pProcess->setProcessEnvironment(environment);
        CCheckRun* pRun = run.get();
        connect(run->m_pProcess.get(), &QProcess::finished, this,
                [pRun] { pRun->m_nFinishedMs = pRun->m_clock.elapsed(); });
        run->m_clock.start();
        QStringList arguments{"--check", "--config", run->m_strSettings};
        if (row.m_bRemember)
            arguments << QStringLiteral("--remember");
        if (row.m_nMaxMiB > 0) {
            // The peak resident memory (the kernel's own count, VmHWM at the end) of the
            // process itself, through GNU time, which passes the status and streams on.
            run->m_strPeakFile = QFileInfo(run->m_strSettings).absolutePath() + "/peak";
            arguments.prepend(QStringLiteral(PELMORA_BINARY));
            arguments = QStringList{"-f", "%M", "-o", run->m_strPeakFile} + arguments;
            run->m_pProcess->start(QStringLiteral("/usr/bin/time"), arguments);
        } else {
            run->m_pProcess->start(QStringLiteral(PELMORA_BINARY), arguments);
        }
        m_runs.push_back(std::move(run));
    }
    // All of them side by side; each notes the moment it ended.
    QDeadlineTimer deadline(kPeerStepMs);
    const auto running = [this] {
        return std::any_of(m_runs.begin(), m_runs.end(), [](const auto& run) {
            return run->m_pProcess->state() != QProcess::NotRunning;
        });
    };
    while (running() && !deadline.hasExpired())
        QTest::qWait(20);
}

void TestFaultMatrix::cleanupTestCase()
{
    for (const auto& run : m_runs) {
        if (run->m_pProcess->state() != QProcess::NotRunning) {
            run->m_pProcess->kill();
            run->m_pProcess->waitForFinished();
        }
        if (run->m_pPeer)
            (void)run->m_pPeer->Finish(kPeerStepMs + 10000);
    }
}

void TestFaultMatrix::CheckEndsClearlyInTime_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(m_runs.size()); ++i)
        QTest::newRow(m_runs[std::size_t(i)]->m_row.m_szName) << i;
}

void TestFaultMatrix::CheckEndsClearlyInTime()
{
    QFETCH(int, index);
    CCheckRun& run = *m_runs[std::size_t(index)];
    const CCheckRow& row = run.m_row;
    QProcess& process = *run.m_pProcess;
    const bool bFinished = process.state() == QProcess::NotRunning && run.m_nFinishedMs >= 0;
    const qint64 seconds = (run.m_nFinishedMs + 500) / 1000;
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    const qint64 peakKiB = run.m_strPeakFile.isEmpty() ? 0 : PeakResidentKiB(run.m_strPeakFile);
    qInfo("| %s | exit %d: %s | %lld s | %.1f MiB |", row.m_szName, process.exitCode(),
          (err.isEmpty() ? out : err).trimmed().left(120).constData(), seconds,
          double(peakKiB) / 1024.0);
    QVERIFY2(bFinished, "did not end");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), row.m_nExit);
    QCOMPARE(out, row.m_out);
    if (row.m_nExit != 0 && row.m_err.isEmpty()) {
        QVERIFY(err.size() > 1 && err.endsWith('\n') && err.count('\n') == 1);
        for (const char byte : err.chopped(1))
            QVERIFY2(uchar(byte) >= 0x20 && uchar(byte) != 0x7F, err.constData());
    } else {
        QByteArray expected = row.m_err;
        expected.replace("{peer}", run.m_strPeerName);
        QCOMPARE(err, expected.isEmpty() ? QByteArray() : expected + "\n");
    }
    QVERIFY2(seconds >= row.m_nMinSeconds && seconds <= row.m_nMaxSeconds,
             qPrintable(QStringLiteral("%1 s").arg(seconds)));
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer's shadow memory and quarantine say nothing of the program's own.)
    if (row.m_nMaxMiB > 0)
        QVERIFY2(peakKiB > 0 && peakKiB <= qint64(row.m_nMaxMiB) * 1024,
                 qPrintable(QStringLiteral("%1 KiB at most").arg(peakKiB)));
#endif
    QCOMPARE(ReadFile(run.m_strSettings), run.m_settingsBefore);
    if (run.m_pPeer) {
        QVERIFY(run.m_pPeer->Finish(kPeerStepMs + 10000));
        // The client must have closed its side too, not left it to the peer's time-out.
        QVERIFY(run.m_pPeer->ClientClosed() || row.m_nExit != 0);
    }
}

void TestFaultMatrix::NotifierEndsCleanlyWhenItCannotSave_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("unwritable settings folder") << "folder";
    QTest::newRow("settings file is a folder") << "directory";
    QTest::newRow("read-only settings file") << "file";
}

// The notifier checks, is told to end, and saves on its way out; the save is refused, the file
// stays as it was and the notifier still ends with status 0.
void TestFaultMatrix::NotifierEndsCleanlyWhenItCannotSave()
{
    QFETCH(QString, kind);
    if (!qEnvironmentVariableIsSet("PELMORA_TEST_DESKTOP"))
        QSKIP("needs the desktop of tests/with-desktop");
    const bool bDirectory = kind == QLatin1String("directory");
    CScriptedPeer peer;
    LogInAndStat(peer, "+OK 0 0");
    peer.ExpectLine("QUIT");
    QVERIFY(bDirectory || peer.Start());
    const QString path = SettingsFor(QStringLiteral("gui-") + kind, "127.0.0.1", peer.Port(),
                                     false, false);
    const QString folder = QFileInfo(path).absolutePath();
    std::unique_ptr<CWriteLock> lock;
    if (bDirectory) {
        // A folder where the file should be, with a file of its own inside.
        QVERIFY(QFile::remove(path));
        QVERIFY(WriteFile(path + QStringLiteral("/keep"), "kept\n"));
    } else {
        lock = std::make_unique<CWriteLock>(kind == QLatin1String("folder") ? folder : path,
                                            kind == QLatin1String("folder"));
        if (!lock->Holds())
            QSKIP("no way to refuse writes here (neither modes nor chattr +i)");
    }
    const QStringList listingBefore = Listing(folder);
    const QByteArray before = ReadFile(path);
    const QByteArray keptBefore = ReadFile(path + QStringLiteral("/keep"));

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(PELMORA_BINARY), {"--config", path});
    QVERIFY(process.waitForStarted());
    if (bDirectory)
        QTest::qWait(3000);  // no server to ask: the settings sheet opens for one
    else
        QVERIFY2(peer.Finish(30000) && peer.ClientClosed(), "the check did not run to its end");
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(30000));
    qInfo("| %s | exit %d, %lld ms after SIGTERM |", qPrintable(kind), process.exitCode(),
          clock.elapsed());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(ReadFile(path), before);
    QCOMPARE(ReadFile(path + QStringLiteral("/keep")), keptBefore);
    QCOMPARE(Listing(folder), listingBefore);
}

// SIGTERM while the server takes its time with STAT: the check ends at its next wait, without
// waiting for the answer (no QUIT follows STAT), and the notifier ends with status 0 and its
// settings as they were.
void TestFaultMatrix::NotifierEndsCleanlyWhenTerminatedDuringACheck()
{
    if (!qEnvironmentVariableIsSet("PELMORA_TEST_DESKTOP"))
        QSKIP("needs the desktop of tests/with-desktop");
    CScriptedPeer peer;
    peer.SetStepTimeout(90000);
    LogIn(peer);
    peer.ExpectLine("STAT").StaySilent();
    QVERIFY(peer.Start());
    const QString path = SettingsFor(QStringLiteral("gui-term"), "127.0.0.1", peer.Port(), false,
                                     true);
    const QByteArray before = ReadFile(path);

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(PELMORA_BINARY), {"--config", path});
    QVERIFY(process.waitForStarted());
    const qsizetype loggedIn = QByteArray("USER fault\r\nPASS secret\r\nSTAT\r\n").size();
    QTRY_VERIFY_WITH_TIMEOUT(peer.ReceivedSoFar() >= loggedIn, 60000);
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(process.processId()), SIGTERM);
    // Waiting for the answer would last the idle time (60 s).
    QVERIFY(process.waitForFinished(30000));
    qInfo("| SIGTERM during a check | exit %d, %lld ms after SIGTERM |", process.exitCode(),
          clock.elapsed());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(peer.Finish(10000));
    QVERIFY(peer.ClientClosed());
    QVERIFY2(peer.Received().endsWith("STAT\r\n"), peer.Received().constData());
    QCOMPARE(ReadFile(path), before);
}

QTEST_GUILESS_MAIN(TestFaultMatrix)
#include "test_fault_matrix.moc"
