// The settings page of the three envelope colours, with a small envelope in each.
#pragma once

#include "core/ColorRef.h"
#include "sheet/PropertyPage.h"

struct CSheetContext;
class QPushButton;

// Template 137, "Style". The working colours are the ones being edited and shown in the
// previews; the applied ones were last handed to the view.
class CStylePage : public CPropertyPage
{
    Q_OBJECT

public:
    static constexpr int IDC_NORMAL_COLOR = 1007;
    static constexpr int IDC_MAIL_COLOR = 1008;
    static constexpr int IDC_PET_COLOR = 1009;

    CStylePage();

    const CSheetContext* m_pContext = nullptr;
    COLORREF m_crMailApplied = 0;
    COLORREF m_crNormalApplied = 0;
    COLORREF m_crPetApplied = 0;
    COLORREF m_crMailWorking = 0;
    COLORREF m_crNormalWorking = 0;
    COLORREF m_crPetWorking = 0;

    void OnOK() override;
    bool OnApply() override;

    void OnNormalColor();
    void OnMailColor();
    void OnPetColor();
    // Draws the three previews at once.
    void OnPaint();

    // The colour button of a row (IDC_NORMAL_COLOR, ...), once the page's window exists.
    [[nodiscard]] QPushButton* Button(int nID) const;

protected:
    bool OnInitDialog() override;
    void paintEvent(QPaintEvent* event) override;

private:
    void ChooseColor(COLORREF& crWorking);
};
