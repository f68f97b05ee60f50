// Transcript tests of one IMAP check against a scripted peer, for what a real server will not
// do: what the client sends byte for byte, the outcome and the facts it returns.
#include "mail/ImapSession.h"
#include "mail/MailCheck.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSupport.h"

#include <QTcpServer>
#include <QTest>

namespace {

CSettings ImapAccount(quint16 port, const QByteArray& password, int petCheck,
                      const QByteArray& security)
{
    CSettings settings;
    settings.m_strProtocol = "imap";
    settings.m_strServer = "127.0.0.1";
    settings.m_nPort = port;
    settings.m_strSecurity = security.toStdString();
    settings.m_strUserName = "alice";
    settings.m_strPassword = password.toStdString();
    settings.m_bPetCheck = petCheck;
    return settings;
}

} // namespace

class TestImapSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void FollowsTheTranscript_data();
    void FollowsTheTranscript();
    void SendsNothingWithoutAKnownProtocol();
    void TellsAnUnreachableServer();
    void WritesStringsAndSets_data();
    void WritesStringsAndSets();
};

void TestImapSession::FollowsTheTranscript_data()
{
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("petCheck");
    QTest::addColumn<QByteArray>("security");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("message"); // %PEER% stands for "127.0.0.1 port N"
    QTest::addColumn<int>("messages");       // -1: not counted
    QTest::addColumn<bool>("petFound");

    const auto read = int(QueryOutcome::StatusRead);
    const auto failed = int(QueryOutcome::Failed);
    const auto broken = int(QueryOutcome::NetworkError);
    const QByteArray pw = "secret";
    auto row = [&](const char* name, const char* file, int petCheck, int outcome,
                   const QByteArray& message, int messages, bool petFound = false,
                   const QByteArray& password = "secret", const QByteArray& security = "none") {
        QTest::newRow(name) << file << password << petCheck << security << outcome << message
                            << messages << petFound;
    };

    row("PLAIN after the go-ahead, no IDLE", "plain_count.txt", 0, read, {}, 2);
    row("PLAIN with SASL-IR, empty, pet check on", "sasl_ir_zero.txt", 1, read, {}, 0);
    row("CAPABILITY asked, LOGIN quoted", "capability_login_quoted.txt", 0, read, {}, 1, false,
        "se\"cr\\et pw");
    row("LOGIN with a literal", "login_literal.txt", 0, read, {}, 3, false,
        "p\xc3\xa4ssw\xc3\xb6rd");
    row("literal refused", "literal_refused.txt", 0, failed, "NO Literal refused", -1, false,
        "p\xc3\xa4ssw\xc3\xb6rd");
    row("PREAUTH", "preauth.txt", 0, read, {}, 2);
    row("untagged noise", "untagged_noise.txt", 0, read, {}, 2);
    row("PostPet among the unseen", "pet_scan.txt", 1, read, {}, 3, true);
    row("FETCH refused ends the scan", "fetch_refused.txt", 1, read, {}, 1);
    row("LOGINDISABLED in clear", "login_disabled.txt", 0, failed,
        "The server %PEER% takes no password over an unsecured connection (LOGINDISABLED): "
        "choose starttls or tls for security.",
        -1);
    row("PLAIN challenged again: cancelled", "plain_second_challenge.txt", 0, failed,
        "BAD Authentication cancelled", -1);
    row("wrong password", "login_refused.txt", 0, failed,
        "NO [AUTHENTICATIONFAILED] Authentication failed.", -1);
    row("EXAMINE refused", "examine_refused.txt", 0, failed, "NO [SERVERBUG] Mailbox unavailable",
        -1);
    row("STARTTLS refused", "starttls_refused.txt", 0, failed,
        "The server %PEER% did not agree to secure the connection with STARTTLS: NO Not now", -1,
        false, pw, "starttls");
    row("PREAUTH before STARTTLS", "starttls_preauth.txt", 0, failed,
        "The server %PEER% logged in before the connection could be secured with STARTTLS.", -1,
        false, pw, "starttls");
    row("BYE as the greeting", "bye_greeting.txt", 0, broken,
        "The server %PEER% ended the session: Too many connections", -1);
    row("BYE after EXAMINE", "bye_after_examine.txt", 0, broken,
        "The server %PEER% ended the session: Server shutting down", -1);
    row("closed after the login", "closed_after_login.txt", 0, broken,
        "The connection to %PEER% closed before the server answered.", -1);
    row("no greeting", "silent_greeting.txt", 0, broken, "No answer from %PEER% for 1 second.", -1);
    row("silent after SEARCH", "silent_search.txt", 0, broken,
        "No answer from %PEER% for 1 second.", -1);
    row("literal over 16 MiB", "literal_too_long.txt", 1, broken,
        "The server %PEER% sent a literal longer than 16 MiB.", 1);
}

