// Which display system the notifier runs on: X11 wherever one is reachable, because only there
// can a window keep itself on top, place itself and take the envelope's shape.
#include "app/DisplayChoice.h"

#include "core/Translate.h"

CDisplayChoice ChooseDisplay(const QProcessEnvironment& environment)
{
    CDisplayChoice choice;
    // A platform the user named is the user's decision.
    const QString named = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    if (!named.isEmpty()) {
        choice.m_bNeedsX = named.startsWith(QLatin1String("xcb"));
        return choice;
    }
    const bool wayland =
        !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
        environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland");
    if (!wayland)
        return choice;
    if (!environment.value(QStringLiteral("DISPLAY")).isEmpty()) {
        choice.m_strQpaPlatform = "xcb";  // XWayland
        return choice;
    }
    // Neither display named: the X check below says that there is none.
    if (environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty())
        return choice;
    choice.m_bNeedsX = false;
    choice.m_strWarning = QString::fromUtf8(
        Tr("pelmora: this Wayland session has no X server (XWayland), so the envelope cannot "
           "keep itself above other windows, return to its saved place, or take its envelope "
           "shape. Enable XWayland for all of that; checking, colours, sound and the menu work "
           "as they are."));
    return choice;
}
