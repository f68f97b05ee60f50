// The small popup that shows the message count below the envelope's top edge.
#include "app/CountPopup.h"

#include "app/CountText.h"

#include <QMouseEvent>

CCountPopup::CCountPopup(QWidget* pOwner)
    : QFrame(pOwner, Qt::Tool | Qt::FramelessWindowHint),
      m_pText(new CCountText(QStringLiteral("999 messages"), this))
{
    setFrameStyle(QFrame::WinPanel | QFrame::Raised);
    // The text is a plain label: clicks on it belong to the popup.
    m_pText->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    resize(70, 17);
    // Qt holds back the resize event of a widget not yet shown, so the label is placed here too;
    // WidthFor relies on its width from the start.
    m_pText->setGeometry(contentsRect());
}

void CCountPopup::UpdateData(bool bSaveAndValidate)
{
    if (bSaveAndValidate)
        m_strText = m_pText->text();
    else
        m_pText->ShowText(m_strText);
}

QString CCountPopup::ShownText() const
{
    // Read from the label, so an m_strText assigned but not yet passed through UpdateData(false)
    // does not show up here.
    return m_pText->text();
}

int CCountPopup::WidthFor(const QString& text, int nMinimum) const
{
    if (CCountText::HasGlyphs(text))
        return nMinimum;
    // The frame's two sides plus 4 pixels of slack: 70 - 66 + 4 = 8, so an advance of 80 asks for
    // a width of 88.
    const int nMargins = width() - m_pText->width() + 4;
    return qMax(nMinimum, m_pText->fontMetrics().horizontalAdvance(text) + nMargins);
}

void CCountPopup::OnLButtonDown(Qt::MouseButtons /*nFlags*/, const QPoint& /*point*/)
{
    hide();
}

void CCountPopup::OnLButtonUp(Qt::MouseButtons /*nFlags*/, const QPoint& /*point*/)
{
}

void CCountPopup::OnRButtonUp(Qt::MouseButtons nFlags, const QPoint& point)
{
    // Hidden before the signal, since a directly connected slot runs inside the emit and would
    // otherwise open its menu with the popup still showing.
    hide();
    Q_EMIT RightButtonUp(nFlags, point);
}

void CCountPopup::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(event->buttons(), event->position().toPoint());
    QFrame::mousePressEvent(event);
}

void CCountPopup::mouseReleaseEvent(QMouseEvent* event)
{
    // button() is the one that changed; buttons() no longer contains it on release.
    if (event->button() == Qt::RightButton)
        OnRButtonUp(event->buttons(), event->position().toPoint());
    else if (event->button() == Qt::LeftButton)
        OnLButtonUp(event->buttons(), event->position().toPoint());
    QFrame::mouseReleaseEvent(event);
}

void CCountPopup::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // No layout manages the label, so it must follow each new size here.
    m_pText->setGeometry(contentsRect());
}
