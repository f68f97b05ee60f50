// The envelope's view and frame without a real display: the check cycle's state changes, the
// sound rule, the cursor, the double click, the timers and the end of the program.
#include "app/MainFrame.h"
#include "app/PelmoraView.h"
#include "core/SecretStore.h"
#include "tests/app/RunCheck.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QMoveEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace TestSupport;

namespace {

// Keeps what the view stores in a place that outlives the view.
class CMemorySecretStore final : public ISecretStore
{
public:
    explicit CMemorySecretStore(QByteArray* pStored) : m_pStored(pStored) {}
    CSecretResult Read(const std::string&) override { return {SecretStatus::NotFound, {}, {}}; }
    SecretWrite Write(const std::string&, const std::string& secret) override
    {
        *m_pStored = QByteArray::fromStdString(secret);
        return SecretWrite::Stored;
    }
    QByteArray* m_pStored;
};

// Everything the view did to the outside world, and what the next query answers.
struct CWorld
{
    QueryOutcome m_nextOutcome = QueryOutcome::StatusRead;
    bool m_bRealQuery = false; // the real POP3 check, against the server of the settings
    qint32 m_nNextCount = 0;
    bool m_bNextPet = false;
    bool m_bNextReached = false; // a failed check reached the server
    int m_nQueries = 0;
    int m_nQueryMs = 0; // how long each query takes, on its own thread
    int m_nStepMs = 0;  // how long each step of the sweep stands
    int m_nPauses = 0;
    QStringList m_played;
    int m_nStops = 0;
    QList<QByteArray> m_launched;
    QList<QPair<QByteArray, bool>> m_messages;
    QByteArray m_storedSecret;

    CQueryFunction Query()
    {
        return [this](const CSettings& settings, std::int32_t nKnownMessages,
                      const CChannelOptions& options, const CMailProgress& progress,
                      const CMailQuery& query) {
            ++m_nQueries;
            if (!options.m_stopRequested)
                qFatal("the exchange must end when the program does");
            QThread::msleep(static_cast<unsigned long>(m_nQueryMs));
            if (m_bRealQuery)
                return QueryServer(settings, nKnownMessages, options, progress, query);
            CQueryResult result;
            result.m_outcome = m_nextOutcome;
            if (m_nextOutcome != QueryOutcome::StatusRead) {
                result.m_strMessage =
                    m_nextOutcome == QueryOutcome::Failed ? "-ERR nope" : "broken";
                result.m_bReached = m_bNextReached;
                return result;
            }
            result.m_bCounted = true;
            result.m_nMessages = m_nNextCount;
            result.m_strCountText =
                std::to_string(m_nNextCount) + (m_nNextCount > 1 ? " messages" : " message");
            progress.m_onCounted(result.m_nMessages, result.m_strCountText);
            if (m_nNextCount != 0 && m_bNextPet) {
                result.m_bPetFound = true;
                progress.m_onPetFound();
            }
            return result;
        };
    }

    CViewServices Services()
    {
        CViewServices services;
        services.sweepStepMs = [this] {
            ++m_nPauses;
            return m_nStepMs;
        };
        services.playSound = [this](const QString& path) { m_played << path; };
        services.stopSound = [this] { ++m_nStops; };
        services.launch = [this](const QByteArray& line) {
            m_launched << line;
            return true;
        };
        services.showMessage = [this](const QByteArray& text, bool stop,
                                      std::function<void()> closed) {
            m_messages.append({text, stop});
            // The user closes it at once.
            if (closed)
                closed();
        };
        return services;
    }
};

// A frame with its view over a settings file in a temporary folder.
struct CFixture
{
    explicit CFixture(const QByteArray& ini = QByteArray())
    {
        m_strPath = m_dir.filePath("Pelmora.ini");
        if (!ini.isNull())
            WriteFile(m_strPath, ini);
        m_pMailbox =
            std::make_unique<CMailbox>(Std(m_strPath), "Pelmora", m_world.Query(), m_store);
        m_pFrame = std::make_unique<CMainFrame>(Std(m_strPath), QRect(0, 0, 1024, 768));
        m_pFrame->OnCreate(*m_pMailbox, m_world.Services());
        View().OnInitialUpdate();
    }
    CPelmoraView& View() { return *m_pFrame->View(); }
    CMailbox& Mailbox() { return *m_pMailbox; }
    QTemporaryDir m_dir;
    QString m_strPath;
    CWorld m_world;
    CMemorySecretStore m_store{&m_world.m_storedSecret};
    std::unique_ptr<CMailbox> m_pMailbox;
    std::unique_ptr<CMainFrame> m_pFrame;
};

const COLORREF kNormal = MakeColor(220, 220, 255);
const COLORREF kMail = MakeColor(128, 128, 255);
const COLORREF kPet = MakeColor(255, 128, 255);

} // namespace

