// pelmora --check --all as a user runs it: the real binary, the user's mailboxes in a real
// configuration folder, each checked against a real Dovecot (and a scripted peer for a
// connection that breaks).
#include "tests/support/DovecotServer.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <system_error>

using namespace TestSupport;

namespace {

struct CRun
{
    int m_nExit = -1;
    QByteArray m_out;
    QByteArray m_err;
};

// A settings file whose name may hold any byte, as a user's file name can.
bool WriteRawFile(const QByteArray& path, const QByteArray& content)
{
    std::FILE* file = std::fopen(path.constData(), "wb");
    if (!file)
        return false;
    const bool bWritten =
        std::fwrite(content.constData(), 1, size_t(content.size()), file) == size_t(content.size());
    return std::fclose(file) == 0 && bWritten;
}

} // namespace

class TestCheckAll : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void ChecksEveryMailbox_data();
    void ChecksEveryMailbox();
    void RemembersEachMailbox();

private:
    // A fresh configuration home for the next run, with the default settings file (beside the
    // program) and each mailbox file: FILE=KIND, where FILE "default" is the default file and
    // KIND is a Dovecot user ("home", "work"), "wrong" (work's mailbox, a wrong password),
    // "closed" (no server listens) or "broken" (the scripted peer).
    bool MakeMailboxes(const QList<QByteArray>& mailboxes, quint16 nBrokenPort);
    CRun RunPelmora(const QStringList& arguments);

    CDovecotServer m_server;
    QTemporaryDir m_dir;
    QString m_strProgram; // a copy of pelmora: the default settings file is beside it
    QString m_strHome;    // the configuration and state homes of the run
    int m_nRuns = 0;
};

void TestCheckAll::initTestCase()
{
    QString error;
    QVERIFY2(m_server.Start(error), qPrintable(error));
    QVERIFY(m_server.AddUser("home", "secret"));
    QVERIFY(m_server.AddUser("work", "secret"));
    const QByteArray plain = ReadFile(DataPath("pop3/plain.eml"));
    QVERIFY(m_server.AddMessage("home", plain));
    QVERIFY(m_server.AddMessage("home", plain));
    QVERIFY(m_server.AddMessage("work", plain));
    QVERIFY(QDir().mkpath(m_dir.filePath("bin")));
    m_strProgram = m_dir.filePath("bin/pelmora");
    QVERIFY(QFile::copy(QStringLiteral(PELMORA_BINARY), m_strProgram));
}

void TestCheckAll::cleanupTestCase()
{
    m_server.Stop();
    // Qt cannot name a file whose name is no UTF-8 in order to remove it.
    std::error_code error;
    std::filesystem::remove_all(QFile::encodeName(m_dir.path()).toStdString(), error);
}

bool TestCheckAll::MakeMailboxes(const QList<QByteArray>& mailboxes, quint16 nBrokenPort)
{
    m_strHome = m_dir.filePath(QStringLiteral("run%1").arg(++m_nRuns));
    const QByteArray folder = QFile::encodeName(m_strHome + "/config/pelmora/mailboxes/");
    const QString defaultFile = m_dir.filePath("bin/Pelmora.ini");
    QFile::remove(defaultFile);
    if (!QDir().mkpath(QFile::decodeName(folder)))
        return false;
    for (const QByteArray& mailbox : mailboxes) {
        const QByteArray file = mailbox.left(mailbox.lastIndexOf('='));
        const QByteArray kind = mailbox.mid(mailbox.lastIndexOf('=') + 1);
        const bool bWrong = kind == "wrong";
        quint16 nPort = m_server.Port();
        if (kind == "closed")
            nPort = 1;
        else if (kind == "broken")
            nPort = nBrokenPort;
        QByteArray ini = "[POP3]\npop3 server=127.0.0.1\nport number=" + QByteArray::number(nPort) +
                         "\nuser name=" + (bWrong || kind == "broken" ? "work" : kind) +
                         "\npassword=" + (bWrong ? "not the password" : "secret") + "\n";
        if (kind == "broken")
            ini += "[OTHER]\npet check=1\n";
        const QByteArray path = file == "default" ? QFile::encodeName(defaultFile) : folder + file;
        if (!WriteRawFile(path, ini))
            return false;
    }
    return true;
}

CRun TestCheckAll::RunPelmora(const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", m_strHome + "/config");
    environment.insert("XDG_STATE_HOME", m_strHome + "/state");
    environment.insert("LC_ALL", "C");
    environment.remove("LANGUAGE");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(m_strProgram, arguments);
    CRun run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        run.m_err = "did not finish";
        return run;
    }
    run.m_nExit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.m_out = process.readAllStandardOutput();
    run.m_err = process.readAllStandardError();
    return run;
}

