// Transcript tests of one POP3 check against a scripted peer: what the client sends byte for
// byte, the outcome, and the count and colours it leaves.
#include "mail/MailCheck.h"
#include "tests/mail/Pop3Fixture.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

CSettings Account(quint16 port, const QByteArray& password, int petCheck)
{
    return Account("127.0.0.1", port, "alice", password, petCheck);
}

} // namespace

class TestPop3Session : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void FollowsTheTranscript_data();
    void FollowsTheTranscript();
    void ListsNoMoreThanTheMailboxHolds_data();
    void ListsNoMoreThanTheMailboxHolds();
    void EndsWithinItsBounds_data();
    void EndsWithinItsBounds();
    void CutsServerText_data();
    void CutsServerText();
    void TellsAnUnreachableServer();

private:
    QTemporaryDir m_dir;
};

void TestPop3Session::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The memory of seen messages goes here, not into the user's own state folder.
    qputenv("XDG_STATE_HOME", m_dir.filePath("state").toLocal8Bit());
}

void TestPop3Session::FollowsTheTranscript_data()
{
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("petCheck");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("message"); // %PORT% stands for the peer's port
    QTest::addColumn<int>("messages");
    QTest::addColumn<QByteArray>("countText");
    QTest::addColumn<COLORREF>("current");
    QTest::addColumn<COLORREF>("previous");
    QTest::addColumn<bool>("petFound");

    const auto read = int(QueryOutcome::StatusRead);
    const auto failed = int(QueryOutcome::Failed);
    const auto broken = int(QueryOutcome::NetworkError);
    const QByteArray pw = "secret";
    auto unchanged = [&](const char* name, const char* file, int outcome, const QByteArray& text) {
        QTest::newRow(name) << file << pw << 1 << outcome << text << 3 << QByteArray("3 messages")
                            << kCurrentBefore << kPreviousBefore << false;
    };
    auto row = [&](const char* name, const char* file, int petCheck, int outcome,
                   const QByteArray& text, int messages, const char* countText, COLORREF current,
                   bool petFound) {
        QTest::newRow(name) << file << pw << petCheck << outcome << text << messages
                            << QByteArray(countText) << current << kCurrentBefore << petFound;
    };

    row("empty mailbox, pet check on", "stat_zero.txt", 1, read, {}, 0, "0 message", kNormal,
        false);
    row("one message", "stat_one.txt", 0, read, {}, 1, "1 message", kMail, false);
    row("twelve messages", "stat_twelve.txt", 0, read, {}, 12, "12 messages", kMail, false);
    row("pet check 2 is off", "stat_twelve.txt", 2, read, {}, 12, "12 messages", kMail, false);
    row("count beyond 32 bits", "stat_huge_number.txt", 0, read, {}, INT32_MAX,
        "2147483647 messages", kMail, false);
    row("negative count", "stat_negative.txt", 1, read, {}, -1, "-1 message", kMail, false);
    row("STAT without a number keeps 3", "stat_no_number.txt", 1, read, {}, 3, "3 messages", kMail,
        false);
    row("+OK anywhere, LF endings", "reply_ok_anywhere.txt", 0, read, {}, 2, "2 messages", kMail,
        false);
    row("PostPet second of two", "pet_second.txt", 1, read, {}, 2, "2 messages", kPet, true);
    row("PostPet in other capitals", "pet_capitals.txt", 1, read, {}, 1, "1 message", kMail, false);
    row("PostPet in the status line", "pet_status_line.txt", 1, read, {}, 1, "1 message", kPet,
        true);
    row("refused RETR ends the scan", "retr_refused.txt", 1, read, {}, INT32_MAX,
        "2147483647 messages", kPet, true);
    row("closed inside a message", "scan_closed.txt", 1, broken,
        "The connection to 127.0.0.1 port %PORT% closed in the middle of a message.", 2,
        "2 messages", kPet, true);
    row("silent inside a message", "scan_silent.txt", 1, broken,
        "No answer from 127.0.0.1 port %PORT% for 1 second.", 1, "1 message", kMail, false);
    QTest::newRow("empty password")
        << "empty_password.txt" << QByteArray() << 0 << read << QByteArray() << 0
        << QByteArray("0 message") << kNormal << kCurrentBefore << false;

    unchanged("greeting refused", "greeting_refused.txt", failed, "-ERR server busy");
    unchanged("USER refused", "user_refused.txt", failed, "-ERR unknown user");
    unchanged("PASS refused", "pass_refused.txt", failed, "-ERR invalid password");
    unchanged("lower-case +ok", "stat_lowercase.txt", failed, "+ok 2 100");
    unchanged("closed instead of a reply", "closed_after_user.txt", failed,
              "POP3 server 127.0.0.1 closed the connection without answering.");
    unchanged("closed before the greeting", "closed_at_once.txt", failed,
              "POP3 server 127.0.0.1 closed the connection without answering.");
    unchanged("empty line as the reply", "empty_reply.txt", failed,
              "POP3 server 127.0.0.1 sent an empty reply.");
    unchanged("reset while waiting", "reset_after_user.txt", broken, kResetText);
    unchanged("no greeting", "silent_greeting.txt", broken,
              "No answer from 127.0.0.1 port %PORT% for 1 second.");
}

