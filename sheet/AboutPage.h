// The settings sheet's page about the program: its icon, version and date.
#pragma once

#include "sheet/PropertyPage.h"

#include <QImage>

// Template 141, "About".
class CAboutPage : public CPropertyPage
{
    Q_OBJECT

public:
    CAboutPage();

    // The program's icon: the envelope in the mail colour, cut to its silhouette and made small.
    [[nodiscard]] static QImage ProgramIcon();

protected:
    bool OnInitDialog() override;
};
