// Transcript tests of one IMAP check against a scripted peer, for what a real server will not
// do: what the client sends byte for byte, the outcome and the facts it returns.
#include "mail/ImapSession.h"
#include "mail/MailCheck.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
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
    void EndsWithinItsBounds_data();
    void EndsWithinItsBounds();
    void ScansOnlyTheUidsAskedFor();
    void ScanByUidKeepsTheFloor();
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
    row("SEARCH names more than INBOX holds", "search_beyond_exists.txt", 0, broken,
        "The server %PEER% named more messages than the mailbox holds (more than 3).", -1);
    row("SEARCH names the same messages again and again", "search_repeated.txt", 0, read, {}, 3);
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

// A server that never stops sending, or sends what costs without end: after the start of an
// exchange (a transcript), `head` once, then `tail` `repeat` times `sleepMs` apart. Each row
// must end as the bounds say (the idle time, the floor window and the limits on what one
// response may cost), well before the server is through.
void TestImapSession::EndsWithinItsBounds_data()
{
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<int>("sleepMs");
    QTest::addColumn<int>("idleMs");  // the idle time, which bounds an awaited reply too
    QTest::addColumn<int>("floorMs"); // the floor window (1 KiB in it)
    QTest::addColumn<int>("stopAfterMs"); // -1: no exit request
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("maxMs");
    // The wait hook (the notifier paints from it) is served even while data never stops.
    QTest::addColumn<int>("minHookCalls");

    const auto failed = int(QueryOutcome::Failed);
    const auto broken = int(QueryOutcome::NetworkError);
    const QByteArray noAnswer = "No answer from %PEER% for 1 second.";
    const QByteArray flood = QByteArray("* OK flood\r\n").repeated(1024);
    QTest::newRow("an untagged line every 100 ms after EXAMINE")
        << "examine_sent.txt" << QByteArray() << QByteArray("* OK noise\r\n") << 100 << 100
        << 1000 << 60000 << -1 << broken << noAnswer << 4000 << 0;
    QTest::newRow("a flood of untagged lines during SEARCH")
        << "search_sent.txt" << QByteArray() << flood << 4000 << 2 << 1000 << 60000 << -1
        << broken << noAnswer << 4000 << 10;
    QTest::newRow("a literal trickled into the greeting")
        << "greeting_only_sent.txt"
        << QByteArray("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] {100}\r\n")
        << QByteArray("x") << 100 << 200 << 1000 << 1000 << -1 << broken
        << QByteArray("The server %PEER% sent less than 1 KiB in 1 second.") << 4000 << 0;
    QTest::newRow("300,000 empty literals in the greeting")
        << "greeting_only_sent.txt" << QByteArray("* OK [CAPABILITY IMAP4rev1] ready {0}\r\n")
        << QByteArray("{0}\r\n").repeated(1000) << 300 << 0 << 1000 << 60000 << -1 << broken
        << QByteArray("The server %PEER% sent a response larger than 16 MiB.") << 20000 << 0;
    QTest::newRow("a refusal of 16 MB")
        << "greeting_sasl_ir.txt" << "p1 NO " + QByteArray(16000000, 'x') + "\r\n"
        << QByteArray() << 0 << 0 << 1000 << 60000 << -1 << failed
        << "NO " + QByteArray(296, 'x') + "\xe2\x80\xa6" << 20000 << 0;
    QTest::newRow("an exit request during a flood")
        << "search_sent.txt" << QByteArray() << flood << 20000 << 0 << 30000 << 60000 << 500
        << broken << QByteArray("The check of %PEER% was ended before it was complete.")
        << 4000 << 10;
}