void TestPop3Session::FollowsTheTranscript()
{
    QFETCH(QString, transcript);
    QFETCH(QByteArray, password);
    QFETCH(int, petCheck);
    QFETCH(int, outcome);
    QFETCH(QByteArray, message);
    QFETCH(int, messages);
    QFETCH(QByteArray, countText);
    QFETCH(COLORREF, current);
    QFETCH(COLORREF, previous);
    QFETCH(bool, petFound);

    CScriptedPeer peer;
    QString error;
    QVERIFY2(peer.LoadTranscript(TestSupport::DataPath("pop3/" + transcript), error),
             qPrintable(error));
    QVERIFY(peer.Start());

    CCheckState state = EarlierState();
    CChannelOptions options;
    // Long enough for loopback; a client that waited for QUIT's reply would run into it.
    options.m_nIdleTimeoutMs = 1000;
    const CQueryResult result = CheckInto(Account(peer.Port(), password, petCheck), state, options);

    QVERIFY(peer.Finish());
    QVERIFY2(peer.Problems().isEmpty(), qPrintable(peer.Problems().join('\n')));
    QCOMPARE(peer.Received(), peer.ExpectedClientBytes());
    QCOMPARE(int(result.m_outcome), outcome);
    QCOMPARE(result.m_strMessage, message.replace("%PORT%", QByteArray::number(peer.Port())));
    QCOMPARE(result.m_bPetFound, petFound);
    QCOMPARE(state.m_nMessages, messages);
    QCOMPARE(state.m_strCountText, countText);
    QCOMPARE(state.m_crCurrent, current);
    QCOMPARE(state.m_crPrevious, previous);
}

// With a memory to keep (as --remember and the notifier do), the listing of unique ids is held
// to what the mailbox holds: a UIDL answer longer than the STAT count breaks the session, and a
// STAT count beyond any mailbox is not listed at all (the new count unknown, as without UIDL).
void TestPop3Session::ListsNoMoreThanTheMailboxHolds_data()
{
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("newMessages");

    QTest::newRow("UIDL lists more than STAT counts")
        << "uidl_beyond_stat.txt" << int(QueryOutcome::NetworkError)
        << QByteArray("The server 127.0.0.1 port %PORT% named more messages than the mailbox "
                      "holds (more than 3).")
        << -1;
    QTest::newRow("STAT counts more than any mailbox holds")
        << "stat_beyond_mailbox.txt" << int(QueryOutcome::StatusRead) << QByteArray() << -1;
}

void TestPop3Session::ListsNoMoreThanTheMailboxHolds()
{
    QFETCH(QString, transcript);
    QFETCH(int, outcome);
    QFETCH(QByteArray, message);
    QFETCH(int, newMessages);

    CScriptedPeer peer;
    QString error;
    QVERIFY2(peer.LoadTranscript(TestSupport::DataPath("pop3/" + transcript), error),
             qPrintable(error));
    QVERIFY(peer.Start());
    CChannelOptions options;
    options.m_nIdleTimeoutMs = 1000;
    CMailQuery query;
    query.m_strSettingsPath = TestSupport::Std(m_dir.filePath(transcript + ".ini"));
    query.m_bRemember = true;
    query.m_bWantNewCount = true;
    const CQueryResult result =
        QueryServer(Account(peer.Port(), "secret", 0), 0, options, {}, query);

    QVERIFY(peer.Finish());
    QVERIFY2(peer.Problems().isEmpty(), qPrintable(peer.Problems().join('\n')));
    QCOMPARE(peer.Received(), peer.ExpectedClientBytes());
    QCOMPARE(int(result.m_outcome), outcome);
    QCOMPARE(result.m_strMessage, message.replace("%PORT%", QByteArray::number(peer.Port())));
    QCOMPARE(result.m_nNewMessages, newMessages);
    // Nothing was remembered of a listing that was not read whole.
    QVERIFY(QDir(m_dir.filePath("state/pelmora")).entryList(QDir::Files).isEmpty());
}

