// The check cycle's push connection against a scripted IMAP server: what it sends, when it asks
// for a check, and how it leaves a connection that drops, stalls or cannot push.
#include "mailbox/CheckCycle.h"
#include "tests/mailbox/QueryAndWait.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>

using namespace TestSupport;

namespace {

using PushState = CCheckCycle::PushState;

// Runs IMAP commands as another client of the mailbox, each up to its tagged answer; true
// when every one was answered OK.
bool ImapCommands(quint16 port, const QByteArrayList& commands)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000) || !socket.waitForReadyRead(10000))
        return false;
    socket.readAll();  // the greeting
    for (const QByteArray& command : commands) {
        const QByteArray tag = command.left(command.indexOf(' ') + 1);
        socket.write(command + "\r\n");
        QByteArray line;
        while (!line.startsWith(tag)) {
            if (!socket.canReadLine() && !socket.waitForReadyRead(10000))
                return false;
            line = socket.readLine();
        }
        if (!line.startsWith(tag + "OK"))
            return false;
    }
    return true;
}

// Loads a transcript into `peer` and starts it.
bool StartScript(CScriptedPeer& peer, const QString& transcript)
{
    QString error;
    if (!peer.LoadTranscript(DataPath(transcript), error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    return peer.Start();
}

// The peer ran its script to its end and the client sent exactly what the script expects.
void CheckScriptRan(CScriptedPeer& peer)
{
    QVERIFY(peer.Finish());
    QCOMPARE(peer.Received(), peer.ExpectedClientBytes());
    QVERIFY2(peer.Problems().isEmpty(), qPrintable(peer.Problems().join('\n')));
}

// A loopback port nothing listens on.
quint16 FreePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    return server.serverPort();
}

// A cycle whose checks only count themselves, pointed at the scripted server.
struct CCycleFixture
{
    explicit CCycleFixture(quint16 port)
    {
        m_settings.m_strProtocol = "imap";
        m_settings.m_strServer = "127.0.0.1";
        m_settings.m_nPort = port;
        m_settings.m_strUserName = "alice";
        m_settings.m_strPassword = "secret";
        m_pCycle = std::make_unique<CCheckCycle>(
            m_settings,
            [this](const CSettings&, std::int32_t, const CChannelOptions& options,
                   const CMailProgress&, const CMailQuery&) {
                ++m_nQueries;
                if (m_duringQuery)
                    m_duringQuery(options);
                CQueryResult result;
                result.m_outcome = QueryOutcome::StatusRead;
                return result;
            });
        m_pCycle->m_checkDue = [this] { (void)m_pCycle->StartQuery(m_state, {}, {}); };
        m_pCycle->m_tell = [this](const std::string& text) {
            m_told << QByteArray::fromStdString(text);
        };
        m_pCycle->m_nStallMs = 300;
        m_pCycle->m_pushOptions.m_nIdleTimeoutMs = 5000;
    }

    CSettings m_settings;
    CCheckState m_state;
    int m_nQueries = 0;
    // What each check does besides counting itself (it may wait as a check waits).
    std::function<void(const CChannelOptions&)> m_duringQuery;
    QByteArrayList m_told;
    std::unique_ptr<CCheckCycle> m_pCycle;
};

} // namespace

class TestCheckCycle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void PushConnection_data();
    void PushConnection();
    void AWaitServingPaintingNeverReadsThePush();
    void AFloodLeavesTheEventLoopServed();
    void RefusedLoginIsToldOnce();
    void BackoffDoublesUpToTheInterval();
    void Pop3NeverOpensAPushConnection();
    void FollowsDovecot();
    void DeadConnectionIsNoticedInTime();
    void WakingStartsAfresh_data();
    void WakingStartsAfresh();
    void NetworkDownKeepsTheBackoff();
    void ResumeReconnectsALiveConnection();
};

