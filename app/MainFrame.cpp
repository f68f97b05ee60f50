// The envelope window: frameless, 100 x 100, above other windows, no taskbar entry, cut to the
// envelope's silhouette, at the position kept in the settings file.
#include "app/MainFrame.h"

#include "app/PelmoraView.h"
#include "graphics/Envelope.h"
#include "settings/Settings.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include <QMoveEvent>

CMainFrame::CMainFrame(const std::string& settingsPath, const QRect& workArea,
                       const QList<QRect>& screenAreas)
    : QWidget(nullptr, kWindowFlags)
{
    const CStoredPosition stored = LoadPosition(settingsPath);
    const QPoint position =
        ClampPosition({stored.m_nPosX, stored.m_nPosY}, workArea, screenAreas);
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

QPoint CMainFrame::ClampPosition(QPoint stored, const QRect& workArea,
                                 const QList<QRect>& screenAreas)
{
    return IsOnSomeScreen(stored, screenAreas) ? stored : ClampPosition(stored, workArea);
}

bool CMainFrame::IsOnSomeScreen(QPoint topLeft, const QList<QRect>& screenAreas)
{
    const QRect frame(topLeft, QSize(kFrameSize, kFrameSize));
    return std::any_of(screenAreas.begin(), screenAreas.end(),
                       [&frame](const QRect& area) { return area.intersects(frame); });
}

QList<QRect> CMainFrame::ScreenWorkAreas()
{
    QList<QRect> areas;
    if (QScreen* pPrimary = QGuiApplication::primaryScreen())
        areas << pPrimary->availableGeometry();
    for (QScreen* pScreen : QGuiApplication::screens())
        if (pScreen != QGuiApplication::primaryScreen())
            areas << pScreen->availableGeometry();
    return areas;
}

void CMainFrame::OnCreate(CMailbox& mailbox, CViewServices services)
{
    setMask(EnvelopeSilhouette());
    m_pView = new CPelmoraView(this, mailbox, std::move(services));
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
    if (m_pView)
        m_pView->OnFrameMoved(event->pos());
    QWidget::moveEvent(event);
}
