// The envelope window: frameless, 100 x 100, above other windows, no taskbar entry, cut to the
// envelope's silhouette, at the position kept in the settings file.
#pragma once

#include <QList>
#include <QRect>
#include <QWidget>

class CMailbox;
class CPelmoraView;
struct CViewServices;

class CMainFrame : public QWidget
{
    Q_OBJECT

public:
    // Reads the position from `settingsPath`; one that no screen shows is brought onto
    // `workArea` (the primary screen's).
    CMainFrame(const std::string& settingsPath, const QRect& workArea,
               const QList<QRect>& screenAreas = {});

    // Creates the view of `mailbox` inside the frame and cuts the window to shape.
    void OnCreate(CMailbox& mailbox, CViewServices services);

    [[nodiscard]] CPelmoraView* View() const { return m_pView; }
    // Where the frame is on the screen: where it was put, then wherever the window system
    // reports it (a window manager or a screen change may move it without asking).
    [[nodiscard]] QPoint Position() const { return {m_nPosX, m_nPosY}; }
    // Moves the frame (a drag) and keeps it above all other windows.
    void MoveFrame(QPoint topLeft);

    // A stored coordinate beyond the work area's right or bottom edge becomes 0; there is no
    // lower bound, and the frame's own size is not taken into account.
    [[nodiscard]] static QPoint ClampPosition(QPoint stored, const QRect& workArea);
    // The same for a desktop of several or large screens: a position at which some part of
    // the frame lies on one of `screenAreas` is kept as it is; any other is clamped as above.
    [[nodiscard]] static QPoint ClampPosition(QPoint stored, const QRect& workArea,
                                              const QList<QRect>& screenAreas);
    // Whether some part of a frame with its top-left corner at `topLeft` lies on one of
    // `screenAreas`.
    [[nodiscard]] static bool IsOnSomeScreen(QPoint topLeft, const QList<QRect>& screenAreas);
    // The work areas of all the screens Qt knows, the primary's first.
    [[nodiscard]] static QList<QRect> ScreenWorkAreas();

    static constexpr Qt::WindowFlags kWindowFlags =
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

protected:
    void moveEvent(QMoveEvent* event) override;

private:
    qint32 m_nPosY = 0;
    qint32 m_nPosX = 0;
    CPelmoraView* m_pView = nullptr;
};