void TestCheckCycle::PushConnection_data()
{
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("renewMs");
    QTest::addColumn<int>("state");   // where the connection ends up
    QTest::addColumn<int>("queries"); // checks the push connection asked for, after the first
    QTest::addColumn<int>("told");    // messages of its own (a refusal is the check's to tell)

    const int kNever = 600000;
    QTest::newRow("a new message asks for a check, then IDLE again")
        << "exists_recounts.txt"
        << "alice"
        << "secret" << kNever << int(PushState::Idling) << 1 << 0;
    QTest::newRow("a renewal left unanswered is a stall")
        << "renewal_unanswered.txt"
        << "alice"
        << "secret" << 200 << int(PushState::Waiting) << 0 << 0;
    QTest::newRow("BYE during IDLE: reopened later, without a word")
        << "bye_during_idle.txt"
        << "alice"
        << "secret" << kNever << int(PushState::Waiting) << 0 << 0;
    QTest::newRow("no IDLE: polling") << "no_idle.txt"
                                      << "alice"
                                      << "secret" << kNever << int(PushState::Polling) << 0 << 0;
    QTest::newRow("a refused login") << "login_refused.txt"
                                     << "alice"
                                     << "secret" << kNever << int(PushState::Refused) << 0 << 0;
    QTest::newRow("LOGINDISABLED: no password in clear")
        << "logindisabled.txt"
        << "alice"
        << "secret" << kNever << int(PushState::Refused) << 0 << 0;
    // A server that sends what nobody asked for and hangs up in the middle: the connection is
    // dropped and reopened, nothing waits for the rest, and nothing is kept beyond the limit.
    QTest::newRow("a body cut short by a hang-up during IDLE")
        << "literal_cut_during_idle.txt"
        << "alice"
        << "secret" << kNever << int(PushState::Waiting) << 0 << 0;
    QTest::newRow("a line longer than the buffer cut short during IDLE")
        << "long_line_cut_during_idle.txt"
        << "alice"
        << "secret" << kNever << int(PushState::Waiting) << 0 << 0;
    QTest::newRow("a response beyond the limit during IDLE")
        << "response_beyond_limit.txt"
        << "alice"
        << "secret" << kNever << int(PushState::Waiting) << 0 << 0;
    QTest::newRow("quoted user name, password as a literal")
        << "literal_password.txt"
        << "a\"b"
        << "pässword" << kNever << int(PushState::Refused) << 0 << 0;
}

void TestCheckCycle::PushConnection()
{
    QFETCH(QString, transcript);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, renewMs);
    QFETCH(int, state);
    QFETCH(int, queries);
    QFETCH(int, told);

    CScriptedPeer peer;
    QVERIFY(StartScript(peer, "imap-push/" + transcript));
    CCycleFixture fixture(peer.Port());
    fixture.m_settings.m_strUserName = user.toStdString();
    fixture.m_settings.m_strPassword = password.toStdString();
    CCheckCycle& cycle = *fixture.m_pCycle;
    cycle.m_nRenewMs = renewMs;
    cycle.Start();

    // The first counted check opens the push connection.
    CCheckState first;
    QCOMPARE(QueryAndWait(cycle, first).m_outcome, QueryOutcome::StatusRead);
    QTRY_COMPARE_WITH_TIMEOUT(int(cycle.Push()), state, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.m_nQueries - 1, queries, 20000);
    QCOMPARE(fixture.m_told.size(), told);
    QVERIFY(cycle.IsTimerActive());
    cycle.Stop();
    CheckScriptRan(peer);
}