void TestImapSession::FollowsTheTranscript()
{
    QFETCH(QString, transcript);
    QFETCH(QByteArray, password);
    QFETCH(int, petCheck);
    QFETCH(QByteArray, security);
    QFETCH(int, outcome);
    QFETCH(QByteArray, message);
    QFETCH(int, messages);
    QFETCH(bool, petFound);

    CScriptedPeer peer;
    QString error;
    QVERIFY2(peer.LoadTranscript(TestSupport::DataPath("imap/" + transcript), error),
             qPrintable(error));
    QVERIFY(peer.Start());

    CChannelOptions options;
    // Long enough for loopback; a client that waited for LOGOUT's answer would run into it.
    options.m_nIdleTimeoutMs = 1000;
    QList<int> told;
    int nPetTold = 0;
    CMailProgress progress;
    progress.m_onCounted = [&told](std::int32_t n, const std::string&) { told << n; };
    progress.m_onPetFound = [&nPetTold] { ++nPetTold; };
    const CQueryResult result =
        QueryServer(ImapAccount(peer.Port(), password, petCheck, security), 99, options, progress);

    QVERIFY(peer.Finish());
    QVERIFY2(peer.Problems().isEmpty(), qPrintable(peer.Problems().join('\n')));
    QCOMPARE(peer.Received(), peer.ExpectedClientBytes());
    // The client closes its side itself, unless the server went first.
    QVERIFY(peer.ClientClosed() || outcome == int(QueryOutcome::NetworkError));
    QCOMPARE(int(result.m_outcome), outcome);
    QCOMPARE(result.m_strMessage,
             message.replace("%PEER%", "127.0.0.1 port " + QByteArray::number(peer.Port())));
    QCOMPARE(result.m_bCounted, messages >= 0);
    QCOMPARE(told, messages >= 0 ? QList<int>{messages} : QList<int>{});
    if (messages >= 0) {
        QCOMPARE(result.m_nMessages, messages);
        QCOMPARE(result.m_strCountText, CountText(messages));
    }
    QCOMPARE(result.m_bPetFound, petFound);
    QCOMPARE(nPetTold, petFound ? 1 : 0);
}

// An unknown protocol fails at once: no connection is even made.
void TestImapSession::SendsNothingWithoutAKnownProtocol()
{
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    for (const char* protocol : {"IMAP", "imap4", ""}) {
        CSettings settings = ImapAccount(listener.serverPort(), "secret", 0, "none");
        settings.m_strProtocol = protocol;
        const CQueryResult result = QueryServer(settings, 0);
        QCOMPARE(result.m_outcome, QueryOutcome::Failed);
        QCOMPARE(result.m_strMessage, "Unknown value \"" + QByteArray(protocol) +
                                          "\" for \"protocol\" in the POP3 settings: use pop3 "
                                          "or imap.");
        QVERIFY(!result.m_bCounted);
    }
    QVERIFY(!listener.waitForNewConnection(0));
}

void TestImapSession::TellsAnUnreachableServer()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    const CQueryResult result = QueryServer(ImapAccount(port, "secret", 0, "none"), 0);
    QCOMPARE(result.m_outcome, QueryOutcome::Failed);
    QCOMPARE(result.m_strMessage, QByteArray("IMAP server name is incorrect."));

    CSettings unknown = ImapAccount(port, "secret", 0, "ssl");
    QCOMPARE(QueryServer(unknown, 0).m_strMessage,
             QByteArray("Unknown value \"ssl\" for \"security\" in the POP3 settings: use none, "
                        "starttls or tls."));
}

void TestImapSession::WritesStringsAndSets_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("quoted"); // empty: a literal is needed

    QTest::newRow("plain") << QByteArray("alice") << QByteArray("\"alice\"");
    QTest::newRow("empty") << QByteArray("") << QByteArray("\"\"");
    QTest::newRow("specials") << QByteArray("a \"b\" \\c (d) {3} %*")
                              << QByteArray("\"a \\\"b\\\" \\\\c (d) {3} %*\"");
    QTest::newRow("8-bit") << QByteArray("gr\xc3\xbc\xc3\x9f") << QByteArray();
    QTest::newRow("CR") << QByteArray("a\rb") << QByteArray();
    QTest::newRow("LF") << QByteArray("a\nb") << QByteArray();
}

void TestImapSession::WritesStringsAndSets()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, quoted);
    bool bNeedsLiteral = false;
    QCOMPARE(QuotedString(value.toStdString(), bNeedsLiteral), quoted);
    QCOMPARE(bNeedsLiteral, quoted.isEmpty());

    QCOMPARE(SequenceSet({1, 2, 3, 7, 9, 10}), std::string("1:3,7,9:10"));
    QCOMPARE(SequenceSet({5}), std::string("5"));
    QCOMPARE(SequenceSet({}), std::string());
}

QTEST_GUILESS_MAIN(TestImapSession)
#include "test_imap_session.moc"
