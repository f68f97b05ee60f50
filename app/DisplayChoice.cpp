// Which display system the notifier runs on: X11 wherever one is reachable, because only there
// can a window keep itself on top, place itself and take the envelope's shape.
#include "app/DisplayChoice.h"

CDisplayChoice ChooseDisplay(const QProcessEnvironment& environment)
{
    CDisplayChoice choice;
    // A platform the user named is the user's decision.
    if (!environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty())
        return choice;
    const bool wayland =
        !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
        environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland");
    if (!wayland)
        return choice;
    if (!environment.value(QStringLiteral("DISPLAY")).isEmpty()) {
        choice.m_strQpaPlatform = "xcb";  // XWayland
        return choice;
    }
    choice.m_strWarning = QStringLiteral(
        "pelmora: this Wayland session has no X server (XWayland), so the envelope cannot keep "
        "itself above other windows, return to its saved place, or take its envelope shape. "
        "Enable XWayland for all of that; checking, colours, sound and the menu work as they "
        "are.");
    return choice;
}
