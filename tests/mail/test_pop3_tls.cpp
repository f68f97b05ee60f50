// The POP3 check over TLS: implicit TLS and STLS against Dovecot and a scripted TLS peer, the
// certificate checks, no plain login after a refused STLS, and pelmora --check in every mode.
#include "mail/MailCheck.h"
#include "tests/mail/Pop3Fixture.h"
#include "tests/mail/TestCertificates.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// An account on a TLS test server: password "secret".
CSettings TlsAccount(const QByteArray& server, quint16 port, const QByteArray& security,
                     const QByteArray& user, int petCheck)
{
    return Account(server, port, user, "secret", petCheck, security);
}

// A message of many lines, far more than one buffer (and one TLS record) holds.
QByteArray BigMessage()
{
    QByteArray message = "Subject: big\r\n\r\n";
    for (int i = 0; i < 3000; ++i)
        message += "line " + QByteArray::number(i).rightJustified(6, '0') + " of a long letter\r\n";
    return message;
}

// The log line of the user's login, empty when there was none.
QByteArray LoginLine(const QByteArray& log, const QByteArray& user)
{
    for (const QByteArray& line : log.split('\n')) {
        if (line.contains("Login: user=<" + user + ">"))
            return line;
    }
    return {};
}

} // namespace

class TestPop3Tls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void ChecksInEveryMode_data();
    void ChecksInEveryMode();
    void FollowsTheTranscript_data();
    void FollowsTheTranscript();
    void RefusesAnUnknownSecurityValue_data();
    void RefusesAnUnknownSecurityValue();
    void CheckCommandTrustsTheSystemOnly_data();
    void CheckCommandTrustsTheSystemOnly();

private:
    [[nodiscard]] QByteArray NewUser(const QList<QByteArray>& messages);

    CTestCertificates m_certificates;
    CDovecotServer m_server;
    int m_nUsers = 0;
};

void TestPop3Tls::initTestCase()
{
    QString error;
    QVERIFY2(m_certificates.Make(error), qPrintable(error));
    m_server.EnableTls(m_certificates.CertificateFile("server"), m_certificates.KeyFile("server"));
    QVERIFY2(m_server.Start(error), qPrintable(error));
}

void TestPop3Tls::cleanupTestCase()
{
    m_server.Stop();
}

QByteArray TestPop3Tls::NewUser(const QList<QByteArray>& messages)
{
    const QByteArray user = "user" + QByteArray::number(++m_nUsers);
    if (!m_server.AddUser(user, "secret"))
        return {};
    for (const QByteArray& message : messages) {
        if (!m_server.AddMessage(user, message))
            return {};
    }
    return user;
}

void TestPop3Tls::ChecksInEveryMode_data()
{
    QTest::addColumn<QByteArray>("security");
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<bool>("popsPort");
    QTest::addColumn<bool>("secured"); // Dovecot logs the login as made over TLS

    QTest::newRow("none") << QByteArray("none") << QByteArray("127.0.0.1") << false << false;
    QTest::newRow("starttls") << QByteArray("starttls") << QByteArray("127.0.0.1") << false << true;
    QTest::newRow("starttls, by name")
        << QByteArray("starttls") << QByteArray("localhost") << false << true;
    QTest::newRow("tls") << QByteArray("tls") << QByteArray("127.0.0.1") << true << true;
    QTest::newRow("tls, by name") << QByteArray("tls") << QByteArray("localhost") << true << true;
    // A short form of the address still matches the certificate's 127.0.0.1.
    QTest::newRow("tls, short address") << QByteArray("tls") << QByteArray("127.1") << true << true;
}