class TestView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void NetworkDownHidesOnlyChecksThatNeverStarted_data();
    void NetworkDownHidesOnlyChecksThatNeverStarted();
    void StartsInTheConstructedState();
    void CheckStateChanges();
    void SoundRule_data();
    void SoundRule();
    void CursorIndex_data();
    void CursorIndex();
    void ACycleHoldsOnlyItsOwnEnvelope();
    void DoubleClick_data();
    void DoubleClick();
    void PopupIsPlacedAndHiddenByItsTimer();
    void CheckTimerIntervalAndClamp_data();
    void CheckTimerIntervalAndClamp();
    void PeriodicCheckRestartsTimerAfterNetworkError();
    void FirstPaintStartsExactlyOneCycle_data();
    void FirstPaintStartsExactlyOneCycle();
    void FramePositionClamp_data();
    void FramePositionClamp();
    void PlacesOnTodaysScreens_data();
    void PlacesOnTodaysScreens();
    void ExitSavesEverything();
    void FailedSaveIsToldOnce();
};

void TestView::StartsInTheConstructedState()
{
    CFixture fixture("[COLOR]\nnormal color R=1\n");
    CPelmoraView& view = fixture.View();
    QCOMPARE(view.Mailbox().State().m_nMessages, 0);
    QCOMPARE(view.Mailbox().State().m_strCountText, QByteArray("???"));
    QCOMPARE(view.Mailbox().State().m_crCurrent, view.Mailbox().m_settings.m_crNormal);
    QCOMPARE(RedOf(view.Mailbox().m_settings.m_crNormal), 1);
    QVERIFY(view.IsTimerActive(CPelmoraView::IDT_CHECK));
    QVERIFY(!view.CountPopup().isVisible());
}

void TestView::NetworkDownHidesOnlyChecksThatNeverStarted_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("reached");
    QTest::addColumn<bool>("networkDown");
    QTest::addColumn<bool>("box");
    const int failed = int(QueryOutcome::Failed);
    const int broken = int(QueryOutcome::NetworkError);
    QTest::newRow("network down, no connection") << failed << false << true << false;
    QTest::newRow("network down, broken before connecting") << broken << false << true << false;
    QTest::newRow("network down, the server refused") << failed << true << true << true;
    QTest::newRow("network down, broken after connecting") << broken << true << true << true;
    QTest::newRow("network up, no connection") << failed << false << false << true;
    QTest::newRow("network up, broken before connecting") << broken << false << false << true;
}

// While the desktop says the network is down, a check that could not even connect says
// nothing; the envelope follows it as always (the sweep after a failure before the count).
void TestView::NetworkDownHidesOnlyChecksThatNeverStarted()
{
    QFETCH(int, outcome);
    QFETCH(bool, reached);
    QFETCH(bool, networkDown);
    QFETCH(bool, box);
    CFixture fixture;
    CPelmoraView& view = fixture.View();
    CWorld& world = fixture.m_world;
    view.Cycle().OnNetworkReachable(!networkDown);
    world.m_nextOutcome = QueryOutcome(outcome);
    world.m_bNextReached = reached;
    RunCheck(view);
    QCOMPARE(world.m_messages.size(), box ? 1 : 0);
    QCOMPARE(world.m_nPauses, outcome == int(QueryOutcome::Failed) ? 53 : 0);
    view.Cycle().Stop();
}