// The push connection's news that arrives while a check runs is read once the check is over,
// and a recount follows: nothing is sent on it meanwhile.
void TestCheckCycle::AWaitServingPaintingNeverReadsThePush()
{
    CScriptedPeer peer;
    QVERIFY(StartScript(peer, "imap-push/news_during_check.txt"));
    CCycleFixture fixture(peer.Port());
    CCheckCycle& cycle = *fixture.m_pCycle;
    cycle.m_nStallMs = 5000;
    // Each check waits 1.5 s the way a check waits for its server, and notes what the push
    // connection sent and whether its state moved meanwhile.
    QList<qsizetype> sentDuringWaits;
    fixture.m_duringQuery = [&](const CChannelOptions&) {
        // The session runs on its own thread; the cycle's thread serves painting meanwhile.
        const qsizetype before = peer.ReceivedSoFar();
        const PushState stateBefore = cycle.Push();
        QThread::msleep(1500);
        sentDuringWaits << peer.ReceivedSoFar() - before << qsizetype(cycle.Push() != stateBefore);
    };
    cycle.Start();
    CCheckState first;
    (void)QueryAndWait(cycle, first);
    // The news came during the first check's wait; it is read after it: DONE, a second check,
    // IDLE again.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.m_nQueries, 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(int(cycle.Push()), int(PushState::Idling), 20000);
    // Nothing was sent and no state changed while a check waited.
    QCOMPARE(sentDuringWaits, (QList<qsizetype>{0, 0, 0, 0}));
    cycle.Stop();
    CheckScriptRan(peer);
}

// A server that never stops sending: the push connection reads a slice at a time and the event
// loop runs between the slices (painting, timers, the signal that ends the program).
void TestCheckCycle::AFloodLeavesTheEventLoopServed()
{
    CScriptedPeer peer;
    QVERIFY(StartScript(peer, "imap-push/flood_during_idle.txt"));
    CCycleFixture fixture(peer.Port());
    CCheckCycle& cycle = *fixture.m_pCycle;
    cycle.Start();
    CCheckState first;
    (void)QueryAndWait(cycle, first);
    QTRY_COMPARE_WITH_TIMEOUT(int(cycle.Push()), int(PushState::Idling), 20000);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(50);
    QTest::qWait(2000);
    ticker.stop();
    // 40 ticks without the flood; a loaded machine still gives more than a few.
    QVERIFY2(ticks >= 8, qPrintable(QStringLiteral("%1 ticks in 2 s").arg(ticks)));
    QCOMPARE(int(cycle.Push()), int(PushState::Idling));
    QElapsedTimer clock;
    clock.start();
    cycle.Stop();
    QVERIFY(clock.elapsed() < 1000);
    QVERIFY(peer.Finish());
    QVERIFY(peer.ClientClosed());
}

void TestCheckCycle::RefusedLoginIsToldOnce()
{
    // Each attempt meets a server of its own that refuses the login.
    std::vector<std::unique_ptr<CScriptedPeer>> peers;
    const auto nextServer = [&peers]() -> quint16 {
        peers.push_back(std::make_unique<CScriptedPeer>());
        QString error;
        if (!peers.back()->LoadTranscript(DataPath("imap-push/login_refused.txt"), error) ||
            !peers.back()->Start())
            return 0;
        return peers.back()->Port();
    };
    CCycleFixture fixture(nextServer());
    CCheckCycle& cycle = *fixture.m_pCycle;
    cycle.Start();
    CCheckState first;
    (void)QueryAndWait(cycle, first);
    QCOMPARE(int(cycle.Push()), int(PushState::Refused));
    QVERIFY(fixture.m_told.isEmpty()); // the check meets the same refusal and tells it
    for (int interval = 0; interval < 2; ++interval) {
        fixture.m_settings.m_nPort = nextServer();
        cycle.OnTimer();
        QTRY_VERIFY(!cycle.IsBusy());
        QCOMPARE(int(cycle.Push()), int(PushState::Refused));
        QCOMPARE(fixture.m_told,
                 QByteArrayList{"NO [AUTHENTICATIONFAILED] Authentication failed."});
    }
    // A resume tries it again the same way.
    fixture.m_settings.m_nPort = nextServer();
    cycle.OnResumed();
    QTest::qWait(1000);
    QCOMPARE(int(cycle.Push()), int(PushState::Refused));
    QCOMPARE(fixture.m_told.size(), 1);
    // The intervals only try the push connection again; no check shows the same refusal.
    QCOMPARE(fixture.m_nQueries, 1);
    cycle.Stop();
    for (const auto& peer : peers)
        QVERIFY(peer->Finish());
}

