// The small popup that shows the message count below the envelope's top edge.
#include "app/CountPopup.h"

#include <QFont>
#include <QFontInfo>
#include <QLabel>
#include <QMouseEvent>

CCountPopup::CCountPopup(QWidget* pOwner)
    : QFrame(pOwner, Qt::Tool | Qt::FramelessWindowHint),
      m_pText(new QLabel(QStringLiteral("999 messages"), this))
{
    setFrameStyle(QFrame::WinPanel | QFrame::Raised);
    m_pText->setAlignment(Qt::AlignCenter);
    // The text is a plain label: clicks on it belong to the popup.
    m_pText->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(9);
    m_pText->setFont(font);

    resize(70, 17);
    m_pText->setGeometry(contentsRect());
}

void CCountPopup::UpdateData(bool bSaveAndValidate)
{
    if (bSaveAndValidate)
        m_strText = m_pText->text();
    else
        m_pText->setText(m_strText);
}

QString CCountPopup::ShownText() const
{
    return m_pText->text();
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
    if (event->button() == Qt::RightButton)
        OnRButtonUp(event->buttons(), event->position().toPoint());
    else if (event->button() == Qt::LeftButton)
        OnLButtonUp(event->buttons(), event->position().toPoint());
    QFrame::mouseReleaseEvent(event);
}

void CCountPopup::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    m_pText->setGeometry(contentsRect());
}

// DejaVu Sans draws the popup's texts (a count, "message" or "messages", "???") to the same
// pixels with or without OpenType shaping; without it HarfBuzz never runs, which keeps 0.6 MiB
// of its code and data out of the idle program. Another font may kern through shaping alone,
// so it keeps it. Decided at the first show, when the font is loaded anyway.
void CCountPopup::showEvent(QShowEvent* event)
{
    if (!m_bShapingChosen) {
        m_bShapingChosen = true;
        QFont font = m_pText->font();
        if (QFontInfo(font).family() == QLatin1String("DejaVu Sans")) {
            font.setStyleStrategy(QFont::PreferNoShaping);
            m_pText->setFont(font);
        }
    }
    QFrame::showEvent(event);
}