// After the start of an exchange (a transcript), the server sends `head`; the check must end
// as the row says, within `maxMs`.
void TestPop3Session::EndsWithinItsBounds_data()
{
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("maxMs");

    QTest::newRow("a refusal of 16 MB")
        << "greeting_only_sent.txt" << "-ERR " + QByteArray(16000000, 'x') + "\r\n"
        << int(QueryOutcome::Failed) << "-ERR " + QByteArray(294, 'x') + "\xe2\x80\xa6"
        << 20000;
}

void TestPop3Session::EndsWithinItsBounds()
{
    QFETCH(QString, transcript);
    QFETCH(QByteArray, head);
    QFETCH(int, outcome);
    QFETCH(QByteArray, message);
    QFETCH(int, maxMs);

    CScriptedPeer peer;
    QString error;
    QVERIFY2(peer.LoadTranscript(TestSupport::DataPath("pop3/" + transcript), error),
             qPrintable(error));
    peer.Send(head);
    QVERIFY(peer.Start());

    CChannelOptions options;
    options.m_nIdleTimeoutMs = 1000;
    QElapsedTimer clock;
    clock.start();
    const CQueryResult result = QueryServer(Account(peer.Port(), "secret", 1), 0, options);
    const qint64 elapsed = clock.elapsed();

    QVERIFY(peer.Finish(60000));
    QCOMPARE(peer.Received(), peer.ExpectedClientBytes());
    QCOMPARE(int(result.m_outcome), outcome);
    QCOMPARE(result.m_strMessage, message.replace("%PORT%", QByteArray::number(peer.Port())));
    QVERIFY2(elapsed <= maxMs, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
}

// A server's text in a message: at most 300 characters, cut where a character ends, "…" last.
void TestPop3Session::CutsServerText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");

    const QByteArray ellipsis = "\xe2\x80\xa6";
    const QByteArray e = "\xc3\xa9"; // é
    QTest::newRow("short") << QByteArray("-ERR busy") << QByteArray("-ERR busy");
    QTest::newRow("300 characters") << QByteArray(300, 'x') << QByteArray(300, 'x');
    QTest::newRow("301 characters") << QByteArray(301, 'x') << QByteArray(299, 'x') + ellipsis;
    QTest::newRow("300 two-byte characters") << e.repeated(300) << e.repeated(300);
    QTest::newRow("301 two-byte characters") << e.repeated(301) << e.repeated(299) + ellipsis;
    QTest::newRow("a four-byte character across the cut")
        << QByteArray(298, 'x') + "\xf0\x9f\x93\xa7" + QByteArray(10, 'y')
        << QByteArray(298, 'x') + "\xf0\x9f\x93\xa7" + ellipsis;
    QTest::newRow("bytes of no character count one each")
        << QByteArray(400, '\x80') << QByteArray(299, '\x80') + ellipsis;
    QTest::newRow("a cut sequence counts byte by byte")
        << QByteArray(299, '\xe2') + "x" << QByteArray(299, '\xe2') + "x";
    QTest::newRow("no blank before the ellipsis")
        << QByteArray(297, 'x') + "  " + QByteArray(10, 'y') << QByteArray(297, 'x') + ellipsis;
}

void TestPop3Session::CutsServerText()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shown);
    QCOMPARE(ServerText(text.toStdString()), shown);
}

void TestPop3Session::TellsAnUnreachableServer()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();

    for (const QByteArray& server : {QByteArray("127.0.0.1"), QByteArray()}) {
        CCheckState state = EarlierState();
        CSettings settings = Account(port, "secret", 1);
        settings.m_strServer = server.toStdString();
        const CQueryResult result = CheckInto(settings, state);
        QCOMPARE(result.m_outcome, QueryOutcome::Failed);
        QCOMPARE(result.m_strMessage, QByteArray("POP3 server name is incorrect."));
        QCOMPARE(state.m_nMessages, 3);
        QCOMPARE(state.m_crCurrent, kCurrentBefore);
        QCOMPARE(state.m_crPrevious, kPreviousBefore);
    }
}

QTEST_GUILESS_MAIN(TestPop3Session)
#include "test_pop3_session.moc"
