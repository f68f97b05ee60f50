// The IMAP check against a real Dovecot: unseen counts, seen messages left out and left seen,
// the PostPet scan, a refused password, every security mode with the test CA, and
// pelmora --check.
#include "mail/MailCheck.h"
#include "tests/mail/TestCertificates.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray Fixture(const QString& name)
{
    return TestSupport::ReadFile(TestSupport::DataPath("pop3/" + name));
}

} // namespace

class TestImapDovecot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void CountsTheUnseen_data();
    void CountsTheUnseen();
    void SecuresInEveryMode_data();
    void SecuresInEveryMode();
    void CheckCommandSpeaksImap_data();
    void CheckCommandSpeaksImap();

private:
    // A mailbox of its own: `unseen` and `seen` messages, in that order of files.
    [[nodiscard]] QByteArray NewUser(const QStringList& unseen, const QStringList& seen,
                                     const QByteArray& password = "pw");
    [[nodiscard]] CSettings Account(const QByteArray& user, const QByteArray& password,
                                    int petCheck) const;

    CTestCertificates m_certificates;
    CDovecotServer m_server;
    int m_nUsers = 0;
};

void TestImapDovecot::initTestCase()
{
    QString error;
    QVERIFY2(m_certificates.Make(error), qPrintable(error));
    m_server.EnableTls(m_certificates.CertificateFile("server"), m_certificates.KeyFile("server"));
    QVERIFY2(m_server.Start(error), qPrintable(error));
}

void TestImapDovecot::cleanupTestCase()
{
    m_server.Stop();
}

QByteArray TestImapDovecot::NewUser(const QStringList& unseen, const QStringList& seen,
                                    const QByteArray& password)
{
    const QByteArray user = "user" + QByteArray::number(++m_nUsers);
    if (!m_server.AddUser(user, password))
        return {};
    for (const QString& mail : unseen) {
        if (!m_server.AddMessage(user, Fixture(mail)))
            return {};
    }
    for (const QString& mail : seen) {
        if (!m_server.AddMessage(user, Fixture(mail), true))
            return {};
    }
    return user;
}

CSettings TestImapDovecot::Account(const QByteArray& user, const QByteArray& password,
                                   int petCheck) const
{
    CSettings settings;
    settings.m_strProtocol = "imap";
    settings.m_strServer = "127.0.0.1";
    settings.m_nPort = m_server.ImapPort();
    settings.m_strUserName = user.toStdString();
    settings.m_strPassword = password.toStdString();
    settings.m_bPetCheck = petCheck;
    return settings;
}

void TestImapDovecot::CountsTheUnseen_data()
{
    QTest::addColumn<QStringList>("unseen"); // fixture files under pop3/
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<QByteArray>("password"); // the account's, and what the check sends
    QTest::addColumn<int>("petCheck");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("messages"); // -1: not counted
    QTest::addColumn<bool>("petFound");

    const auto read = int(QueryOutcome::StatusRead);
    const QStringList none;
    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve << "plain.eml";
    QStringList petAmongTwelve = twelve;
    petAmongTwelve[7] = "postpet.eml";
    const QByteArray pw = "pw";

    QTest::newRow("empty") << none << none << pw << 1 << read << QByteArray() << 0 << false;
    QTest::newRow("one") << QStringList{"plain.eml"} << none << pw << 0 << read << QByteArray() << 1
                         << false;
    QTest::newRow("twelve") << twelve << none << pw << 0 << read << QByteArray() << 12 << false;
    QTest::newRow("seen ones left out") << QStringList{"plain.eml", "plain.eml"}
                                        << QStringList{"plain.eml", "plain.eml", "plain.eml"} << pw
                                        << 1 << read << QByteArray() << 2 << false;
    QTest::newRow("all seen") << none << QStringList{"plain.eml", "postpet.eml"} << pw << 1 << read
                              << QByteArray() << 0 << false;
    QTest::newRow("PostPet among twelve unseen") << petAmongTwelve << QStringList{"plain.eml"} << pw
                                                 << 1 << read << QByteArray() << 12 << true;
    QTest::newRow("PostPet seen is no news")
        << QStringList{"plain.eml"} << QStringList{"postpet.eml"} << pw << 1 << read << QByteArray()
        << 1 << false;
    QTest::newRow("PostPet, check off")
        << QStringList{"postpet.eml"} << none << pw << 0 << read << QByteArray() << 1 << false;
    QTest::newRow("other capitals") << QStringList{"plain.eml", "postpet_capitals.eml"} << none
                                    << pw << 1 << read << QByteArray() << 2 << false;
    QTest::newRow("password with quotes and blanks")
        << QStringList{"plain.eml"} << none << QByteArray("a \"b\\c\" d") << 0 << read
        << QByteArray() << 1 << false;
    QTest::newRow("wrong password")
        << QStringList{"plain.eml"} << none << QByteArray("pw|wrong") << 1
        << int(QueryOutcome::Failed)
        << QByteArray("NO [AUTHENTICATIONFAILED] Authentication failed.") << -1 << false;
}

