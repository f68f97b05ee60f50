// The settings sheet: Style, POP3, Other and About, each page working on its own copy.
#pragma once

#include "app/AboutPage.h"
#include "app/OtherPage.h"
#include "app/Pop3Page.h"
#include "app/PropertySheet.h"
#include "app/StylePage.h"

class CPelmoraView;

class CSettingSheet : public CPropertySheet
{
    Q_OBJECT

public:
    // A sheet captioned "Setting" over `pOwner`, its pages filled from the view's values and
    // added in the tab order Style, POP3, Other, About; it opens on Style.
    CSettingSheet(CPelmoraView* pView, QWidget* pOwner);

    // The POP3 page's place among the tabs.
    static constexpr int kPop3Page = 1;

    CStylePage m_stylePage;
    CPop3Page m_pop3Page;
    COtherPage m_otherPage;
    CAboutPage m_aboutPage;
};