void TestCheckAll::ChecksEveryMailbox_data()
{
    QTest::addColumn<QList<QByteArray>>("mailboxes");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exit");
    const QList<QByteArray> threeWithWrong{"work.ini=work", "default=home", "old.ini=wrong"};
    const QList<QByteArray> threeWithClosed{"work.ini=work", "default=home", "old.ini=closed"};
    const QByteArray wrong = "old: -ERR [AUTH] Authentication failed.\n";
    const QByteArray closed = "old: POP3 server name is incorrect.\n";
    QTest::newRow("text, a wrong password")
        << threeWithWrong << QStringList{} << QByteArray("Pelmora: 2 messages\nwork: 1 message\n")
        << wrong << 1;
    QTest::newRow("JSON, a wrong password")
        << threeWithWrong << QStringList{"--json"}
        << QByteArray("{\"mailbox\":\"Pelmora\",\"messages\":2,\"new\":2,\"state\":\"mail\","
                      "\"text\":\"2 messages\"}\n"
                      "{\"mailbox\":\"work\",\"messages\":1,\"new\":1,\"state\":\"mail\","
                      "\"text\":\"1 message\"}\n")
        << wrong << 1;
    QTest::newRow("text, no server listens")
        << threeWithClosed << QStringList{} << QByteArray("Pelmora: 2 messages\nwork: 1 message\n")
        << closed << 1;
    QTest::newRow("JSON, no server listens")
        << threeWithClosed << QStringList{"--json"}
        << QByteArray("{\"mailbox\":\"Pelmora\",\"messages\":2,\"new\":2,\"state\":\"mail\","
                      "\"text\":\"2 messages\"}\n"
                      "{\"mailbox\":\"work\",\"messages\":1,\"new\":1,\"state\":\"mail\","
                      "\"text\":\"1 message\"}\n")
        << closed << 1;
    QTest::newRow("no mailbox files: the default file alone")
        << QList<QByteArray>{"default=home"} << QStringList{} << QByteArray("Pelmora: 2 messages\n")
        << QByteArray() << 0;
    QTest::newRow("the default file counts before it exists")
        << QList<QByteArray>{"work.ini=work"} << QStringList{} << QByteArray("work: 1 message\n")
        << QByteArray("Pelmora: POP3 server name is incorrect.\n") << 1;
    QTest::newRow("a broken connection outranks a failed check")
        << QList<QByteArray>{"default=home", "cut.ini=broken", "old.ini=wrong"} << QStringList{}
        << QByteArray("Pelmora: 2 messages\n")
        << "cut: The connection to 127.0.0.1 port %PORT% closed in the middle of a message.\n" +
               wrong
        << 2;
    // File names are outside text: shown with the escapes of a server's reply, and as JSON
    // that stays valid (a byte that is no UTF-8 becomes U+FFFD).
    const QList<QByteArray> oddNames{"default=home", "\x1b]0;x\x07.ini=work",
                                     "\xff\xc3\xa9.ini=home", "\xc2\x9b.ini=closed"};
    const QByteArray oddClosed = "\\xc2\\x9b: POP3 server name is incorrect.\n";
    QTest::newRow("odd names, text")
        << oddNames << QStringList{}
        << QByteArray("\\x1b]0;x\\x07: 1 message\nPelmora: 2 messages\n\\xff\xc3\xa9: 2 messages\n")
        << oddClosed << 1;
    QTest::newRow("odd names, JSON")
        << oddNames << QStringList{"--json"}
        << QByteArray("{\"mailbox\":\"\\u001b]0;x\\u0007\",\"messages\":1,\"new\":1,\"state\":"
                      "\"mail\",\"text\":\"1 message\"}\n"
                      "{\"mailbox\":\"Pelmora\",\"messages\":2,\"new\":2,\"state\":\"mail\","
                      "\"text\":\"2 messages\"}\n"
                      "{\"mailbox\":\"\\ufffd\xc3\xa9\",\"messages\":2,\"new\":2,\"state\":"
                      "\"mail\",\"text\":\"2 messages\"}\n")
        << oddClosed << 1;
}

void TestCheckAll::ChecksEveryMailbox()
{
    QFETCH(QList<QByteArray>, mailboxes);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, exit);
    CScriptedPeer peer;
    QString error;
    QVERIFY2(peer.LoadTranscript(DataPath("pop3/scan_closed.txt"), error), qPrintable(error));
    const bool bBroken = mailboxes.contains("cut.ini=broken");
    if (bBroken)
        QVERIFY(peer.Start());
    QVERIFY(MakeMailboxes(mailboxes, peer.Port()));
    err.replace("%PORT%", QByteArray::number(peer.Port()));
    const CRun run = RunPelmora(QStringList{"--check", "--all"} + arguments);
    if (bBroken)
        QVERIFY(peer.Finish());
    QCOMPARE(run.m_out, out);
    QCOMPARE(run.m_err, err);
    QCOMPARE(run.m_nExit, exit);
}

// --remember records what each mailbox's check saw, in the memory a check of that file alone
// reads; without it nothing is recorded.
void TestCheckAll::RemembersEachMailbox()
{
    QVERIFY(MakeMailboxes({"default=home", "work.ini=work"}, 0));
    const QByteArray unseen =
        "{\"mailbox\":\"Pelmora\",\"messages\":2,\"new\":2,\"state\":\"mail\","
        "\"text\":\"2 messages\"}\n"
        "{\"mailbox\":\"work\",\"messages\":1,\"new\":1,\"state\":\"mail\","
        "\"text\":\"1 message\"}\n";
    QCOMPARE(RunPelmora({"--check", "--all", "--json"}).m_out, unseen);
    QCOMPARE(RunPelmora({"--check", "--all", "--json", "--remember"}).m_out, unseen);
    QByteArray seen = unseen;
    seen.replace("\"new\":2", "\"new\":0").replace("\"new\":1", "\"new\":0");
    QCOMPARE(RunPelmora({"--check", "--all", "--json"}).m_out, seen);
    const QString work = m_strHome + "/config/pelmora/mailboxes/work.ini";
    QCOMPARE(RunPelmora({"--check", "--json", "--config", work}).m_out,
             QByteArray("{\"messages\":1,\"new\":0,\"state\":\"mail\",\"text\":\"1 message\"}\n"));
}

QTEST_GUILESS_MAIN(TestCheckAll)
#include "test_check_all.moc"
