// The small popup that shows the message count below the envelope's top edge.
#pragma once

#include <QFrame>
#include <QPoint>
#include <QString>

class CCountText;

// A frameless tool window with a thin raised frame around one centred text. It is hidden until
// its owner shows it; the owner (the frame window, passed as parent) keeps it above itself.
// The owner moves it (70 x 17 pixels in the notifier), fills m_strText, calls
// UpdateData(false), shows it and hides it again. A left-button press on it hides it at once.
//
// The text is drawn in DejaVu Sans (or the system's sans-serif) at 9 pixels, which fits
// "999 messages" inside 70 x 17 pixels with the frame. Count texts are drawn from glyphs made
// at build time, so showing them loads no font (see CCountText).
class CCountPopup : public QFrame
{
    Q_OBJECT

public:
    explicit CCountPopup(QWidget* pOwner = nullptr);

    // false: shows m_strText in the text; true: copies the shown text back into m_strText.
    void UpdateData(bool bSaveAndValidate);

    // The text shown by the next UpdateData(false). Empty at construction; the popup itself
    // starts with "999 messages" until the first UpdateData(false).
    QString m_strText;

    // The text the popup shows now.
    [[nodiscard]] QString ShownText() const;

    // The popup's width for showing `text`: nMinimum, or wider when a translated count text
    // needs more room than "999 messages" (the build-time glyphs draw every source text).
    [[nodiscard]] int WidthFor(const QString& text, int nMinimum) const;

Q_SIGNALS:
    // The right button was released over the popup, at point in its client coordinates; the
    // popup has hidden itself, and its owner opens the menu there.
    void RightButtonUp(Qt::MouseButtons nFlags, const QPoint& point);

protected:
    void OnRButtonUp(Qt::MouseButtons nFlags, const QPoint& point);
    void OnLButtonDown(Qt::MouseButtons nFlags, const QPoint& point);
    void OnLButtonUp(Qt::MouseButtons nFlags, const QPoint& point);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CCountText* m_pText;
};
