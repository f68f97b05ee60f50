// pelmora --check as a user runs it: the real binary against a real Dovecot (and a scripted
// peer for a connection that breaks), with the password in the session's real keyring.
#include "core/SecretStore.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace TestSupport;

namespace {

struct CRun
{
    int m_nExit = -1;
    QByteArray m_out;
    QByteArray m_err;
};

CRun RunPelmora(const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PELMORA_BINARY), arguments);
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

}  // namespace

class TestCheckCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void ReportsTheMailbox_data();
    void ReportsTheMailbox();
    void ReportsFailures_data();
    void ReportsFailures();
    void BrokenConnectionIsStatusTwo();
    void CountsNewMail();
    void ConnectsPastDeadAddresses_data();
    void ConnectsPastDeadAddresses();
    void CommandLineBasics_data();
    void CommandLineBasics();
    void SignsInWithATokenCommand();

private:
    QString WriteSettings(const QByteArray& user, const QByteArray& extra, bool storePassword,
                          const QByteArray& password = "secret");

    CDovecotServer m_server;
    QTemporaryDir m_dir;
    int m_nFiles = 0;
};

void TestCheckCommand::initTestCase()
{
    QString error;
    m_server.EnableOAuth({"oauthbearer", "xoauth2"});
    QVERIFY2(m_server.Start(error), qPrintable(error));
    QVERIFY(m_server.AddUser("empty", "secret"));
    QVERIFY(m_server.AddUser("one", "secret"));
    QVERIFY(m_server.AddUser("twelve", "secret"));
    QVERIFY(m_server.AddUser("pet", "secret"));
    const QByteArray plain = ReadFile(DataPath("pop3/plain.eml"));
    QVERIFY(m_server.AddMessage("one", plain));
    for (int i = 0; i < 12; ++i)
        QVERIFY(m_server.AddMessage("twelve", plain));
    QVERIFY(m_server.AddMessage("pet", plain));
    QVERIFY(m_server.AddMessage("pet", ReadFile(DataPath("pop3/postpet.eml"))));
    QVERIFY(m_server.AddMessage("pet", ReadFile(DataPath("pop3/postpet_capitals.eml"))));
}

void TestCheckCommand::cleanupTestCase()
{
    m_server.Stop();
}

QString TestCheckCommand::WriteSettings(const QByteArray& user, const QByteArray& extra,
                                        bool storePassword, const QByteArray& password)
{
    const QString path = m_dir.filePath(QStringLiteral("check%1/Pelmora.ini").arg(++m_nFiles));
    QByteArray ini = "[POP3]\npop3 server=127.0.0.1\nport number=" +
                     QByteArray::number(m_server.Port()) + "\nuser name=" + user + "\n";
    if (!storePassword)
        ini += "password=" + password + "\n";
    WriteFile(path, ini + extra);
    if (storePassword) {
        CKeychainSecretStore store;
        if (store.Write(Std(QFileInfo(path).absoluteFilePath()), Std(password)) != SecretWrite::Stored)
            qWarning("could not store the password");
    }
    return path;
}

void TestCheckCommand::ReportsTheMailbox_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("storePassword");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("state");
    QTest::newRow("empty mailbox") << QByteArray("empty") << QByteArray() << true
                                   << QByteArray("0 message") << "normal";
    QTest::newRow("one, password from the file") << QByteArray("one") << QByteArray() << false
                                                 << QByteArray("1 message") << "mail";
    QTest::newRow("twelve") << QByteArray("twelve") << QByteArray() << true
                            << QByteArray("12 messages") << "mail";
    QTest::newRow("PostPet mail, scan on")
        << QByteArray("pet") << QByteArray("[OTHER]\npet check=1\n") << true
        << QByteArray("3 messages") << "pet";
    QTest::newRow("PostPet mail, scan off")
        << QByteArray("pet") << QByteArray() << true << QByteArray("3 messages") << "mail";
    QTest::newRow("PostPet colour equal to the mail colour")
        << QByteArray("pet")
        << QByteArray("[OTHER]\npet check=1\n[COLOR]\npet color R=128\npet color G=128\n") << true
        << QByteArray("3 messages") << "pet";
}

