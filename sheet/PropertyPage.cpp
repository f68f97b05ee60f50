// A page of a property sheet.
#include "sheet/PropertyPage.h"

#include "sheet/MessageBox.h"

#include <QCheckBox>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

// Builds a page's controls when its tab is first shown and moves values between them and the
// members. The first OnSetActive runs OnInitDialog, later ones only refresh the controls, and
// OnKillActive reads them back, its result telling whether the page may be left. Both directions
// go through UpdateData, which hands one CDataExchange to the virtual DoDataExchange.
CPropertyPage::CPropertyPage(const QString& caption, int nWidth, int nHeight)
    : m_strCaption(caption), m_units(DialogFont())
{
    setFont(DialogFont());
    setFixedSize(m_units.X(nWidth), m_units.Y(nHeight));
    m_showMessage = [this](const QByteArray& text) {
        ShowMessageBox(this, text, MessageIcon::Exclamation);
    };
}

void CPropertyPage::Place(QWidget* pControl, int x, int y, int cx, int cy) const
{
    QRect box = m_units.Rect(x, y, cx, cy);
    // A label or check box whose text is wider than its box grows to the right, so no text is
    // cut off; the pages leave room for that beside every such control.
    if (qobject_cast<QLabel*>(pControl)) {
        box.setWidth(std::max(box.width(), pControl->sizeHint().width()));
    } else if (auto* pBox = qobject_cast<QCheckBox*>(pControl)) {
        // The style decides where the text starts beside the indicator. Text starting 20 pixels
        // into the box and 60 wide needs 20 + 60 + 1 = 81 pixels.
        QStyleOptionButton option;
        option.initFrom(pBox);
        option.text = pBox->text();
        option.rect = box;
        const QRect text =
            pBox->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, pBox);
        const int needed =
            text.left() - box.left() + pBox->fontMetrics().horizontalAdvance(pBox->text()) + 1;
        box.setWidth(std::max(box.width(), needed));
    }
    pControl->setGeometry(box);
}

bool CPropertyPage::UpdateData(bool bSaveAndValidate)
{
    CDataExchange dx(bSaveAndValidate, m_showMessage);
    DoDataExchange(dx);
    return !dx.Failed();
}

void CPropertyPage::DoDataExchange(CDataExchange&)
{
}

void CPropertyPage::SetModified(bool bChanged)
{
    // Only a real change emits the signal, so repeated edits cost the sheet nothing.
    if (m_bModified == bChanged)
        return;
    m_bModified = bChanged;
    Q_EMIT ModifiedChanged();
}

bool CPropertyPage::OnInitDialog()
{
    UpdateData(false);
    return true;
}

void CPropertyPage::OnSetActive()
{
    if (!m_bHasWindow) {
        // Set first, so HasWindow() is already true while OnInitDialog builds the controls.
        m_bHasWindow = true;
        (void)OnInitDialog();
        return;
    }
    UpdateData(false);
}

bool CPropertyPage::OnKillActive()
{
    return UpdateData(true);
}

bool CPropertyPage::OnApply()
{
    OnOK();
    return true;
}