// A whole check with the PostPet scan: a message of many TLS records, then a PostPet one.
void TestPop3Tls::ChecksInEveryMode()
{
    QFETCH(QByteArray, security);
    QFETCH(QByteArray, server);
    QFETCH(bool, popsPort);
    QFETCH(bool, secured);

    const QByteArray user =
        NewUser({BigMessage(), TestSupport::ReadFile(TestSupport::DataPath("pop3/postpet.eml"))});
    QVERIFY(!user.isEmpty());
    const CSettings settings =
        TlsAccount(server, popsPort ? m_server.PopsPort() : m_server.Port(), security, user, 1);
    CCheckState state = EarlierState();
    CChannelOptions options;
    options.m_nIdleTimeoutMs = 10000;
    options.m_extraCaCertificates = {m_certificates.Authority().toPem().toStdString()};

    const CQueryResult result = CheckInto(settings, state, options);
    QVERIFY2(result.m_outcome == QueryOutcome::StatusRead,
             (TestSupport::Bytes(result.m_strMessage) + "\n" + m_server.Log().right(2000))
                 .constData());
    QCOMPARE(state.m_nMessages, 2);
    QCOMPARE(state.m_strCountText, QByteArray("2 messages"));
    QCOMPARE(state.m_crPrevious, kCurrentBefore);
    QCOMPARE(state.m_crCurrent, kPet);
    QVERIFY(result.m_bPetFound);
    const QByteArray login = LoginLine(m_server.Log(), user);
    QVERIFY2(!login.isEmpty(), m_server.Log().right(2000).constData());
    QVERIFY2(login.contains(", TLS") == secured, login.constData());
}

void TestPop3Tls::FollowsTheTranscript_data()
{
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<QString>("certificate"); // what the peer presents; empty: plain peer
    QTest::addColumn<bool>("trusted");        // the client trusts the test CA
    QTest::addColumn<QByteArray>("security");
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<int>("outcome");
    // %PORT% stands for the peer's port; a trailing * compares only what comes before it.
    QTest::addColumn<QByteArray>("message");
    // Every byte the client sent, decrypted; a trailing * compares only what comes before it.
    QTest::addColumn<QByteArray>("received");

    const auto read = int(QueryOutcome::StatusRead);
    const auto failed = int(QueryOutcome::Failed);
    const auto broken = int(QueryOutcome::NetworkError);
    const QByteArray ip = "127.0.0.1";
    const QByteArray login = "USER alice\r\nPASS secret\r\nSTAT\r\nQUIT\r\n";
    const QByteArray untrusted = "The certificate of localhost port %PORT% is not trusted: ";

    QTest::newRow("tls, whole exchange")
        << "tls_stat_one.txt"
        << "server" << true << QByteArray("tls") << ip << read << QByteArray() << login;
    QTest::newRow("starttls, whole exchange") << "stls_stat_one.txt"
                                              << "server" << true << QByteArray("starttls") << ip
                                              << read << QByteArray() << "STLS\r\n" + login;
    QTest::newRow("tls, reset") << "tls_reset_after_user.txt"
                                << "server" << true << QByteArray("tls") << ip << broken
                                << kResetText << QByteArray("USER alice\r\n");
    QTest::newRow("tls, orderly close") << "tls_closed_after_user.txt"
                                        << "server" << true << QByteArray("tls") << ip << failed
                                        << QByteArray("POP3 server 127.0.0.1 closed the "
                                                      "connection without answering.")
                                        << QByteArray("USER alice\r\n");
    // Only close_notify ends a TLS session in order: a bare TCP close may have cut the reply.
    QTest::newRow("tls, cut without close_notify inside a reply")
        << "tls_cut_in_reply.txt"
        << "server" << true << QByteArray("tls") << ip << broken
        << QByteArray("The secure connection to 127.0.0.1 port %PORT% failed: the connection was "
                      "cut without the TLS close_notify, so the last reply may be incomplete.")
        << QByteArray("USER alice\r\nPASS secret\r\nSTAT\r\n");
    QTest::newRow("tls, handshake trickled a byte at a time until the line time")
        << "tls_trickled_handshake.txt"
        << "" << true << QByteArray("tls") << ip << broken
        << QByteArray("The secure connection to 127.0.0.1 port %PORT% was not set up within 3 "
                      "seconds.")
        << QByteArray("\x16\x03*");
    QTest::newRow("STLS refused")
        << "stls_refused.txt"
        << "server" << true << QByteArray("starttls") << ip << failed
        << QByteArray("The server 127.0.0.1 port %PORT% did not agree to secure the connection "
                      "with STLS: -ERR Command not permitted")
        << QByteArray("STLS\r\n");
    QTest::newRow("STLS unanswered")
        << "stls_closed.txt"
        << "server" << true << QByteArray("starttls") << ip << failed
        << QByteArray("The server 127.0.0.1 port %PORT% did not agree to secure the connection "
                      "with STLS.")
        << QByteArray("STLS\r\n");
    QTest::newRow("starttls, greeting refused")
        << "stls_greeting_refused.txt"
        << "server" << true << QByteArray("starttls") << ip << failed << QByteArray("-ERR busy")
        << QByteArray();
    QTest::newRow("bytes injected before the handshake")
        << "stls_injected.txt"
        << "server" << true << QByteArray("starttls") << ip << failed
        << QByteArray("-ERR no such user") << QByteArray("STLS\r\nUSER alice\r\n");
    QTest::newRow("tls, plain server")
        << "greeting_only.txt"
        << "" << true << QByteArray("tls") << ip << broken
        << QByteArray("The secure connection to 127.0.0.1 port %PORT% failed: *")
        << QByteArray("\x16\x03*"); // the client's hello, and nothing after it

    struct CRefusal
    {
        const char* m_name;
        const char* m_certificate;
        bool m_bTrusted;
        const char* m_reason;
    };
    const CRefusal refusals[] = {
        {"other host name", "other", true, "it is made out to another server name."},
        {"self-signed", "self", true, "it is self-signed."},
        {"unknown authority", "server", false,
         "it was not issued by an authority this computer trusts."},
    };
    for (const CRefusal& refusal : refusals) {
        QTest::addRow("tls, %s", refusal.m_name)
            << "tls_handshake_only.txt" << refusal.m_certificate << refusal.m_bTrusted
            << QByteArray("tls") << QByteArray("localhost") << failed
            << untrusted + refusal.m_reason << QByteArray();
        QTest::addRow("starttls, %s", refusal.m_name)
            << "stls_handshake_only.txt" << refusal.m_certificate << refusal.m_bTrusted
            << QByteArray("starttls") << QByteArray("localhost") << failed
            << untrusted + refusal.m_reason << QByteArray("STLS\r\n");
    }
}