void TestCheckCommand::ReportsTheMailbox()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, extra);
    QFETCH(bool, storePassword);
    QFETCH(QByteArray, text);
    QFETCH(QString, state);
    const QString path = WriteSettings(user, extra, storePassword);
    const QByteArray before = ReadFile(path);

    const CRun plain = RunPelmora({"--config", path, "--check"});
    QCOMPARE(plain.m_err, QByteArray());
    QCOMPARE(plain.m_nExit, 0);
    QCOMPARE(plain.m_out, text + "\n");

    const CRun json = RunPelmora({"--check", "--json", "--config=" + path});
    QCOMPARE(json.m_nExit, 0);
    QVERIFY(json.m_out.endsWith("\n") && json.m_out.count('\n') == 1);
    const QJsonObject object = QJsonDocument::fromJson(json.m_out).object();
    QCOMPARE(object.value("messages").toInt(), text.split(' ').first().toInt());
    QCOMPARE(object.value("text").toString(), QString::fromUtf8(text));
    QCOMPARE(object.value("state").toString(), state);

    QCOMPARE(ReadFile(path), before);  // --check never writes the settings
}

void TestCheckCommand::ReportsFailures_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("wrong password") << QByteArray("wrong")
                                    << QByteArray("-ERR [AUTH] Authentication failed.");
    QTest::newRow("nothing listens") << QByteArray("[POP3]\npop3 server=127.0.0.1\nport number=1\n")
                                     << QByteArray("POP3 server name is incorrect.");
    QTest::newRow("no such host")
        << QByteArray("[POP3]\npop3 server=no-such-host.invalid\n")
        << QByteArray("POP3 server name is incorrect.");
    QTest::newRow("no settings at all") << QByteArray("")
                                        << QByteArray("POP3 server name is incorrect.");
    // A scripted server's greeting, refused: what reaches the terminal. "peer:" rows send the
    // rest as the greeting line (nothing: hang up at once).
    QTest::newRow("server hangs up at once")
        << QByteArray("peer:")
        << QByteArray("POP3 server 127.0.0.1 closed the connection without answering.");
    QTest::newRow("C1 controls as raw bytes (CSI, OSC, ST)")
        << QByteArray("peer:-ERR \x9b" "31m\x9d" "0;x\x9c")
        << QByteArray("-ERR \\x9b31m\\x9d0;x\\x9c");
    QTest::newRow("C1 controls in UTF-8")
        << QByteArray("peer:-ERR \xc2\x9b" "2J\xc2\x9d" "0;x\xc2\x9c\xc2\x80")
        << QByteArray("-ERR \\xc2\\x9b2J\\xc2\\x9d0;x\\xc2\\x9c\\xc2\\x80");
    QTest::newRow("C0 controls and DEL")
        << QByteArray("peer:-ERR \x1b[2J\x07\x7f")
        << QByteArray("-ERR \\x1b[2J\\x07\\x7f");
    QTest::newRow("bytes that are no UTF-8")
        << QByteArray("peer:-ERR \xff \xc0\xaf \xed\xa0\x80 \xe6\xba")
        << QByteArray("-ERR \\xff \\xc0\\xaf \\xed\\xa0\\x80 \\xe6\\xba");
    QTest::newRow("UTF-8 text stays")
        << QByteArray("peer:-ERR \xc3\x9c" "berlastet \xe6\xba\x80 \xc2\xa0\xf0\x9f\x93\xa8")
        << QByteArray("-ERR \xc3\x9c" "berlastet \xe6\xba\x80 \xc2\xa0\xf0\x9f\x93\xa8");
    QTest::newRow("settings file is a FIFO")
        << QByteArray("fifo")
        << QByteArray("Pelmora could not read its settings from %PATH%: it is a named pipe "
                      "(FIFO), not a regular file");
}

