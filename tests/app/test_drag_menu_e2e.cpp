// Dragging and the menu as a user meets them: the real binary on an X display with a window
// manager, checking a real Dovecot, driven with the real mouse and looked at in screenshots;
// the popup and the drag follow the envelope when something else moved it.
// The display is wider than 2000 pixels, so an envelope can be dropped beyond that edge; a
// second display has two screens side by side (two RandR monitors).
#include "tests/support/DovecotServer.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestSupport.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

namespace {

const QRgb kMail = qRgb(128, 128, 255);

// A pixel of the envelope's top band (view point (28, 10)) and one of its hollow middle
// (view point (28, 20)).
QPoint OnTheBand(QPoint frame)
{
    return frame + QPoint(30, 12);
}
QPoint InTheMiddle(QPoint frame)
{
    return frame + QPoint(30, 22);
}

} // namespace

class TestDragMenuEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void DragStoresThePlaceAndExitEndsTheProgram();
    void TwoScreensKeepTheEnvelopeOnTheSecond_data();
    void TwoScreensKeepTheEnvelopeOnTheSecond();

private:
    // The settings of the test's account with the envelope at `position`.
    [[nodiscard]] QByteArray Settings(QPoint position) const;

    CDovecotServer m_server;
    CPrivateDisplay m_display;
    QTemporaryDir m_dir;
};

void TestDragMenuEndToEnd::initTestCase()
{
    if (!qEnvironmentVariableIsSet("PELMORA_TEST_DESKTOP"))
        QSKIP("needs the desktop of tests/with-desktop");
    QString error;
    QVERIFY2(m_display.Start(error), qPrintable(error));
    QVERIFY2(m_server.Start(error), qPrintable(error));
    QVERIFY(m_server.AddUser("alice", "secret"));
    QVERIFY(m_server.AddMessage("alice", ReadFile(DataPath("pop3/plain.eml"))));
}

QByteArray TestDragMenuEndToEnd::Settings(QPoint position) const
{
    return "[POSITION]\nX=" + QByteArray::number(position.x()) + "\nY=" +
           QByteArray::number(position.y()) + "\n[POP3]\npop3 server=127.0.0.1\nport number=" +
           QByteArray::number(m_server.Port()) + "\nuser name=alice\npassword=secret\nupdate=999\n";
}

void TestDragMenuEndToEnd::cleanupTestCase()
{
    m_server.Stop();
}

void TestDragMenuEndToEnd::DragStoresThePlaceAndExitEndsTheProgram()
{
    const QString settings = m_dir.filePath(QStringLiteral("Pelmora.ini"));
    QVERIFY(WriteFile(settings, "[POSITION]\nX=200\nY=150\n[POP3]\npop3 server=127.0.0.1\n"
                                "port number=" +
                                    QByteArray::number(m_server.Port()) +
                                    "\nuser name=alice\npassword=secret\nupdate=999\n"));
    QProcess notifier;
    notifier.setProcessEnvironment(m_display.Environment());
    notifier.setProcessChannelMode(QProcess::ForwardedChannels);
    notifier.start(QStringLiteral(PELMORA_BINARY), {"--config", settings});
    QVERIFY(notifier.waitForStarted());

    // The first check ends by drawing the envelope in the mail colour.
    const QRgb desktop = m_display.Grab().pixel(2599, 1699);
    QVERIFY(WaitFor(
        [this] {
            return m_display.Grab().pixel(OnTheBand({200, 150})) == kMail;
        },
        30000));
    QImage screen;

    // Moved from outside (as a window manager or a screen change may do): the popup of the
    // next check sits below the envelope's top edge where it really is, and a drag starts there.
    QString frameId;
    // Looked for until found: a window that goes while xdotool searches makes the search fail.
    QVERIFY(WaitFor(
        [&] {
            return m_display.FindWindowAt(notifier.processId(), {200, 150}, true, &frameId)
                .isValid();
        },
        10000));
    QVERIFY(m_display.Xdotool({"windowmove", frameId, "700", "500"}));
    QVERIFY(WaitFor(
        [this] {
            return m_display.Grab().pixel(OnTheBand({700, 500})) == kMail;
        },
        10000));
    QVERIFY(m_display.Xdotool({"mousemove", "730", "512"}));
    QVERIFY(m_display.Xdotool({"click", "3"}));
    QRect menu;
    QVERIFY(WaitFor(
        [&] {
            return (menu = m_display.FindWindowAt(notifier.processId(), {730, 512})).isValid();
        },
        5000));
    QVERIFY(m_display.Xdotool(
        {"mousemove", QString::number(menu.x() + 40), QString::number(menu.y() + 10)}));
    QVERIFY(m_display.Xdotool({"click", "1"})); // "check"
    // The popup keeps its place once hidden, so its place is seen however short it showed.
    QVERIFY(WaitFor(
        [&] {
            return m_display.FindWindowAt(notifier.processId(), {700, 520}, false).size() ==
                   QSize(70, 17);
        },
        30000));

    // Grabbed on the band, moved twice, dropped with its corner at (500, 100).
    QVERIFY(m_display.Xdotool({"mousemove", "730", "512"}));
    QVERIFY(m_display.Xdotool({"mousedown", "1"}));
    QVERIFY(m_display.Xdotool({"mousemove", "400", "300"}));
    QVERIFY(m_display.Xdotool({"mousemove", "530", "112"}));
    QVERIFY(m_display.Xdotool({"mouseup", "1"}));
    QVERIFY(WaitFor([&] { return StoredPosition(settings) == "X=500\nY=100"; }, 10000));
    screen = m_display.Grab();
    QCOMPARE(screen.pixel(OnTheBand({500, 100})), kMail);
    QCOMPARE(screen.pixel(InTheMiddle({500, 100})), desktop);
    QCOMPARE(screen.pixel(OnTheBand({700, 500})), desktop);

    // Dropped with its left edge at 2100, beyond the old limit of 2000 but on the screen: the
    // place is stored as it is.
    QVERIFY(m_display.Xdotool({"mousedown", "1"}));
    QVERIFY(m_display.Xdotool({"mousemove", "1300", "112"}));
    QVERIFY(m_display.Xdotool({"mousemove", "2130", "112"}));
    QVERIFY(m_display.Xdotool({"mouseup", "1"}));
    QVERIFY(WaitFor([&] { return StoredPosition(settings) == "X=2100\nY=100"; }, 10000));
    QVERIFY(WaitFor(
        [this] {
            return m_display.Grab().pixel(OnTheBand({2100, 100})) == kMail;
        },
        5000));

    // A right click opens the menu at the cursor; its last item, "exit", ends the program.
    // (No screenshots while the menu is open: it holds the pointer, which stalls them.)
    QVERIFY(m_display.Xdotool({"click", "3"}));
    QVERIFY(WaitFor(
        [&] {
            return (menu = m_display.FindWindowAt(notifier.processId(), {2130, 112})).isValid();
        },
        5000));
    QVERIFY2(menu.height() > 60, "the menu has its four rows");
    QVERIFY(m_display.Xdotool(
        {"mousemove", QString::number(menu.x() + 40), QString::number(menu.bottom() - 10)}));
    QVERIFY(m_display.Xdotool({"click", "1"}));
    QVERIFY(notifier.waitForFinished(20000));
    QCOMPARE(notifier.exitStatus(), QProcess::NormalExit);
    QCOMPARE(notifier.exitCode(), 0);

    const QByteArray saved = ReadFile(settings);
    QVERIFY2(saved.contains("[POSITION]\nX=2100\nY=100\n"), saved.constData());
    for (const char* key : {"user name=alice", "update=999", "mail color B=255", "sound file="})
        QVERIFY2(saved.contains(key), key);
    QVERIFY(!saved.contains("password"));

    // The next start puts it back there.
    QProcess again;
    again.setProcessEnvironment(m_display.Environment());
    again.setProcessChannelMode(QProcess::ForwardedChannels);
    again.start(QStringLiteral(PELMORA_BINARY), {"--config", settings});
    QVERIFY(again.waitForStarted());
    QVERIFY(WaitFor(
        [this] {
            return m_display.Grab().pixel(OnTheBand({2100, 100})) == kMail;
        },
        30000));
    again.terminate();
    QVERIFY(again.waitForFinished(20000));
    QCOMPARE(again.exitCode(), 0);
}