void TestCheckCycle::BackoffDoublesUpToTheInterval()
{
    // Nothing listens there: every reopening fails, each after a longer wait.
    CCycleFixture fixture(FreePort());
    fixture.m_settings.m_nUpdateMinutes = 1;
    CCheckCycle& cycle = *fixture.m_pCycle;
    QSignalSpy states(&cycle, &CCheckCycle::PushStateChanged);
    cycle.Start();
    CCheckState first;
    (void)QueryAndWait(cycle, first);
    QTRY_COMPARE_WITH_TIMEOUT(int(cycle.Push()), int(PushState::Waiting), 20000);
    QCOMPARE(cycle.BackoffMs(), 1000);
    QTRY_COMPARE_WITH_TIMEOUT(cycle.BackoffMs(), 2000, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(cycle.BackoffMs(), 4000, 20000);
    QVERIFY(fixture.m_told.isEmpty());
    // The periodic checks wait while the connection is being reopened.
    cycle.OnTimer();
    QCOMPARE(fixture.m_nQueries, 1);
    // New settings start afresh: nothing is reopened until the next check.
    cycle.RestartCheckTimer();
    QCOMPARE(int(cycle.Push()), int(PushState::Off));
    QCOMPARE(cycle.BackoffMs(), 0);
    QTest::qWait(1500);
    QCOMPARE(int(cycle.Push()), int(PushState::Off));
    cycle.Stop();
}

void TestCheckCycle::Pop3NeverOpensAPushConnection()
{
    CCycleFixture fixture(FreePort());
    fixture.m_settings.m_strProtocol = "pop3";
    CCheckCycle& cycle = *fixture.m_pCycle;
    cycle.Start();
    cycle.OnTimer();
    QTRY_COMPARE(fixture.m_nQueries, 1);
    QTRY_VERIFY(!cycle.IsBusy());
    QCOMPARE(int(cycle.Push()), int(PushState::Off));
    QVERIFY(cycle.IsTimerActive());
    QCOMPARE(cycle.TimerInterval(), 600000);
}

// Against the real server: what Dovecot sends while IDLE runs asks for a check (a new message,
// one read elsewhere), and a restart of the server is followed by a new connection.
void TestCheckCycle::FollowsDovecot()
{
    CDovecotServer server;
    QString error;
    QVERIFY2(server.Start(error), qPrintable(error));
    QVERIFY(server.AddUser("alice", "secret"));
    CCycleFixture fixture(server.ImapPort());
    CCheckCycle& cycle = *fixture.m_pCycle;
    cycle.Start();
    CCheckState first;
    (void)QueryAndWait(cycle, first);
    QCOMPARE(int(cycle.Push()), int(PushState::Idling));

    QVERIFY(server.AddMessage("alice", ReadFile(DataPath("pop3/plain.eml"))));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.m_nQueries, 2, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(int(cycle.Push()), int(PushState::Idling), 30000);

    QVERIFY(ImapCommands(server.ImapPort(), {"a1 LOGIN alice secret", "a2 SELECT INBOX",
                                             "a3 STORE 1 +FLAGS (\\Seen)", "a4 LOGOUT"}));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.m_nQueries, 3, 30000);

    server.Stop();
    QTRY_COMPARE_WITH_TIMEOUT(int(cycle.Push()), int(PushState::Waiting), 30000);
    QVERIFY2(server.Start(error), qPrintable(error));
    // Reopened by itself, and a check follows (mail may have come meanwhile).
    QTRY_COMPARE_WITH_TIMEOUT(int(cycle.Push()), int(PushState::Idling), 90000);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.m_nQueries, 4, 30000);
    QVERIFY(fixture.m_told.isEmpty());
    cycle.Stop();
    server.Stop();
}

// A connection whose server stops answering is given up at the renewal at the latest, 10
// minutes after the last news, and a DONE or IDLE left unanswered for 30 s is a dead one.
void TestCheckCycle::DeadConnectionIsNoticedInTime()
{
    CSettings settings;
    CCheckCycle cycle(settings, {});
    QVERIFY2(cycle.m_nRenewMs <= 10 * 60 * 1000, qPrintable(QString::number(cycle.m_nRenewMs)));
    QVERIFY2(cycle.m_nStallMs <= 30 * 1000, qPrintable(QString::number(cycle.m_nStallMs)));
}