void TestCheckCommand::ReportsFailures()
{
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, message);
    QString path;
    CScriptedPeer peer;
    if (settings == "wrong") {
        path = WriteSettings("one", QByteArray(), true, "not the password");
    } else if (settings.startsWith("peer:")) {
        const QByteArray greeting = settings.mid(5);
        if (!greeting.isEmpty())
            peer.SendLine(greeting);
        peer.Close();
        QVERIFY(peer.Start());
        path = m_dir.filePath(QStringLiteral("fail%1/Pelmora.ini").arg(++m_nFiles));
        WriteFile(path, "[POP3]\npop3 server=127.0.0.1\nport number=" +
                            QByteArray::number(peer.Port()) + "\n");
    } else if (settings == "fifo") {
        path = m_dir.filePath(QStringLiteral("fail%1/Pelmora.ini").arg(++m_nFiles));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        message.replace("%PATH%", QFile::encodeName(path));
    } else {
        path = m_dir.filePath(QStringLiteral("fail%1/Pelmora.ini").arg(++m_nFiles));
        WriteFile(path, settings);
    }
    const CRun run = RunPelmora({"--check", "--config", path});
    if (settings.startsWith("peer:"))
        QVERIFY(peer.Finish());
    QCOMPARE(run.m_err, message + "\n");
    QCOMPARE(run.m_out, QByteArray());
    QCOMPARE(run.m_nExit, 1);
}

// A token command in place of a password: the count as always; a command that fails is a
// refused login (status 1), and says why on one line.
void TestCheckCommand::SignsInWithATokenCommand()
{
    const QString calls = m_dir.filePath("token-calls");
    const QByteArray minter = "\"" + QFile::encodeName(DataPath("oauth/token.py")) + "\" " +
                              CDovecotServer::OAuthKey() + " one valid \"" +
                              QFile::encodeName(calls) + "\"";
    const QString path = m_dir.filePath(QStringLiteral("token%1/Pelmora.ini").arg(++m_nFiles));
    const QByteArray account = "[POP3]\npop3 server=127.0.0.1\nport number=" +
                               QByteArray::number(m_server.Port()) + "\nuser name=one\n";
    // A value that starts and ends with a quote loses that pair when read, as every value of
    // the file does: a saved one is written inside one more pair, as here.
    WriteFile(path, account + "token command=\"" + minter + "\"\n");
    const CRun run = RunPelmora({"--check", "--config", path});
    QCOMPARE(run.m_err, QByteArray());
    QCOMPARE(run.m_out, QByteArray("1 message\n"));
    QCOMPARE(run.m_nExit, 0);
    const QByteArray token = ReadFile(calls).trimmed();
    QVERIFY(!token.isEmpty() && !ReadFile(path).contains(token));

    WriteFile(path, account + "token command=sh -c \"echo expired grant >&2; exit 3\"\n");
    const CRun failed = RunPelmora({"--check", "--json", "--config", path});
    QCOMPARE(failed.m_err, QByteArray("The token command \"sh -c \"echo expired grant >&2; exit "
                                      "3\"\" failed: it ended with status 3 (expired grant)\n"));
    QCOMPARE(failed.m_out, QByteArray());
    QCOMPARE(failed.m_nExit, 1);
}

void TestCheckCommand::BrokenConnectionIsStatusTwo()
{
    CScriptedPeer peer;
    QString error;
    QVERIFY2(peer.LoadTranscript(DataPath("pop3/scan_closed.txt"), error), qPrintable(error));
    QVERIFY(peer.Start());
    const QString path = m_dir.filePath("broken/Pelmora.ini");
    WriteFile(path, "[POP3]\npop3 server=127.0.0.1\nport number=" +
                        QByteArray::number(peer.Port()) +
                        "\nuser name=alice\npassword=secret\n[OTHER]\npet check=1\n");
    const CRun run = RunPelmora({"--check", "--json", "--config", path});
    QVERIFY(peer.Finish());
    QCOMPARE(run.m_nExit, 2);
    QCOMPARE(run.m_out, QByteArray());
    QVERIFY2(run.m_err.contains("closed in the middle of a message"), run.m_err.constData());
}