void TestImapSession::EndsWithinItsBounds()
{
    QFETCH(QString, transcript);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, tail);
    QFETCH(int, repeat);
    QFETCH(int, sleepMs);
    QFETCH(int, idleMs);
    QFETCH(int, floorMs);
    QFETCH(int, stopAfterMs);
    QFETCH(int, outcome);
    QFETCH(QByteArray, message);
    QFETCH(int, maxMs);
    QFETCH(int, minHookCalls);

    CScriptedPeer peer;
    QString error;
    QVERIFY2(peer.LoadTranscript(TestSupport::DataPath("imap/" + transcript), error),
             qPrintable(error));
    if (!head.isEmpty())
        peer.Send(head);
    for (int i = 0; i < repeat; ++i) {
        peer.Send(tail);
        if (sleepMs > 0)
            peer.Sleep(sleepMs);
    }
    QVERIFY(peer.Start());

    CChannelOptions options;
    options.m_nIdleTimeoutMs = idleMs;
    options.m_nFloorWindowMs = floorMs;
    QElapsedTimer clock;
    clock.start();
    options.m_stopRequested = [&clock, stopAfterMs] {
        return stopAfterMs >= 0 && clock.elapsed() >= stopAfterMs;
    };
    int hookCalls = 0;
    options.m_waitHook = [&hookCalls] { ++hookCalls; };
    const CQueryResult result =
        QueryServer(ImapAccount(peer.Port(), "secret", 0, "none"), 0, options);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(hookCalls >= minHookCalls, qPrintable(QStringLiteral("%1 calls").arg(hookCalls)));

    // The peer may still be sending when the client leaves: only what the client sent counts.
    QVERIFY(peer.Finish(60000));
    QCOMPARE(peer.Received(), peer.ExpectedClientBytes());
    QCOMPARE(int(result.m_outcome), outcome);
    QCOMPARE(result.m_strMessage,
             message.replace("%PEER%", "127.0.0.1 port " + QByteArray::number(peer.Port())));
    QVERIFY2(elapsed <= maxMs, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
}

// A FETCH the scan did not ask for (another UID, the same one again, flags only) tells nothing,
// so that what the scan keeps never grows beyond what it asked for.
void TestImapSession::ScansOnlyTheUidsAskedFor()
{
    CScriptedPeer peer;
    QString error;
    QVERIFY2(peer.LoadTranscript(TestSupport::DataPath("imap/uid_scan_unasked.txt"), error),
             qPrintable(error));
    QVERIFY(peer.Start());
    CChannelOptions options;
    options.m_nIdleTimeoutMs = 1000;
    const CSettings settings = ImapAccount(peer.Port(), "secret", 1, "none");
    CImapSession session(settings, options);
    QVERIFY(session.Open() == CImapSession::Step::Passed);
    QVERIFY(session.Examine() == CImapSession::Step::Passed);
    QList<QPair<quint32, bool>> told;
    QVERIFY(session.ScanUidsForPostPet({5, 9}, [&told](std::uint32_t uid, bool bPet) {
        told << qMakePair(quint32(uid), bPet);
    }) == CImapSession::Step::Passed);
    QVERIFY(session.Logout());
    QVERIFY(peer.Finish());
    QVERIFY2(peer.Problems().isEmpty(), qPrintable(peer.Problems().join('\n')));
    QCOMPARE(peer.Received(), peer.ExpectedClientBytes());
    QCOMPARE(told, (QList<QPair<quint32, bool>>{{5, false}, {9, true}}));
}

// The scan by UID (the notifier's and --remember's) keeps the floor rate as the scan by message
// number does: a literal trickled a byte at a time ends it once a floor window closes short.
void TestImapSession::ScanByUidKeepsTheFloor()
{
    CScriptedPeer peer;
    QString error;
    QVERIFY2(peer.LoadTranscript(TestSupport::DataPath("imap/uid_scan_sent.txt"), error),
             qPrintable(error));
    peer.Send("* 1 FETCH (UID 5 BODY[] {100000}\r\n");
    for (int i = 0; i < 100; ++i)
        peer.Send("x").Sleep(200);
    QVERIFY(peer.Start());
    CChannelOptions options;
    options.m_nIdleTimeoutMs = 1000;
    options.m_nFloorWindowMs = 1000;
    const CSettings settings = ImapAccount(peer.Port(), "secret", 1, "none");
    CImapSession session(settings, options);
    QVERIFY(session.Open() == CImapSession::Step::Passed);
    QVERIFY(session.Examine() == CImapSession::Step::Passed);
    QElapsedTimer clock;
    clock.start();
    int nTold = 0;
    QVERIFY(session.ScanUidsForPostPet({5}, [&nTold](std::uint32_t, bool) { ++nTold; }) ==
            CImapSession::Step::Broken);
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    QCOMPARE(session.Message(), "The server 127.0.0.1 port " + std::to_string(peer.Port()) +
                                    " sent less than 1 KiB in 1 second.");
    QCOMPARE(nTold, 0);
    session.Close();
    QVERIFY(peer.Finish(60000));
    QCOMPARE(peer.Received(), peer.ExpectedClientBytes());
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
