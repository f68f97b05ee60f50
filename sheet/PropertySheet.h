// A modal property sheet: one tab per page, OK, Cancel and Apply.
#pragma once

#include <QDialog>
#include <QList>

class CPropertyPage;
class QDialogButtonBox;
class QPushButton;
class QStackedWidget;
class QTabBar;

// Leaving a page takes its values with validation; a refused value keeps the user on it. OK
// and Apply first do the same for the shown page, then apply every page whose window exists, in
// tab order; Apply keeps the sheet open and is enabled only while some page is marked changed.
// Cancel and the close box apply nothing.
class CPropertySheet : public QDialog
{
    Q_OBJECT

public:
    CPropertySheet(const QString& caption, QWidget* pOwner);

    // Pages are shown in the order they are added; the sheet does not own them.
    void AddPage(CPropertyPage* pPage);
    // Shows the sheet on its first page and runs it; QDialog::Accepted after OK.
    // Runs the sheet modally on page nStartPage (the first unless told).
    int DoModal(int nStartPage = 0);
    // Creates and shows the first page, as DoModal does before it runs the sheet.
    void ShowFirstPage(int nStartPage = 0);

    [[nodiscard]] int GetActiveIndex() const;
    [[nodiscard]] CPropertyPage* GetActivePage() const;
    // Switches pages as a click on the tab does; false when the shown page refused.
    bool SetActivePage(int nIndex);
    [[nodiscard]] QPushButton* ApplyButton() const;
    [[nodiscard]] QPushButton* OkButton() const;
    [[nodiscard]] QPushButton* CancelButton() const;

    // The buttons' work, also for tests: OK closes the sheet when every page applied.
    bool OnApplyNow();
    void OnOK();

private:
    void OnTabChanged(int nIndex);
    bool ApplyPages();
    void UpdateApplyButton();

    QTabBar* m_pTabs;
    QStackedWidget* m_pStack;
    QDialogButtonBox* m_pButtons;
    QList<CPropertyPage*> m_pages;
    int m_nActive = -1;
};