void TestView::CheckStateChanges()
{
    CFixture fixture;
    CPelmoraView& view = fixture.View();
    CWorld& world = fixture.m_world;

    // A failure before the status changes nothing but still sweeps and shows the popup.
    world.m_nextOutcome = QueryOutcome::Failed;
    RunCheck(view);
    QCOMPARE(world.m_messages.size(), 1);
    QCOMPARE(world.m_messages[0], qMakePair(QByteArray("-ERR nope"), false));
    QCOMPARE(view.Mailbox().State().m_strCountText, QByteArray("???"));
    QCOMPARE(view.Mailbox().State().m_crCurrent, kNormal);
    QCOMPARE(world.m_nPauses, 53);
    QCOMPARE(view.CountPopup().ShownText(), QString("???"));

    world.m_nextOutcome = QueryOutcome::StatusRead;
    world.m_nNextCount = 3;
    RunCheck(view);
    QCOMPARE(view.Mailbox().State().m_nMessages, 3);
    QCOMPARE(view.Mailbox().State().m_strCountText, QByteArray("3 messages"));
    QCOMPARE(view.Mailbox().State().m_crPrevious, kNormal);
    QCOMPARE(view.Mailbox().State().m_crCurrent, kMail);
    QCOMPARE(view.CountPopup().ShownText(), QString("3 messages"));
    // The sweep ends with the envelope in the new colour.
    QCOMPARE(view.Picture().pixel(30, 30), qRgb(128, 128, 255));

    world.m_bNextPet = true;
    RunCheck(view);
    QCOMPARE(view.Mailbox().State().m_crPrevious, kMail);
    QCOMPARE(view.Mailbox().State().m_crCurrent, kPet);

    // A broken connection ends the cycle at once: no sweep, no popup, a stop-icon message.
    view.CountPopup().hide();
    world.m_nPauses = 0;
    world.m_nextOutcome = QueryOutcome::NetworkError;
    RunCheck(view);
    QCOMPARE(world.m_nPauses, 0);
    QVERIFY(!view.CountPopup().isVisible());
    QCOMPARE(world.m_messages.last(), qMakePair(QByteArray("broken"), true));
    QCOMPARE(view.Mailbox().State().m_crCurrent, kPet);
}

void TestView::SoundRule_data()
{
    QTest::addColumn<int>("playSound");
    QTest::addColumn<int>("previous");
    QTest::addColumn<int>("next");
    QTest::addColumn<bool>("plays");
    QTest::newRow("0 to 3") << 1 << 0 << 3 << true;
    QTest::newRow("3 to 3") << 1 << 3 << 3 << false;
    QTest::newRow("3 to 2") << 1 << 3 << 2 << false;
    QTest::newRow("2 to 5") << 1 << 2 << 5 << true;
    QTest::newRow("-1 to 0") << 1 << -1 << 0 << false;
    QTest::newRow("any non-zero flag is on") << 5 << 0 << 1 << true;
    QTest::newRow("sound off") << 0 << 0 << 3 << false;
}

void TestView::SoundRule()
{
    QFETCH(int, playSound);
    QFETCH(int, previous);
    QFETCH(int, next);
    QFETCH(bool, plays);
    CFixture fixture("[OTHER]\nplay sound=" + QByteArray::number(playSound) +
                     "\nsound file=/tmp/new mail.wav\n");
    CPelmoraView& view = fixture.View();
    fixture.m_world.m_nNextCount = previous;
    RunCheck(view);
    fixture.m_world.m_played.clear();
    fixture.m_world.m_nNextCount = next;
    RunCheck(view);
    QCOMPARE(fixture.m_world.m_played, plays ? QStringList{"/tmp/new mail.wav"} : QStringList());
}

void TestView::CursorIndex_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("index");
    QTest::newRow("-2") << -2 << 0;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("2") << 2 << 2;
    QTest::newRow("3") << 3 << 3;
    QTest::newRow("4") << 4 << 4;
    QTest::newRow("250") << 250 << 4;
}

void TestView::CursorIndex()
{
    QFETCH(int, count);
    QFETCH(int, index);
    QCOMPARE(CPelmoraView::CursorIndex(count), index);
}

// A check cycle (its query on a thread of its own, then the sweep step by step) leaves the event
// loop going, so other envelopes' timers and input go on; input to its own envelope waits until
// it is over, and checks asked for meanwhile come after it, as one.
void TestView::ACycleHoldsOnlyItsOwnEnvelope()
{
    CFixture fixture("[OTHER]\non double click=1\napplication=mail\n");
    CPelmoraView& view = fixture.View();
    CWorld& world = fixture.m_world;
    world.m_nQueryMs = 400;
    world.m_nStepMs = 10;
    world.m_nNextCount = 2;
    int ticks = 0;
    int ticksAtLaunch = -1;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        ++ticks;
        if (ticksAtLaunch < 0 && !world.m_launched.isEmpty())
            ticksAtLaunch = ticks;
    });
    ticker.start(20);
    view.CheckNow();
    QVERIFY(view.IsCycleRunning());
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(30, 12));
    view.CheckNow();
    view.CheckNow();
    QTest::qWait(200);
    QVERIFY(world.m_launched.isEmpty());
    QTRY_COMPARE(world.m_nQueries, 2);
    QTRY_VERIFY(!view.IsCycleRunning());
    QTest::qWait(300);
    QCOMPARE(world.m_nQueries, 2);
    QCOMPARE(world.m_nPauses, 2 * 53);
    // The double click was handled once the first cycle was over, and before the second.
    QCOMPARE(world.m_launched, QList<QByteArray>{"mail"});
    QCOMPARE(view.Mailbox().State().m_nMessages, 2);
    // 400 ms of query and 530 ms of sweep: the ticker went on meanwhile.
    QVERIFY2(ticksAtLaunch >= 10, qPrintable(QString::number(ticksAtLaunch)));
}