// A resume, or the network back after it was down: the back-off starts afresh and a check
// runs at once, from the event loop.
void TestCheckCycle::WakingStartsAfresh_data()
{
    QTest::addColumn<bool>("network");
    QTest::newRow("resumed from suspend") << false;
    QTest::newRow("the network back") << true;
}

void TestCheckCycle::WakingStartsAfresh()
{
    QFETCH(bool, network);
    CCycleFixture fixture(FreePort());
    fixture.m_settings.m_nUpdateMinutes = 1;
    CCheckCycle& cycle = *fixture.m_pCycle;
    cycle.Start();
    CCheckState first;
    (void)QueryAndWait(cycle, first);
    QTRY_COMPARE_WITH_TIMEOUT(cycle.BackoffMs(), 4000, 20000);
    if (network) {
        cycle.OnNetworkReachable(false);
        cycle.OnNetworkReachable(true);
    } else {
        cycle.OnResumed();
    }
    // Not inside the signal's handler: a wait may be running there.
    QCOMPARE(fixture.m_nQueries, 1);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.m_nQueries, 2, 1000);
    QCOMPARE(cycle.BackoffMs(), 1000);
    QCOMPARE(int(cycle.Push()), int(PushState::Waiting));
    QVERIFY(fixture.m_told.isEmpty());
    cycle.Stop();
}

// Reopening while the desktop says the network is down fails without lengthening the back-off,
// and is not tried again every few seconds.
void TestCheckCycle::NetworkDownKeepsTheBackoff()
{
    CCycleFixture fixture(FreePort());
    fixture.m_settings.m_nUpdateMinutes = 1;
    CCheckCycle& cycle = *fixture.m_pCycle;
    cycle.Start();
    cycle.OnNetworkReachable(false);
    QVERIFY(cycle.IsNetworkDown());
    CCheckState first;
    (void)QueryAndWait(cycle, first);
    QCOMPARE(int(cycle.Push()), int(PushState::Waiting));
    QCOMPARE(cycle.BackoffMs(), 0);
    QTest::qWait(3500);
    QCOMPARE(int(cycle.Push()), int(PushState::Waiting));
    QCOMPARE(cycle.BackoffMs(), 0);
    cycle.OnNetworkReachable(true);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.m_nQueries, 2, 1000);
    QCOMPARE(cycle.BackoffMs(), 1000);
    cycle.Stop();
}

// At a resume the push connection is not trusted: a new one is opened, and a check runs.
void TestCheckCycle::ResumeReconnectsALiveConnection()
{
    CDovecotServer server;
    QString error;
    QVERIFY2(server.Start(error), qPrintable(error));
    QVERIFY(server.AddUser("alice", "secret"));
    CCycleFixture fixture(server.ImapPort());
    CCheckCycle& cycle = *fixture.m_pCycle;
    cycle.Start();
    CCheckState first;
    (void)QueryAndWait(cycle, first);
    QCOMPARE(int(cycle.Push()), int(PushState::Idling));
    QSignalSpy states(&cycle, &CCheckCycle::PushStateChanged);
    cycle.OnResumed();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.m_nQueries, 2, 10000);
    QCOMPARE(int(cycle.Push()), int(PushState::Idling));
    QCOMPARE(states.size(), 2);
    QCOMPARE(states.at(0).at(0).value<PushState>(), PushState::Off);
    QCOMPARE(states.at(1).at(0).value<PushState>(), PushState::Idling);
    QVERIFY(server.AddMessage("alice", ReadFile(DataPath("pop3/plain.eml"))));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.m_nQueries, 3, 30000);
    cycle.Stop();
    server.Stop();
}

QTEST_GUILESS_MAIN(TestCheckCycle)
#include "test_check_cycle.moc"