// "new" counts what no earlier check with the settings file saw; --check changes that memory
// only with --remember. A PostPet mail an earlier run found keeps the state in the next process,
// and clears once it is gone.
void TestCheckCommand::CountsNewMail()
{
    QVERIFY(m_server.AddUser("memo", "secret"));
    const QByteArray plain = ReadFile(DataPath("pop3/plain.eml"));
    QVERIFY(m_server.AddMessage("memo", plain));
    QVERIFY(m_server.AddMessage("memo", ReadFile(DataPath("pop3/postpet.eml"))));
    const QString path = WriteSettings("memo", "[OTHER]\npet check=1\n", false);
    const auto expect = [&](const QStringList& extra, int nMessages, int nNew, const char* state) {
        const CRun run = RunPelmora(QStringList{"--check", "--json", "--config", path} + extra);
        QCOMPARE(run.m_err, QByteArray());
        QCOMPARE(run.m_nExit, 0);
        // The new count beside the count, the other keys as before.
        const QByteArray start = "{\"messages\":" + QByteArray::number(nMessages) +
                                 ",\"new\":" + QByteArray::number(nNew) + ",\"state\":\"" + state +
                                 "\",\"text\":";
        QVERIFY2(run.m_out.startsWith(start), run.m_out.constData());
    };

    expect({}, 2, 2, "pet");
    expect({"--remember"}, 2, 2, "pet");
    expect({}, 2, 0, "pet");
    QVERIFY(m_server.AddMessage("memo", plain));
    expect({}, 3, 1, "pet");
    expect({}, 3, 1, "pet");
    expect({"--remember"}, 3, 1, "pet");
    expect({}, 3, 0, "pet");
    QVERIFY(m_server.RemoveMessage("memo", 1));
    expect({"--remember"}, 2, 0, "mail");
    expect({}, 2, 0, "mail");
}

void TestCheckCommand::ConnectsPastDeadAddresses_data()
{
    QTest::addColumn<QByteArray>("hosts"); // what the name resolves to, first the dead ones
    QTest::newRow("IPv6 address first, the server on IPv4 only")
        << QByteArray("::1 mail.pelmora.test\n127.0.0.1 mail.pelmora.test\n");
    QTest::newRow("another loopback address first")
        << QByteArray("127.0.0.2 mail.pelmora.test\n127.0.0.1 mail.pelmora.test\n");
}