void TestView::DoubleClick_data()
{
    QTest::addColumn<int>("launch");
    QTest::addColumn<int>("playSound");
    QTest::newRow("launch on, sound on") << 1 << 1;
    QTest::newRow("launch on, sound off") << 1 << 0;
    QTest::newRow("launch off, sound on") << 0 << 1;
}

void TestView::DoubleClick()
{
    QFETCH(int, launch);
    QFETCH(int, playSound);
    CFixture fixture("[OTHER]\non double click=" + QByteArray::number(launch) +
                     "\nplay sound=" + QByteArray::number(playSound) +
                     "\napplication=\"/usr/bin/mail client\" -check\n");
    CPelmoraView& view = fixture.View();
    fixture.m_world.m_nNextCount = 4;
    RunCheck(view);
    view.OnLButtonDblClk();
    QCOMPARE(fixture.m_world.m_nStops, playSound ? 1 : 0);
    if (launch) {
        QCOMPARE(fixture.m_world.m_launched, QList<QByteArray>{"\"/usr/bin/mail client\" -check"});
        QCOMPARE(view.Mailbox().State().m_nMessages, 0);
        QCOMPARE(view.Mailbox().State().m_strCountText, QByteArray("0 message"));
        QCOMPARE(view.Mailbox().State().m_crCurrent, kNormal);
        QCOMPARE(view.Mailbox().State().m_crPrevious, kNormal); // the double click leaves it alone
        QCOMPARE(view.Picture().pixel(30, 30), qRgb(220, 220, 255));
        // The next check that counts 4 again is a rise.
        fixture.m_world.m_played.clear();
        RunCheck(view);
        QCOMPARE(fixture.m_world.m_played.size(), playSound ? 1 : 0);
    } else {
        QVERIFY(fixture.m_world.m_launched.isEmpty());
        QCOMPARE(view.Mailbox().State().m_nMessages, 4);
        QCOMPARE(view.Mailbox().State().m_crCurrent, kMail);
    }
}

void TestView::PopupIsPlacedAndHiddenByItsTimer()
{
    CFixture fixture("[POSITION]\nX=300\nY=200\n");
    CPelmoraView& view = fixture.View();
    RunCheck(view);
    QVERIFY(view.CountPopup().isVisible());
    QCOMPARE(view.CountPopup().geometry(), QRect(300, 220, 70, 17));
    QVERIFY(view.IsTimerActive(CPelmoraView::IDT_POPUP));
    // The window manager places the frame after the popup came: the popup goes with it.
    QMoveEvent moved(QPoint(40, 500), QPoint(300, 200));
    QCoreApplication::sendEvent(fixture.m_pFrame.get(), &moved);
    QCOMPARE(view.CountPopup().geometry(), QRect(40, 520, 70, 17));
    // Once the user takes the envelope, the popup stays where it showed.
    view.OnLButtonDown(QPoint(50, 510));
    QMoveEvent dragged(QPoint(400, 300), QPoint(40, 500));
    QCoreApplication::sendEvent(fixture.m_pFrame.get(), &dragged);
    QCOMPARE(view.CountPopup().geometry(), QRect(40, 520, 70, 17));
    view.OnLButtonUp(QPoint(410, 310));
    // A second cycle restarts the one-second timer; its end hides the popup.
    RunCheck(view);
    QVERIFY(view.IsTimerActive(CPelmoraView::IDT_POPUP));
    view.OnTimer(CPelmoraView::IDT_POPUP);
    QVERIFY(!view.CountPopup().isVisible());
    QVERIFY(!view.IsTimerActive(CPelmoraView::IDT_POPUP));
    QTRY_VERIFY_WITH_TIMEOUT(!view.CountPopup().isVisible(), 100);
}

