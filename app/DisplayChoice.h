// Which display system the notifier runs on: X11 wherever one is reachable, because only there
// can a window keep itself on top, place itself and take the envelope's shape.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

struct CDisplayChoice
{
    QByteArray m_strQpaPlatform;  // the Qt platform to ask for; empty: Qt's own choice
    QString m_strWarning;         // what will not work, said once; empty when all will
    bool m_bNeedsX = true;        // the platform is X11 (xcb), so an X display must open
};

[[nodiscard]] CDisplayChoice ChooseDisplay(const QProcessEnvironment& environment);
