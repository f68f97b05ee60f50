// The envelope's mouse without a real display: the drag with the place it stores, clicks and
// double clicks, and the menu "mail" from the envelope and from the count popup.
#include "app/PopupMenu.h"
#include "tests/app/RunCheck.h"
#include "tests/app/ViewFixture.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace TestSupport;

namespace {

// Settings text that each test starts from, so the frame's top left corner begins at screen (300,
// 200). The places expected after a drag or click follow from that corner.
const QByteArray kAt300x200 = "[POSITION]\nX=300\nY=200\n";

// Delivers the event synchronously: when it returns, the handlers have run and the test can check
// their effects at once. `held` is the button state after the event, so a release of the only
// button passes Qt::NoButton.
void Send(QWidget& widget, QEvent::Type type, Qt::MouseButton button, QPoint screenPoint,
          Qt::MouseButtons held)
{
    // The local point is worked out from where the widget is now, so screen points stay right even
    // after the envelope has moved.
    QMouseEvent event(type, widget.mapFromGlobal(QPointF(screenPoint)), QPointF(screenPoint),
                      button, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// What a menu showed, and the item the user picks in it.
struct CMenuPick
{
    // An empty pick means that the menu is dismissed instead of an item being chosen.
    explicit CMenuPick(QString strPick = QString()) : m_strPick(std::move(strPick)) {}

    QString m_strPick;
    QStringList m_items;
    QPoint m_at;
    bool m_bShown = false;

    // Arms the pick for the next menu that opens.
    void Arm()
    {
        // Call Arm() before the event that opens the menu, because that event does not return
        // until the menu has closed. The zero timer fires inside the menu's own event loop. It
        // captures `this`, so the pick must outlive the timer.
        QTimer::singleShot(0, [this] {
            auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // With no menu open, m_bShown stays false and the test's check on it fails.
            if (!pMenu)
                return;
            m_bShown = true;
            m_at = pMenu->pos();
            for (QAction* pAction : pMenu->actions()) {
                m_items << (pAction->isSeparator() ? QStringLiteral("-") : pAction->text());
                if (pAction->text() == m_strPick)
                    pMenu->setActiveAction(pAction);
            }
            if (m_strPick.isEmpty())
                pMenu->close();
            else
                QTest::keyClick(pMenu, Qt::Key_Return);
        });
    }
};

} // namespace

// Qt Test runs each private slot as a test, calling the `_data` slot first for its rows. Every
// test builds its own fixture, so a stored place or query count never carries over.
class TestDragMenu : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void DropStoresThePlace_data();
    void DropStoresThePlace();
    void ClickWithoutMovementStoresTheEdges();
    void SecondReleaseOfADoubleClickStoresNothing();
    void FirstMoveWithTheButtonHeldTakesTheMouse();
    void MenuFromTheEnvelope();
    void MenuFromTheCountPopup();
    void ExitWhileTheMenuIsOpen();
};

// The two axes are judged separately: above 2000 for X or 1500 for Y, 0 is stored for that axis
// alone. The limits themselves and a negative edge are stored unchanged.
void TestDragMenu::DropStoresThePlace_data()
{
    QTest::addColumn<QPoint>("dropped");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("on the screen") << QPoint(500, 100) << QByteArray("X=500\nY=100");
    QTest::newRow("left edge at 2100") << QPoint(2100, 100) << QByteArray("X=0\nY=100");
    QTest::newRow("top edge at 1600") << QPoint(10, 1600) << QByteArray("X=10\nY=0");
    QTest::newRow("2000 and 1500 stay") << QPoint(2000, 1500) << QByteArray("X=2000\nY=1500");
    QTest::newRow("top edge at -40") << QPoint(500, -40) << QByteArray("X=500\nY=-40");
}

void TestDragMenu::DropStoresThePlace()
{
    QFETCH(QPoint, dropped);
    QFETCH(QByteArray, stored);
    CViewFixture fixture(kAt300x200);
    CPelmoraView& view = fixture.View();
    const QPoint grab(320, 215); // 20 right of the frame's left edge, 15 below its top
    view.OnLButtonDown(grab);
    QVERIFY(view.HasCapture());
    // The grab offset is kept during the drag: (400, 300) less (20, 15) puts the corner at (380,
    // 285).
    view.OnMouseMove(Qt::LeftButton, {400, 300});
    QCOMPARE(fixture.m_pFrame->Position(), QPoint(380, 285));
    QCOMPARE(fixture.m_pFrame->pos(), QPoint(380, 285));
    // Adding the grab offset to the pointer's place makes the corner land exactly on `dropped`.
    view.OnMouseMove(Qt::LeftButton, dropped + QPoint(20, 15));
    view.OnLButtonUp(dropped + QPoint(20, 15));
    QVERIFY(!view.HasCapture());
    QCOMPARE(StoredPosition(fixture.m_strPath), stored);
    // The envelope stays where it was dropped, also where 0 was stored.
    QCOMPARE(fixture.m_pFrame->Position(), dropped);
}

void TestDragMenu::ClickWithoutMovementStoresTheEdges()
{
    CViewFixture fixture(kAt300x200);
    CPelmoraView& view = fixture.View();
    view.OnLButtonDown({330, 230});
    // The release writes the place even though nothing moved.
    view.OnLButtonUp({330, 230});
    QCOMPARE(StoredPosition(fixture.m_strPath), QByteArray("X=300\nY=200"));
    // Moving without the left button held moves nothing.
    view.OnMouseMove(Qt::RightButton, {600, 600});
    QCOMPARE(fixture.m_pFrame->Position(), QPoint(300, 200));
}

void TestDragMenu::SecondReleaseOfADoubleClickStoresNothing()
{
    CViewFixture fixture(kAt300x200 + "[OTHER]\non double click=0\n");
    CPelmoraView& view = fixture.View();
    const QPoint at(330, 230);
    // The events a double click brings, as the toolkit delivers them.
    Send(view, QEvent::MouseButtonPress, Qt::LeftButton, at, Qt::LeftButton);
    Send(view, QEvent::MouseButtonRelease, Qt::LeftButton, at, Qt::NoButton);
    QCOMPARE(StoredPosition(fixture.m_strPath), QByteArray("X=300\nY=200"));
    // With the settings file gone, any later store would create it again, so its absence at the
    // end proves that nothing was written.
    QVERIFY(QFile::remove(fixture.m_strPath));
    Send(view, QEvent::MouseButtonPress, Qt::LeftButton, at, Qt::LeftButton);
    Send(view, QEvent::MouseButtonDblClick, Qt::LeftButton, at, Qt::LeftButton);
    // The double click has already let go of the mouse, so the release that follows has no drag to
    // finish.
    QVERIFY(!view.HasCapture());
    Send(view, QEvent::MouseButtonRelease, Qt::LeftButton, at, Qt::NoButton);
    QVERIFY(!QFile::exists(fixture.m_strPath));
}

void TestDragMenu::FirstMoveWithTheButtonHeldTakesTheMouse()
{
    CViewFixture fixture(kAt300x200);
    CPelmoraView& view = fixture.View();
    QVERIFY(QFile::remove(fixture.m_strPath));
    view.OnLButtonUp({310, 210}); // a release without the mouse taken stores nothing
    QVERIFY(!QFile::exists(fixture.m_strPath));
    // Pressed elsewhere, then moved onto the envelope: the grab point is found there.
    view.OnMouseMove(Qt::LeftButton, {350, 240});
    // This first move only records the grab point, (50, 40) inside the frame, and leaves the frame
    // in place. The next move to (360, 250) then gives (310, 210).
    QVERIFY(view.HasCapture());
    QCOMPARE(fixture.m_pFrame->Position(), QPoint(300, 200));
    view.OnMouseMove(Qt::LeftButton, {360, 250});
    view.OnLButtonUp({360, 250});
    QCOMPARE(StoredPosition(fixture.m_strPath), QByteArray("X=310\nY=210"));
}

void TestDragMenu::MenuFromTheEnvelope()
{
    CViewFixture fixture(kAt300x200);
    CPelmoraView& view = fixture.View();
    RunCheck(view);
    QVERIFY(view.CountPopup().isVisible());
    CMenuPick pick(QStringLiteral("check"));
    pick.Arm();
    Send(view, QEvent::MouseButtonPress, Qt::RightButton, {330, 230}, Qt::RightButton);
    Send(view, QEvent::MouseButtonRelease, Qt::RightButton, {330, 230}, Qt::NoButton);
    QVERIFY(pick.m_bShown);
    QCOMPARE(pick.m_items,
             (QStringList{"check", "setting...", "-", "Add a mailbox...", "-", "exit"}));
    QCOMPARE(pick.m_at, QPoint(330, 230));
    QVERIFY(!view.CountPopup().isVisible());
    // RunCheck made the first query. The count is still 1 here because the menu's command is
    // queued, and QTRY_COMPARE runs the event loop until it arrives.
    QCOMPARE(fixture.m_world.m_nQueries, 1);
    QTRY_COMPARE(fixture.m_world.m_nQueries, 2); // the command runs after the click
}

void TestDragMenu::MenuFromTheCountPopup()
{
    CViewFixture fixture(kAt300x200);
    CPelmoraView& view = fixture.View();
    QSignalSpy exit(&view, &CPelmoraView::ExitRequested);
    RunCheck(view);
    CCountPopup& popup = view.CountPopup();
    // The popup lines up with the frame's left edge and sits 20 below its top.
    QCOMPARE(popup.geometry().topLeft(), QPoint(300, 220));

    CMenuPick check(QStringLiteral("check"));
    check.Arm();
    Send(popup, QEvent::MouseButtonRelease, Qt::RightButton, {305, 226}, Qt::NoButton);
    QVERIFY(check.m_bShown);
    QCOMPARE(check.m_at, QPoint(305, 226));
    QVERIFY(!popup.isVisible());
    QTRY_COMPARE(fixture.m_world.m_nQueries, 2);

    CMenuPick quit(QStringLiteral("exit"));
    quit.Arm();
    Send(popup, QEvent::MouseButtonRelease, Qt::RightButton, {305, 226}, Qt::NoButton);
    QVERIFY(quit.m_bShown);
    QTRY_COMPARE(exit.size(), 1);

    // A dismissed menu runs nothing.
    CMenuPick none;
    none.Arm();
    Send(view, QEvent::MouseButtonRelease, Qt::RightButton, {330, 230}, Qt::NoButton);
    QVERIFY(none.m_bShown);
    // Gives a wrongly queued command time to run before the count is compared.
    QTest::qWait(20);
    QCOMPARE(fixture.m_world.m_nQueries, 2);
}

void TestDragMenu::ExitWhileTheMenuIsOpen()
{
    CViewFixture fixture(kAt300x200);
    CPelmoraView& view = fixture.View();
    QSignalSpy exit(&view, &CPelmoraView::ExitRequested);
    // OnRButtonUp blocks while the menu is open, so this timer calls OnMailExit from inside the
    // menu's event loop. ExitRequested must wait until the menu has closed: the count is 0 in here
    // and 1 once OnRButtonUp returns.
    QTimer::singleShot(0, &view, [&] {
        view.OnMailExit(); // as on a signal to end the program
        QCOMPARE(exit.size(), 0);
    });
    view.OnRButtonUp({330, 230});
    QCOMPARE(exit.size(), 1);
    QVERIFY(!QApplication::activePopupWidget());
}

// Creates the QApplication that widgets and menus need; the moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestDragMenu)
#include "test_drag_menu.moc"
