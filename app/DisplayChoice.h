// Which display system the notifier runs on: X11 wherever one is reachable, because only there
// can a window keep itself on top, place itself and take the envelope's shape.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>

#include <functional>

struct CDisplayChoice
{
    QByteArray m_strQpaPlatform;  // the Qt platform to ask for; empty: Qt's own choice
    QString m_strWarning;         // what will not work, said once; empty when all will
    bool m_bNeedsX = true;        // the platform is X11 (xcb), so an X display must open
    // Displays were named and none answered: the line to say before ending with status 1
    // (Qt would abort). Empty otherwise.
    QString m_strFailure;
};

// Whether the display a variable names answers: the Wayland compositor's socket
// (WAYLAND_DISPLAY, in XDG_RUNTIME_DIR unless it is a path) accepts a connection, or the X
// server (DISPLAY) does.
struct CDisplayProbes
{
    std::function<bool(const QProcessEnvironment&)> m_waylandAnswers;
    std::function<bool(const QString& display)> m_xAnswers;
};
[[nodiscard]] CDisplayProbes RealDisplayProbes();

// Tried before Qt starts: each display the environment names is asked whether it answers, and
// one that does is used, X before Wayland. The user's own QT_QPA_PLATFORM is left as it is.
[[nodiscard]] CDisplayChoice ChooseDisplay(const QProcessEnvironment& environment,
                                           const CDisplayProbes& probes);

// The variables to set before Qt starts so that every screen is scaled by a whole factor (at
// least 1): a fractional factor would blur the envelope's pixels. Factors the user gave
// (QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS) are rounded to the nearest whole number, and the
// factor Qt takes from the desktop (Xft.dpi) is rounded too unless the user chose another
// whole-number rounding.
[[nodiscard]] QList<QPair<QByteArray, QByteArray>> WholeScaleSettings(
    const QProcessEnvironment& environment);
