// The settings page of the three envelope colours, with a small envelope in each.
#include "sheet/StylePage.h"

#include "core/Translate.h"
#include "graphics/Previews.h"
#include "sheet/SheetContext.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

// Lets the user pick three colours, previews them and applies them. A button's handler passes its
// working colour to ChooseColor, which stores the pick, marks the page changed and repaints.
// OnApply copies the working colours to the applied ones and on to the mailbox. m_pContext has to
// be set before a button is clicked or the page is applied.
CStylePage::CStylePage() : CPropertyPage(QString::fromUtf8(Tr("Style")), 139, 95)
{
}

bool CStylePage::OnInitDialog()
{
    struct CRow
    {
        int nID;
        int nTop;
        const char* pszLabel;
        int nLabelWidth;
        void (CStylePage::*pHandler)();
    };
    const CRow rows[] = {
        {IDC_NORMAL_COLOR, 8, Tr("Normal Color"), 42, &CStylePage::OnNormalColor},
        {IDC_MAIL_COLOR, 38, Tr("Mail Color"), 37, &CStylePage::OnMailColor},
        {IDC_PET_COLOR, 68, Tr("PostPet Color"), 44, &CStylePage::OnPetColor},
    };
    for (const CRow& row : rows) {
        auto* pButton = new QPushButton(QString::fromUtf8(Tr("setting...")), this);
        // The ID in decimal serves as the object name, for example "1007", and Button() finds the
        // control by it.
        pButton->setObjectName(QString::number(row.nID));
        // Buttons in a dialog are auto-default otherwise, and Enter on a focused one would open
        // the chooser instead of reaching the sheet's default button.
        pButton->setAutoDefault(false);
        Place(pButton, 102, row.nTop, 30, 14);
        connect(pButton, &QPushButton::clicked, this, row.pHandler);
    }
    for (const CRow& row : rows) {
        auto* pLabel = new QLabel(QString::fromUtf8(row.pszLabel), this);
        pLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        Place(pLabel, 4, row.nTop, row.nLabelWidth, 15);
    }
    // Children created under a parent that is already visible stay hidden until shown explicitly.
    for (QWidget* pChild : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        pChild->show();
    return CPropertyPage::OnInitDialog();
}

QPushButton* CStylePage::Button(int nID) const
{
    return findChild<QPushButton*>(QString::number(nID), Qt::FindDirectChildrenOnly);
}

void CStylePage::OnOK()
{
    CPropertyPage::OnOK();
}

bool CStylePage::OnApply()
{
    UpdateData(true);
    m_crNormalApplied = m_crNormalWorking;
    m_crMailApplied = m_crMailWorking;
    m_crPetApplied = m_crPetWorking;
    // The settings change before m_redraw and m_save run, so that both work from the new colours.
    // Neither callback is tested, so both must be set.
    m_pContext->m_pMailbox->m_settings.m_crNormal = m_crNormalApplied;
    m_pContext->m_pMailbox->m_settings.m_crMail = m_crMailApplied;
    m_pContext->m_pMailbox->m_settings.m_crPet = m_crPetApplied;
    // The envelope shows the normal colour until the next check, whatever the mailbox holds.
    m_pContext->m_pMailbox->SetShownColor(m_crNormalApplied);
    m_pContext->m_redraw();
    m_pContext->m_save();
    return CPropertyPage::OnApply();
}

void CStylePage::OnNormalColor()
{
    ChooseColor(m_crNormalWorking);
}

void CStylePage::OnMailColor()
{
    ChooseColor(m_crMailWorking);
}

void CStylePage::OnPetColor()
{
    ChooseColor(m_crPetWorking);
}

void CStylePage::ChooseColor(COLORREF& crWorking)
{
    const auto& choose = m_pContext->m_chooseColor;
    // Without a chooser, or when it returns no colour, the working colour and the page's changed
    // mark stay as they were.
    const std::optional<COLORREF> chosen = choose ? choose(this, crWorking) : std::nullopt;
    if (!chosen)
        return;
    crWorking = *chosen;
    SetModified(true);
    OnPaint();
}

void CStylePage::OnPaint()
{
    // repaint() draws before it returns, while update() would wait for the event loop.
    repaint();
}

void CStylePage::paintEvent(QPaintEvent*)
{
    // The previews are drawn from the working colours at each paint, so no cached image has to be
    // refreshed after a pick.
    QImage previews(kPreviewsWidth, kPreviewsHeight, QImage::Format_RGB32);
    CDrawContext dc(previews);
    DrawPreviews(dc, m_crNormalWorking, m_crMailWorking, m_crPetWorking);
    // Only the envelopes' own pixels reach the page; its background shows everywhere else.
    QPainter painter(this);
    painter.setClipRegion(PreviewsRegion());
    painter.drawImage(0, 0, previews);
}