void TestView::CheckTimerIntervalAndClamp_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("interval");
    QTest::newRow("10 minutes") << 10 << 600000;
    QTest::newRow("999 minutes") << 999 << 59940000;
    QTest::newRow("0 is one minute") << 0 << 60000;
    QTest::newRow("negative is one minute") << -5 << 60000;
    QTest::newRow("largest that fits") << 35791 << 35791 * 60000;
    QTest::newRow("beyond 32 bits is the largest") << 100000 << 35791 * 60000;
}

void TestView::CheckTimerIntervalAndClamp()
{
    QFETCH(int, minutes);
    QFETCH(int, interval);
    CFixture fixture("[POP3]\nupdate=" + QByteArray::number(minutes) + "\n");
    QCOMPARE(fixture.View().TimerInterval(CPelmoraView::IDT_CHECK), interval);
}

void TestView::PeriodicCheckRestartsTimerAfterNetworkError()
{
    CFixture fixture("[POP3]\nupdate=7\n");
    CPelmoraView& view = fixture.View();
    fixture.m_world.m_nextOutcome = QueryOutcome::NetworkError;
    view.Mailbox().m_settings.m_nUpdateMinutes = 3; // as if the settings sheet changed it meanwhile
    view.OnTimer(CPelmoraView::IDT_CHECK);
    QTRY_COMPARE(fixture.m_world.m_nQueries, 1);
    QTRY_VERIFY(!view.IsCycleRunning());
    QVERIFY(view.IsTimerActive(CPelmoraView::IDT_CHECK));
    QCOMPARE(view.TimerInterval(CPelmoraView::IDT_CHECK), 180000);
}

void TestView::FirstPaintStartsExactlyOneCycle_data()
{
    // What the first check meets, and how it is told: no message, or one with the stop icon
    // (true) or the exclamation mark (false).
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("messages");
    QTest::addColumn<bool>("stopIcon");
    QTest::newRow("mailbox read") << QString() << int(QueryOutcome::StatusRead) << 0 << false;
    QTest::newRow("server refuses") << QString() << int(QueryOutcome::Failed) << 1 << false;
    QTest::newRow("reset after the greeting, USER unanswered")
        << "pop3/reset_after_user.txt" << int(QueryOutcome::NetworkError) << 1 << true;
}

void TestView::FirstPaintStartsExactlyOneCycle()
{
    QFETCH(QString, transcript);
    QFETCH(int, outcome);
    QFETCH(int, messages);
    QFETCH(bool, stopIcon);
    CScriptedPeer peer;
    // A server is set (the stand-in answers for it): without one a first start asks for one.
    QByteArray ini = "[POP3]\npop3 server=mail.invalid\n";
    if (!transcript.isEmpty()) {
        QString error;
        QVERIFY2(peer.LoadTranscript(DataPath(transcript), error), qPrintable(error));
        QVERIFY(peer.Start());
        ini = "[POP3]\npop3 server=127.0.0.1\nport number=" + QByteArray::number(peer.Port()) +
              "\nuser name=alice\npassword=secret\n";
    }
    CFixture fixture(ini);
    CWorld& world = fixture.m_world;
    world.m_bRealQuery = !transcript.isEmpty();
    world.m_nextOutcome = QueryOutcome(outcome);
    CPelmoraView& view = fixture.View();
    fixture.m_pFrame->show();
    QVERIFY(QTest::qWaitForWindowExposed(fixture.m_pFrame.get()));
    QTRY_COMPARE(world.m_nQueries, 1);
    QTRY_VERIFY(!view.IsCycleRunning());
    view.repaint();
    view.update();
    QTest::qWait(50);
    QCOMPARE(world.m_nQueries, 1);
    QCOMPARE(world.m_messages.size(), messages);
    for (const auto& told : world.m_messages) {
        QVERIFY(!told.first.isEmpty());
        QCOMPARE(told.second, stopIcon);
    }
    if (!transcript.isEmpty()) {
        QVERIFY(peer.Finish());
        // The envelope is not taken for an empty mailbox: no sweep, no count.
        QCOMPARE(view.Mailbox().State().m_strCountText, std::string("???"));
        QVERIFY(!view.CountPopup().isVisible());
    }
}

void TestView::FramePositionClamp_data()
{
    QTest::addColumn<QPoint>("stored");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("inside") << QPoint(300, 200) << QPoint(300, 200);
    QTest::newRow("beyond the right edge") << QPoint(5000, 10) << QPoint(0, 10);
    QTest::newRow("beyond the bottom edge") << QPoint(10, 769) << QPoint(10, 0);
    QTest::newRow("exactly at the right edge") << QPoint(1024, 768) << QPoint(1024, 768);
    QTest::newRow("negative stays") << QPoint(-40, -30) << QPoint(-40, -30);
}

