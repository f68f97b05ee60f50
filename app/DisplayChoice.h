// Which display system the notifier runs on: X11 wherever one is reachable, because only there
// can a window keep itself on top, place itself and take the envelope's shape.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>

struct CDisplayChoice
{
    QByteArray m_strQpaPlatform;  // the Qt platform to ask for; empty: Qt's own choice
    QString m_strWarning;         // what will not work, said once; empty when all will
    bool m_bNeedsX = true;        // the platform is X11 (xcb), so an X display must open
};

[[nodiscard]] CDisplayChoice ChooseDisplay(const QProcessEnvironment& environment);

// The variables to set before Qt starts so that every screen is scaled by a whole factor (at
// least 1): a fractional factor would blur the envelope's pixels. Factors the user gave
// (QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS) are rounded to the nearest whole number, and the
// factor Qt takes from the desktop (Xft.dpi) is rounded too unless the user chose another
// whole-number rounding.
[[nodiscard]] QList<QPair<QByteArray, QByteArray>> WholeScaleSettings(
    const QProcessEnvironment& environment);