void TestPop3Tls::FollowsTheTranscript()
{
    QFETCH(QString, transcript);
    QFETCH(QString, certificate);
    QFETCH(bool, trusted);
    QFETCH(QByteArray, security);
    QFETCH(QByteArray, server);
    QFETCH(int, outcome);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, received);

    CScriptedPeer peer;
    QString error;
    QVERIFY2(peer.LoadTranscript(TestSupport::DataPath("pop3/" + transcript), error),
             qPrintable(error));
    if (!certificate.isEmpty())
        peer.SetCertificate(m_certificates.Chain(certificate), m_certificates.Key(certificate));
    peer.SetStepTimeout(5000);
    QVERIFY(peer.Start());

    CCheckState state = EarlierState();
    CChannelOptions options;
    options.m_nIdleTimeoutMs = 5000;
    options.m_nLineTimeoutMs = 3000;
    if (trusted)
        options.m_extraCaCertificates = {m_certificates.Authority().toPem().toStdString()};
    const CQueryResult result =
        CheckInto(TlsAccount(server, peer.Port(), security, "alice", 0), state, options);
    QVERIFY(peer.Finish());

    QCOMPARE(int(result.m_outcome), outcome);
    message.replace("%PORT%", QByteArray::number(peer.Port()));
    if (message.endsWith('*'))
        QVERIFY2(result.m_strMessage.starts_with(message.chopped(1).toStdString()),
                 result.m_strMessage.c_str());
    else
        QCOMPARE(result.m_strMessage, message);
    if (received.endsWith('*'))
        QVERIFY2(peer.Received().startsWith(received.chopped(1)),
                 peer.Received().toHex().constData());
    else
        QCOMPARE(peer.Received(), received);
    // A refused certificate breaks the handshake off: the peer sees it fail.
    QCOMPARE(peer.HandshakeError().isEmpty(), !message.contains("is not trusted"));
    if (outcome == int(QueryOutcome::StatusRead)) {
        QVERIFY2(peer.Problems().isEmpty() && peer.ClientClosed(),
                 qPrintable(peer.Problems().join('\n')));
        QCOMPARE(state.m_strCountText, QByteArray("1 message"));
        QCOMPARE(state.m_crCurrent, kMail);
    } else {
        QCOMPARE(state.m_strCountText, QByteArray("3 messages"));
        QCOMPARE(state.m_crCurrent, kCurrentBefore);
    }
}