void TestView::FramePositionClamp()
{
    QFETCH(QPoint, stored);
    QFETCH(QPoint, expected);
    QCOMPARE(CMainFrame::ClampPosition(stored, QRect(0, 0, 1024, 768)), expected);
}

void TestView::PlacesOnTodaysScreens_data()
{
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QPoint>("place");
    QTest::addColumn<QPoint>("started");
    QTest::addColumn<QPoint>("stored");
    const QList<QRect> wide{QRect(0, 0, 3000, 1000)};
    const QList<QRect> pair{QRect(0, 0, 1024, 768), QRect(1024, 0, 1024, 768)};
    const QList<QRect> one{QRect(0, 0, 1024, 768)};
    QTest::newRow("wide screen, x 2600")
        << wide << QPoint(2600, 100) << QPoint(2600, 100) << QPoint(2600, 100);
    QTest::newRow("wide screen, x 5000")
        << wide << QPoint(5000, 100) << QPoint(0, 100) << QPoint(0, 100);
    QTest::newRow("second screen")
        << pair << QPoint(1500, 300) << QPoint(1500, 300) << QPoint(1500, 300);
    QTest::newRow("a sliver on the second screen")
        << pair << QPoint(2047, 767) << QPoint(2047, 767) << QPoint(2047, 767);
    QTest::newRow("just beyond the second screen")
        << pair << QPoint(2048, 100) << QPoint(0, 100) << QPoint(0, 100);
    QTest::newRow("below both screens")
        << pair << QPoint(300, 1600) << QPoint(300, 0) << QPoint(300, 0);
    // One screen no larger than 2000 x 1500: as the rules always were.
    QTest::newRow("one screen, right of it")
        << one << QPoint(1030, 10) << QPoint(0, 10) << QPoint(1030, 10);
    QTest::newRow("one screen, far left")
        << one << QPoint(-500, 10) << QPoint(-500, 10) << QPoint(-500, 10);
    QTest::newRow("one screen, beyond 2000")
        << one << QPoint(2100, 10) << QPoint(0, 10) << QPoint(0, 10);
}

// Where a stored place starts the envelope, and what a drop there stores.
void TestView::PlacesOnTodaysScreens()
{
    QFETCH(QList<QRect>, screens);
    QFETCH(QPoint, place);
    QFETCH(QPoint, started);
    QFETCH(QPoint, stored);
    QCOMPARE(CMainFrame::ClampPosition(place, screens.first(), screens), started);
    QCOMPARE(CPelmoraView::PositionToStore(place, screens), stored);
}

void TestView::ExitSavesEverything()
{
    CFixture fixture("[POP3]\npassword=plain\n[Mine]\nkeep=1\n");
    CPelmoraView& view = fixture.View();
    QSignalSpy exit(&view, &CPelmoraView::ExitRequested);
    view.OnMailExit();
    QCOMPARE(exit.size(), 1);
    view.SaveForExit();
    const QByteArray saved = ReadFile(fixture.m_strPath);
    QVERIFY(saved.contains("[Mine]\nkeep=1\n"));
    QVERIFY(saved.contains("update=10\n"));
    QVERIFY(saved.contains("sound file=\n"));
    QVERIFY(!saved.contains("password"));
    QCOMPARE(fixture.m_world.m_storedSecret, QByteArray("plain"));
}

void TestView::FailedSaveIsToldOnce()
{
    // A settings "file" that is a folder cannot be written.
    CFixture fixture;
    QVERIFY(QDir(fixture.m_dir.path()).mkdir("blocked.ini"));
    const QString blocked = fixture.m_dir.filePath("blocked.ini");
    CWorld world;
    CMemorySecretStore store(&world.m_storedSecret);
    CMailbox mailbox(Std(blocked), "blocked", world.Query(), store);
    CMainFrame frame(Std(blocked), QRect(0, 0, 1024, 768));
    frame.OnCreate(mailbox, world.Services());
    frame.View()->SaveSettings();
    frame.View()->SaveSettings();
    QCOMPARE(world.m_messages.size(), 1);
    QVERIFY2(world.m_messages[0].first.startsWith("Pelmora could not write its settings to " +
                                                  blocked.toUtf8()),
             world.m_messages[0].first.constData());
    QCOMPARE(world.m_messages[0].second, false);
}

QTEST_MAIN(TestView)
#include "test_view.moc"
