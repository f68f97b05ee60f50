// The settings sheet: Style, POP3, Other and About, each page working on its own copy.
#pragma once

#include "sheet/AboutPage.h"
#include "sheet/OtherPage.h"
#include "sheet/Pop3Page.h"
#include "sheet/PropertySheet.h"
#include "sheet/SheetContext.h"
#include "sheet/StylePage.h"

class CSettingSheet : public CPropertySheet
{
    Q_OBJECT

public:
    // A sheet captioned "Setting" over `pOwner`, its pages filled from the mailbox's settings
    // and added in the tab order Style, POP3, Other, About; it opens on Style.
    CSettingSheet(CSheetContext context, QWidget* pOwner);

    // The POP3 page's place among the tabs.
    static constexpr int kPop3Page = 1;

    // Before the pages, which point to it.
    const CSheetContext m_context;
    CStylePage m_stylePage;
    CPop3Page m_pop3Page;
    COtherPage m_otherPage;
    CAboutPage m_aboutPage;
};