void TestDragMenuEndToEnd::TwoScreensKeepTheEnvelopeOnTheSecond_data()
{
    QTest::addColumn<QPoint>("stored");
    QTest::addColumn<QPoint>("shown");
    QTest::newRow("on the second screen") << QPoint(1500, 200) << QPoint(1500, 200);
    QTest::newRow("half over the edge between them") << QPoint(980, 200) << QPoint(980, 200);
    QTest::newRow("beyond both") << QPoint(5000, 200) << QPoint(0, 200);
}

// Two 1024 x 768 screens side by side: a place on the second one is kept across a start; one
// that no screen shows comes back onto the first (the primary) screen.
void TestDragMenuEndToEnd::TwoScreensKeepTheEnvelopeOnTheSecond()
{
    QFETCH(QPoint, stored);
    QFETCH(QPoint, shown);
    CPrivateDisplay display;
    QString error;
    QVERIFY2(display.Start(error, {"-screen", "0", "2048x768x24"}), qPrintable(error));
    // The X screen split into two monitors, as RandR describes two screens side by side.
    (void)display.Run(QStringLiteral("xrandr"), {"--delmonitor", "screen"}, true);
    (void)display.Run(QStringLiteral("xrandr"),
                      {"--setmonitor", "left", "1024/270x768/203+0+0", "screen"});
    (void)display.Run(QStringLiteral("xrandr"),
                      {"--setmonitor", "right", "1024/270x768/203+1024+0", "none"});
    QVERIFY(display.Run(QStringLiteral("xrandr"), {"--listmonitors"}).contains("Monitors: 2"));
    const QString settings = m_dir.filePath(QStringLiteral("two-screens.ini"));
    QVERIFY(WriteFile(settings, Settings(stored)));
    QProcess notifier;
    notifier.setProcessEnvironment(display.Environment());
    notifier.setProcessChannelMode(QProcess::ForwardedChannels);
    notifier.start(QStringLiteral(PELMORA_BINARY), {"--config", settings});
    QVERIFY(notifier.waitForStarted());
    QVERIFY2(WaitFor([&] { return display.Grab().pixel(OnTheBand(shown)) == kMail; }, 30000),
             "the envelope is not where it belongs");
    notifier.terminate();
    QVERIFY(notifier.waitForFinished(20000));
    QCOMPARE(notifier.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestDragMenuEndToEnd)
#include "test_drag_menu_e2e.moc"