void TestPop3Tls::RefusesAnUnknownSecurityValue_data()
{
    QTest::addColumn<QByteArray>("security");
    QTest::newRow("unknown word") << QByteArray("xyz");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("capitals") << QByteArray("TLS");
    QTest::newRow("ssl") << QByteArray("ssl");
}

// Never read as "none": the check fails before any connection is made.
void TestPop3Tls::RefusesAnUnknownSecurityValue()
{
    QFETCH(QByteArray, security);
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));

    CCheckState state = EarlierState();
    const CQueryResult result =
        CheckInto(TlsAccount("127.0.0.1", listener.serverPort(), security, "alice", 0), state);
    QCOMPARE(result.m_outcome, QueryOutcome::Failed);
    QCOMPARE(result.m_strMessage, "Unknown value \"" + security +
                                      "\" for \"security\" in the POP3 settings: use none, "
                                      "starttls or tls.");
    QVERIFY(!listener.waitForNewConnection(50));
    QCOMPARE(state.m_strCountText, QByteArray("3 messages"));
}

void TestPop3Tls::CheckCommandTrustsTheSystemOnly_data()
{
    QTest::addColumn<QByteArray>("security");
    QTest::addColumn<bool>("popsPort");
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("output"); // stdout, or stderr for a failure; %PORT% as above

    const QByteArray untrusted = "The certificate of 127.0.0.1 port %PORT% is not trusted: it "
                                 "was not issued by an authority this computer trusts.\n";
    QTest::newRow("none") << QByteArray("none") << false << false << 0 << QByteArray("1 message\n");
    QTest::newRow("none, json") << QByteArray("none") << false << true << 0
                                << QByteArray("{\"messages\":1,\"new\":1,\"state\":\"mail\","
                                              "\"text\":\"1 message\"}\n");
    QTest::newRow("starttls") << QByteArray("starttls") << false << false << 1 << untrusted;
    QTest::newRow("starttls, json") << QByteArray("starttls") << false << true << 1 << untrusted;
    QTest::newRow("tls") << QByteArray("tls") << true << false << 1 << untrusted;
    QTest::newRow("tls, json") << QByteArray("tls") << true << true << 1 << untrusted;
    QTest::newRow("unknown")
        << QByteArray("tls1.3") << true << false << 1
        << QByteArray("Unknown value \"tls1.3\" for \"security\" in the POP3 settings: use "
                      "none, starttls or tls.\n");
}

// The command line trusts the system's authorities only, and the test CA is not one of them. The secured modes therefore show the refusal, and that no login was
// made; the exchange over TLS itself is shown by the tests above.
void TestPop3Tls::CheckCommandTrustsTheSystemOnly()
{
    QFETCH(QByteArray, security);
    QFETCH(bool, popsPort);
    QFETCH(bool, json);
    QFETCH(int, status);
    QFETCH(QByteArray, output);

    const QByteArray user =
        NewUser({TestSupport::ReadFile(TestSupport::DataPath("pop3/plain.eml"))});
    QVERIFY(!user.isEmpty());
    const quint16 port = popsPort ? m_server.PopsPort() : m_server.Port();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString settingsPath = folder.filePath("Pelmora.ini");
    QVERIFY(TestSupport::WriteFile(
        settingsPath, "[POP3]\npop3 server=127.0.0.1\nport number=" + QByteArray::number(port) +
                          "\nuser name=" + user + "\npassword=secret\nsecurity=" + security +
                          "\n"));

    QProcess pelmora;
    QStringList arguments = {"--check", "--config", settingsPath};
    if (json)
        arguments << "--json";
    pelmora.start(QStringLiteral(PELMORA_BINARY), arguments);
    QVERIFY(pelmora.waitForFinished(60000));
    const QByteArray out = pelmora.readAllStandardOutput();
    const QByteArray err = pelmora.readAllStandardError();

    output.replace("%PORT%", QByteArray::number(port));
    QVERIFY2(pelmora.exitCode() == status, (out + err).constData());
    QCOMPARE(status == 0 ? out : err, output);
    QCOMPARE(LoginLine(m_server.Log(), user).isEmpty(), status != 0);
}

QTEST_GUILESS_MAIN(TestPop3Tls)
#include "test_pop3_tls.moc"