// The check reads without changing anything: the flags are read back from the mailbox.
void TestImapDovecot::CountsTheUnseen()
{
    QFETCH(QStringList, unseen);
    QFETCH(QStringList, seen);
    QFETCH(QByteArray, password);
    QFETCH(int, petCheck);
    QFETCH(int, outcome);
    QFETCH(QByteArray, message);
    QFETCH(int, messages);
    QFETCH(bool, petFound);

    // "stored|sent" when the check sends another password than the account's.
    const QByteArray stored = password.split('|').first();
    password = password.split('|').last();
    const QByteArray user = NewUser(unseen, seen, stored);
    QVERIFY(!user.isEmpty());
    const QStringList flagsBefore = m_server.MessageFlags(user);
    CChannelOptions options;
    options.m_nIdleTimeoutMs = 10000;

    const CQueryResult result = QueryServer(Account(user, password, petCheck), 7, options);
    QVERIFY2(
        int(result.m_outcome) == outcome,
        (TestSupport::Bytes(result.m_strMessage) + "\n" + m_server.Log().right(2000)).constData());
    QCOMPARE(result.m_strMessage, message);
    QCOMPARE(result.m_bCounted, messages >= 0);
    if (messages >= 0) {
        QCOMPARE(result.m_nMessages, messages);
        QCOMPARE(result.m_strCountText, CountText(messages));
    }
    QCOMPARE(result.m_bPetFound, petFound);
    QCOMPARE(m_server.MessageFlags(user), flagsBefore);
    // And once more: what was unseen still is.
    if (outcome == int(QueryOutcome::StatusRead))
        QCOMPARE(QueryServer(Account(user, password, petCheck), 7, options).m_nMessages, messages);
}

void TestImapDovecot::SecuresInEveryMode_data()
{
    QTest::addColumn<QByteArray>("security");
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<bool>("imapsPort");
    QTest::addColumn<bool>("trusted"); // the client trusts the test CA
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("secured"); // Dovecot logs the login as made over TLS

    const auto read = int(QueryOutcome::StatusRead);
    const auto failed = int(QueryOutcome::Failed);
    QTest::newRow("none") << QByteArray("none") << QByteArray("127.0.0.1") << false << true << read
                          << false;
    QTest::newRow("starttls") << QByteArray("starttls") << QByteArray("127.0.0.1") << false << true
                              << read << true;
    QTest::newRow("starttls, by name")
        << QByteArray("starttls") << QByteArray("localhost") << false << true << read << true;
    QTest::newRow("tls") << QByteArray("tls") << QByteArray("127.0.0.1") << true << true << read
                         << true;
    QTest::newRow("tls, CA not trusted")
        << QByteArray("tls") << QByteArray("127.0.0.1") << true << false << failed << false;
    QTest::newRow("starttls, CA not trusted")
        << QByteArray("starttls") << QByteArray("127.0.0.1") << false << false << failed << false;
}

