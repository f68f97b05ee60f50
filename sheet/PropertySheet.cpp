// A modal property sheet: one tab per page, OK, Cancel and Apply.
#include "sheet/PropertySheet.h"

#include "sheet/DialogUnits.h"
#include "sheet/PropertyPage.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

// Shows pages as tabs and lets the user move on only after the shown page has accepted its values.
// m_nActive is the page really shown, -1 until ShowFirstPage, and the tab bar and the stack are
// kept in step with it. A click, a shortcut and SetActivePage all reach OnTabChanged through the
// bar's currentChanged signal, while OK and Apply share ApplyPages. Pages have to be added before
// ShowFirstPage, which does nothing on an empty sheet.
CPropertySheet::CPropertySheet(const QString& caption, QWidget* pOwner)
    : QDialog(pOwner), m_pTabs(new QTabBar(this)), m_pStack(new QStackedWidget(this)),
      m_pButtons(new QDialogButtonBox(
          QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this))
{
    setWindowTitle(caption);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(DialogFont());
    m_pTabs->setDrawBase(true);
    m_pTabs->setExpanding(false);
    m_pStack->setFrameShape(QFrame::StyledPanel);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->setSizeConstraint(QLayout::SetFixedSize);
    pLayout->setSpacing(0);
    pLayout->addWidget(m_pTabs);
    pLayout->addWidget(m_pStack);
    pLayout->addSpacing(8);
    pLayout->addWidget(m_pButtons);

    // Ctrl+Tab and Ctrl+Page Down go to the next page, with Shift or Page Up to the previous.
    const auto step = [this](int nBy) {
        // Adding the page count before the remainder keeps the index from going negative: with
        // four pages, one step back from page 0 gives (0 - 1 + 4) % 4 = 3.
        if (!m_pages.isEmpty())
            SetActivePage((m_nActive + nBy + int(m_pages.size())) % int(m_pages.size()));
    };
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, [step] { step(1); });
    // Qt reports Tab with Shift held as Key_Backtab, so a sequence with Key_Tab would not match
    // here.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                                     QKeySequence(Qt::CTRL | Qt::Key_PageUp)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, [step] { step(-1); });

    ApplyButton()->setEnabled(false);
    connect(m_pTabs, &QTabBar::currentChanged, this, &CPropertySheet::OnTabChanged);
    connect(OkButton(), &QPushButton::clicked, this, &CPropertySheet::OnOK);
    connect(CancelButton(), &QPushButton::clicked, this, &QDialog::reject);
    connect(ApplyButton(), &QPushButton::clicked, this, [this] { (void)OnApplyNow(); });
}

void CPropertySheet::AddPage(CPropertyPage* pPage)
{
    m_pages.append(pPage);
    m_pStack->addWidget(pPage);
    // The first tab added becomes current at once; unblocked, that signal would activate the page
    // before ShowFirstPage has chosen one.
    const QSignalBlocker blocker(m_pTabs);
    m_pTabs->addTab(pPage->Caption());
    connect(pPage, &CPropertyPage::ModifiedChanged, this, &CPropertySheet::UpdateApplyButton);
}

int CPropertySheet::DoModal(int nStartPage)
{
    ShowFirstPage(nStartPage);
    return exec();
}

void CPropertySheet::ShowFirstPage(int nStartPage)
{
    // A second call changes nothing, so DoModal can follow an explicit ShowFirstPage without
    // activating the page twice.
    if (m_pages.isEmpty() || m_nActive >= 0)
        return;
    m_nActive = nStartPage >= 0 && nStartPage < m_pages.size() ? nStartPage : 0;
    {
        const QSignalBlocker blocker(m_pTabs);
        m_pTabs->setCurrentIndex(m_nActive);
    }
    m_pStack->setCurrentIndex(m_nActive);
    m_pages[m_nActive]->OnSetActive();
}

QPushButton* CPropertySheet::ApplyButton() const
{
    return m_pButtons->button(QDialogButtonBox::Apply);
}

QPushButton* CPropertySheet::OkButton() const
{
    return m_pButtons->button(QDialogButtonBox::Ok);
}

QPushButton* CPropertySheet::CancelButton() const
{
    return m_pButtons->button(QDialogButtonBox::Cancel);
}

int CPropertySheet::GetActiveIndex() const
{
    return m_nActive;
}

CPropertyPage* CPropertySheet::GetActivePage() const
{
    return m_nActive >= 0 ? m_pages[m_nActive] : nullptr;
}

bool CPropertySheet::SetActivePage(int nIndex)
{
    // The signal is handled before setCurrentIndex returns, so m_nActive already tells whether the
    // switch went through. Asking for the page already shown emits nothing and gives true.
    m_pTabs->setCurrentIndex(nIndex);
    return m_nActive == nIndex;
}

void CPropertySheet::OnTabChanged(int nIndex)
{
    if (nIndex == m_nActive || nIndex < 0)
        return;
    // The tab stays on the shown page until that page has let go of its values.
    {
        // The bar has already moved when its signal arrives, so it is put back before
        // OnKillActive, which may open a message box. The blocker keeps this from calling
        // OnTabChanged again.
        const QSignalBlocker blocker(m_pTabs);
        m_pTabs->setCurrentIndex(m_nActive);
    }
    if (CPropertyPage* pLeaving = GetActivePage(); pLeaving && !pLeaving->OnKillActive())
        return;
    {
        const QSignalBlocker blocker(m_pTabs);
        m_pTabs->setCurrentIndex(nIndex);
    }
    m_nActive = nIndex;
    m_pStack->setCurrentIndex(nIndex);
    m_pages[nIndex]->OnSetActive();
}

bool CPropertySheet::ApplyPages()
{
    // Only the shown page can hold values not yet taken; the others gave theirs up when they were
    // left.
    if (CPropertyPage* pActive = GetActivePage(); pActive && !pActive->OnKillActive())
        return false;
    for (CPropertyPage* pPage : std::as_const(m_pages))
        pPage->SetModified(false);
    for (int i = 0; i < m_pages.size(); ++i) {
        // A page never shown has no controls yet, and its members still hold what they were filled
        // with.
        if (!m_pages[i]->HasWindow())
            continue;
        if (!m_pages[i]->OnApply()) {
            // The page that failed is brought to the front. Pages before it in tab order stay
            // applied: if the third fails, the first two have already taken effect.
            SetActivePage(i);
            return false;
        }
    }
    return true;
}

bool CPropertySheet::OnApplyNow()
{
    if (!ApplyPages())
        return false;
    // The shown page shows its members again, as when it is shown anew.
    if (CPropertyPage* pActive = GetActivePage())
        pActive->OnSetActive();
    return true;
}

void CPropertySheet::OnOK()
{
    if (ApplyPages())
        accept();
}

void CPropertySheet::UpdateApplyButton()
{
    // The signal does not say which page changed, so the state is worked out again from all of
    // them.
    bool bAnyChanged = false;
    for (const CPropertyPage* pPage : std::as_const(m_pages))
        bAnyChanged = bAnyChanged || pPage->IsModified();
    ApplyButton()->setEnabled(bAnyChanged);
}