// A host name whose first addresses have no server behind them: the real resolver (through
// nss_wrapper's hosts file) gives them in this order, each is tried in turn, and the check
// reaches Dovecot on the last.
void TestCheckCommand::ConnectsPastDeadAddresses()
{
    QFETCH(QByteArray, hosts);
    const QString hostsFile = m_dir.filePath(QStringLiteral("hosts%1").arg(++m_nFiles));
    QVERIFY(WriteFile(hostsFile, hosts));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_PRELOAD", "libnss_wrapper.so");
    environment.insert("NSS_WRAPPER_HOSTS", hostsFile);
    // The sanitizers' run-time must come first among the libraries, unless told otherwise.
    environment.insert("ASAN_OPTIONS",
                       environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");

    // The resolver gives the dead address first.
    QProcess getent;
    getent.setProcessEnvironment(environment);
    getent.start("getent", {"ahosts", "mail.pelmora.test"});
    QVERIFY(getent.waitForFinished(10000));
    const QByteArray resolved = getent.readAllStandardOutput();
    QVERIFY2(resolved.startsWith(hosts.left(hosts.indexOf(' '))), resolved.constData());

    const QString path = WriteSettings("one", {}, false);
    QByteArray ini = ReadFile(path);
    ini.replace("pop3 server=127.0.0.1", "pop3 server=mail.pelmora.test");
    QVERIFY(WriteFile(path, ini));
    const CRun run = RunPelmora({"--check", "--config", path}, environment);
    QCOMPARE(run.m_err, QByteArray());
    QCOMPARE(run.m_out, QByteArray("1 message\n"));
    QCOMPARE(run.m_nExit, 0);
}

void TestCheckCommand::CommandLineBasics_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QByteArray>("outStart");
    QTest::addColumn<QByteArray>("outHolds");
    QTest::addColumn<QByteArray>("errStart");
    QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("Usage: pelmora")
                          << QByteArray() << QByteArray();
    // The example keeps the keys in the order --check --json prints them.
    QTest::newRow("help's JSON example")
        << QStringList{"--help"} << 0 << QByteArray("Usage: pelmora")
        << QByteArray(R"({"messages":N,"new":N,"state":"...","text":"..."})") << QByteArray();
    QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("pelmora ")
                             << QByteArray() << QByteArray();
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 64 << QByteArray()
                                    << QByteArray()
                                    << QByteArray("pelmora: unknown option '--frobnicate'");
    QTest::newRow("json alone") << QStringList{"--json"} << 64 << QByteArray() << QByteArray()
                                << QByteArray("pelmora: --json goes with --check");
    QTest::newRow("remember alone") << QStringList{"--remember"} << 64 << QByteArray()
                                    << QByteArray()
                                    << QByteArray("pelmora: --remember goes with --check");
    QTest::newRow("all alone") << QStringList{"--all"} << 64 << QByteArray() << QByteArray()
                               << QByteArray("pelmora: --all goes with --check");
    QTest::newRow("all with a settings file")
        << QStringList{"--check", "--all", "--config", "Pelmora.ini"} << 64 << QByteArray()
        << QByteArray() << QByteArray("pelmora: --all checks every mailbox: leave out --config");
    QTest::newRow("config without a file")
        << QStringList{"--check", "--config"} << 64 << QByteArray() << QByteArray()
        << QByteArray("pelmora: --config needs");
    // --watch follows the running notifier with its own mailboxes: nothing of --check applies.
    for (const char* other : {"--check", "--all", "--remember"}) {
        QTest::addRow("watch with %s", other)
            << QStringList{"--watch", other} << 64 << QByteArray() << QByteArray()
            << "pelmora: --watch follows the running Pelmora: leave out " + QByteArray(other) +
                   '\n';
    }
    QTest::newRow("watch with a settings file")
        << QStringList{"--watch", "--json", "--config", "Pelmora.ini"} << 64 << QByteArray()
        << QByteArray() << QByteArray("pelmora: --watch follows the running Pelmora: leave out --config\n");
    QTest::newRow("watch with an empty settings file name")
        << QStringList{"--config=", "--watch"} << 64 << QByteArray() << QByteArray()
        << QByteArray("pelmora: --watch follows the running Pelmora: leave out --config\n");
    QTest::newRow("help's watch")
        << QStringList{"--help"} << 0 << QByteArray("Usage: pelmora")
        << QByteArray("\n       pelmora --watch [--json]\n") << QByteArray();
}

void TestCheckCommand::CommandLineBasics()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exit);
    QFETCH(QByteArray, outStart);
    QFETCH(QByteArray, outHolds);
    QFETCH(QByteArray, errStart);
    const CRun run = RunPelmora(arguments);
    QCOMPARE(run.m_nExit, exit);
    QVERIFY2(run.m_out.startsWith(outStart), run.m_out.constData());
    QVERIFY2(run.m_out.contains(outHolds), run.m_out.constData());
    QVERIFY2(run.m_err.startsWith(errStart), run.m_err.constData());
    if (outStart.isEmpty())
        QCOMPARE(run.m_out, QByteArray());
}

QTEST_GUILESS_MAIN(TestCheckCommand)
#include "test_check_command.moc"