// A whole check with the scan: a message of many TLS records, then a PostPet one.
void TestImapDovecot::SecuresInEveryMode()
{
    QFETCH(QByteArray, security);
    QFETCH(QByteArray, server);
    QFETCH(bool, imapsPort);
    QFETCH(bool, trusted);
    QFETCH(int, outcome);
    QFETCH(bool, secured);

    const QByteArray user = "user" + QByteArray::number(++m_nUsers);
    QVERIFY(m_server.AddUser(user, "pw"));
    QByteArray big = "Subject: big\r\n\r\n";
    for (int i = 0; i < 3000; ++i)
        big += "line " + QByteArray::number(i).rightJustified(6, '0') + " of a long letter\r\n";
    QVERIFY(m_server.AddMessage(user, big));
    QVERIFY(m_server.AddMessage(user, Fixture("postpet.eml")));

    CSettings settings = Account(user, "pw", 1);
    settings.m_strServer = server.toStdString();
    settings.m_strSecurity = security.toStdString();
    settings.m_nPort = imapsPort ? m_server.ImapsPort() : m_server.ImapPort();
    CChannelOptions options;
    options.m_nIdleTimeoutMs = 10000;
    if (trusted)
        options.m_extraCaCertificates = {m_certificates.Authority().toPem().toStdString()};

    const CQueryResult result = QueryServer(settings, 0, options);
    QVERIFY2(
        int(result.m_outcome) == outcome,
        (TestSupport::Bytes(result.m_strMessage) + "\n" + m_server.Log().right(2000)).constData());
    QByteArray login;
    for (const QByteArray& line : m_server.Log().split('\n')) {
        if (line.contains("imap-login: ") && line.contains("Login: user=<" + user + ">"))
            login = line;
    }
    if (outcome != int(QueryOutcome::StatusRead)) {
        QVERIFY(login.isEmpty()); // nothing of the account went out
        return;
    }
    QCOMPARE(result.m_nMessages, 2);
    QVERIFY(result.m_bPetFound);
    QVERIFY2(!login.isEmpty(), m_server.Log().right(2000).constData());
    QVERIFY2(login.contains(", TLS") == secured, login.constData());
}

void TestImapDovecot::CheckCommandSpeaksImap_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("text") << QByteArray("pw") << false << 0 << QByteArray("2 messages\n")
                          << QByteArray();
    QTest::newRow("json") << QByteArray("pw") << true << 0
                          << QByteArray(
                                 "{\"messages\":2,\"new\":2,\"state\":\"pet\",\"text\":\"2 messages\"}\n")
                          << QByteArray();
    QTest::newRow("wrong password")
        << QByteArray("wrong") << true << 1 << QByteArray()
        << QByteArray("NO [AUTHENTICATIONFAILED] Authentication failed.\n");
}

void TestImapDovecot::CheckCommandSpeaksImap()
{
    QFETCH(QByteArray, password);
    QFETCH(bool, json);
    QFETCH(int, exit);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    const QByteArray user = NewUser({"plain.eml", "postpet.eml"}, {"plain.eml"});
    QVERIFY(!user.isEmpty());
    QTemporaryDir dir;
    const QString path = dir.filePath("Pelmora.ini");
    const QByteArray ini =
        "[POP3]\npop3 server=127.0.0.1\nport number=" + QByteArray::number(m_server.ImapPort()) +
        "\nprotocol=imap\nuser name=" + user + "\npassword=" + password +
        "\n[OTHER]\npet check=1\n";
    QVERIFY(TestSupport::WriteFile(path, ini));
    QStringList arguments{"--config", path, "--check"};
    if (json)
        arguments << "--json";
    QProcess process;
    process.start(QStringLiteral(PELMORA_BINARY), arguments);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.readAllStandardError(), err);
    QCOMPARE(process.readAllStandardOutput(), out);
    QCOMPARE(process.exitCode(), exit);
    QCOMPARE(TestSupport::ReadFile(path), ini); // --check never writes the file
}

QTEST_GUILESS_MAIN(TestImapDovecot)
#include "test_imap_dovecot.moc"
