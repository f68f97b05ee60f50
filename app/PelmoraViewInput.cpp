// The envelope's view, what the user does to it: dragging, the menu "mail", the settings
// sheet, the double click and the count cursor.
#include "app/PelmoraView.h"

#include "app/Cursors.h"
#include "app/MainFrame.h"
#include "app/PopupMenu.h"
#include "sheet/SettingSheet.h"
#include "settings/MailboxList.h"
#include "settings/Settings.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>

namespace {

// Beyond these edges a dropped envelope's place is stored as 0, whatever the screen's size.
constexpr qint32 kMaxStoredLeft = 2000;
constexpr qint32 kMaxStoredTop = 1500;

}  // namespace

void CPelmoraView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // The second press of a double click takes no mouse: its release stores nothing.
        m_bCapture = false;
        OnLButtonDblClk();
    }
    // Not passed on: the default would treat it as one more press, which takes the mouse.
    event->accept();
}

void CPelmoraView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(event->globalPosition().toPoint());
    QWidget::mousePressEvent(event);
}

void CPelmoraView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        OnLButtonUp(event->globalPosition().toPoint());
        QWidget::mouseReleaseEvent(event);
    } else if (event->button() == Qt::RightButton) {
        OnRButtonUp(event->globalPosition().toPoint());
    } else {
        QWidget::mouseReleaseEvent(event);
    }
}

QPoint CPelmoraView::FramePosition() const
{
    return m_framePosition ? m_framePosition() : window()->pos();
}

void CPelmoraView::OnLButtonDown(const QPoint& screenPoint)
{
    const QPoint frame = FramePosition();
    m_nDragX = screenPoint.x() - frame.x();
    m_nDragY = screenPoint.y() - frame.y();
    m_bCapture = true;
    m_bPopupFollowsFrame = false;
}

void CPelmoraView::OnMouseMove(Qt::MouseButtons buttons, const QPoint& screenPoint)
{
    if (!(buttons & Qt::LeftButton))
        return;
    if (!m_bCapture) {
        const QPoint frame = FramePosition();
        m_nDragX = screenPoint.x() - frame.x();
        m_nDragY = screenPoint.y() - frame.y();
        m_bCapture = true;
        m_bPopupFollowsFrame = false;
    }
    const QPoint topLeft(screenPoint.x() - m_nDragX, screenPoint.y() - m_nDragY);
    if (m_moveFrame)
        m_moveFrame(topLeft);
    else
        window()->move(topLeft);
}

void CPelmoraView::OnLButtonUp(const QPoint& screenPoint)
{
    if (!m_bCapture)
        return;
    m_bCapture = false;
    const QPoint stored = PositionToStore({screenPoint.x() - m_nDragX, screenPoint.y() - m_nDragY},
                                          CMainFrame::ScreenWorkAreas());
    // A position that cannot be written is lost without a word.
    (void)SavePosition(m_mailbox.SettingsPath(), stored.x(), stored.y());
}

QPoint CPelmoraView::PositionToStore(QPoint frameTopLeft, const QList<QRect>& screenAreas)
{
    return CMainFrame::IsOnSomeScreen(frameTopLeft, screenAreas) ? frameTopLeft
                                                                 : PositionToStore(frameTopLeft);
}

QPoint CPelmoraView::PositionToStore(QPoint frameTopLeft)
{
    return {frameTopLeft.x() > kMaxStoredLeft ? 0 : frameTopLeft.x(),
            frameTopLeft.y() > kMaxStoredTop ? 0 : frameTopLeft.y()};
}

void CPelmoraView::OnRButtonUp(const QPoint& screenPoint)
{
    m_countPopup.hide();
    TrackMailMenu(screenPoint);
}

