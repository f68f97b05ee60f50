// The envelope window: frameless, 100 x 100, above other windows, no taskbar entry, cut to the
// envelope's silhouette, at the position kept in the settings file.
#include "app/MainFrame.h"

#include "app/PelmoraView.h"
#include "graphics/Envelope.h"
#include "settings/Settings.h"

#include <QMoveEvent>

CMainFrame::CMainFrame(const std::string& settingsPath, const QRect& workArea)
    : QWidget(nullptr, kWindowFlags)
{
    const CStoredPosition stored = LoadPosition(settingsPath);
    const QPoint position = ClampPosition({stored.m_nPosX, stored.m_nPosY}, workArea);
    m_nPosX = position.x();
    m_nPosY = position.y();
    setWindowTitle(QStringLiteral("Pelmora"));
    setAttribute(Qt::WA_X11NetWmWindowTypeUtility);
    setFixedSize(kFrameSize, kFrameSize);
    move(m_nPosX, m_nPosY);
}

QPoint CMainFrame::ClampPosition(QPoint stored, const QRect& workArea)
{
    // The work area's right and bottom edges lie just outside it, as a rectangle's edges do.
    const int right = workArea.x() + workArea.width();
    const int bottom = workArea.y() + workArea.height();
    return {stored.x() > right ? 0 : stored.x(), stored.y() > bottom ? 0 : stored.y()};
}

void CMainFrame::OnCreate(const std::string& settingsPath, CViewServices services)
{
    setMask(EnvelopeSilhouette());
    m_pView = new CPelmoraView(this, settingsPath, std::move(services));
    m_pView->m_framePosition = [this] { return Position(); };
    m_pView->m_moveFrame = [this](QPoint topLeft) { MoveFrame(topLeft); };
}

void CMainFrame::MoveFrame(QPoint topLeft)
{
    m_nPosX = topLeft.x();
    m_nPosY = topLeft.y();
    move(topLeft);
    raise();
}

void CMainFrame::moveEvent(QMoveEvent* event)
{
    m_nPosX = event->pos().x();
    m_nPosY = event->pos().y();
    QWidget::moveEvent(event);
}