void CPelmoraView::TrackMailMenu(const QPoint& screenPoint)
{
    if (m_pMenu || m_bExitPending)
        return;
    const std::unique_ptr<QMenu> menu = LoadMailMenu(this, MenuOptions());
    m_pMenu = menu.get();
    const int nID = TrackPopupMenu(*menu, screenPoint);
    m_pMenu = nullptr;
    if (m_bExitPending) {
        ExitIfPending();
        return;
    }
    // The command runs once the click that chose it has been handled.
    if (nID != 0)
        QMetaObject::invokeMethod(this, [this, nID] { OnCommand(nID); }, Qt::QueuedConnection);
}

CMailMenuOptions CPelmoraView::MenuOptions() const
{
    CMailMenuOptions options;
    options.m_strName = ShownName();
    options.m_bRemovable = IsInMailboxFolder(m_mailbox.SettingsPath());
    return options;
}

void CPelmoraView::OnCommand(int nID)
{
    switch (nID) {
    case ID_MAIL_CHECK:
        OnMailCheck();
        break;
    case ID_MAIL_SETTING:
        OnMailSetting();
        break;
    case ID_MAIL_ADD:
        OnMailAdd();
        break;
    case ID_MAIL_REMOVE:
        OnMailRemove();
        break;
    case ID_APP_EXIT:
        OnMailExit();
        break;
    default:
        break;
    }
}

CSheetContext CPelmoraView::SheetContext()
{
    CSheetContext context;
    context.m_pMailbox = &m_mailbox;
    context.m_strName = ShownName();
    context.m_save = [this] { SaveSettings(); };
    context.m_redraw = [this] { RedrawNow(); };
    context.m_showMessage = [this](const QByteArray& text) {
        m_services.showMessage(text, false, {});
    };
    context.m_chooseFile = m_services.chooseFile;
    context.m_chooseColor = m_services.chooseColor;
    context.m_isAutostartEnabled = m_services.isAutostartEnabled;
    context.m_setAutostart = m_services.setAutostart;
    return context;
}

CSettingSheet* CPelmoraView::OpenSheet() const
{
    return m_pSheet;
}

void CPelmoraView::OnMailSetting(int nStartPage)
{
    if (m_pSheet || m_bExitPending)
        return;
    // Asked for while a check cycle runs (a menu opened before it began): once it is over.
    if (IsCycleRunning()) {
        Defer([this, nStartPage] { OnMailSetting(nStartPage); });
        return;
    }
    CSettingSheet sheet(SheetContext(), window());
    m_pSheet = &sheet;
    const int result = sheet.DoModal(nStartPage);
    m_pSheet = nullptr;
    if (m_bExitPending) {
        ExitIfPending();
        return;
    }
    if (result == QDialog::Accepted)
        CheckNow();
}

void CPelmoraView::OnLButtonDblClk()
{
    const CSettings& settings = m_mailbox.m_settings;
    if (settings.m_bPlaySound != 0)
        m_services.stopSound();
    if (settings.m_bLaunchOnDoubleClick != 0) {
        (void)m_services.launch(QByteArray::fromStdString(settings.m_strApplication));
        m_mailbox.MarkSeen();
        RedrawNow();
    }
}

void CPelmoraView::mouseMoveEvent(QMouseEvent* event)
{
    OnSetCursor();
    OnMouseMove(event->buttons(), event->globalPosition().toPoint());
    QWidget::mouseMoveEvent(event);
}

void CPelmoraView::enterEvent(QEnterEvent* event)
{
    OnSetCursor();
    QWidget::enterEvent(event);
}

void CPelmoraView::OnSetCursor()
{
    const int index = CursorIndex(m_mailbox.State().m_nMessages);
    // The envelope may have moved to a screen of another scale.
    const int nScale = std::max(1, qRound(devicePixelRatioF()));
    if (nScale != m_nCursorScale) {
        m_nCursorScale = nScale;
        for (int i = 0; i < 5; ++i)
            m_hCursors[i] = LoadCountCursor(i, nScale);
        m_nShownCursor = -1;
    }
    if (index == m_nShownCursor)
        return;
    m_nShownCursor = index;
    setCursor(m_hCursors[index]);
}
