// Which display system the notifier runs on: X11 wherever one is reachable, because only there
// can a window keep itself on top, place itself and take the envelope's shape.
#include "app/DisplayChoice.h"

#include "core/Translate.h"

#include <algorithm>
#include <cmath>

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

namespace {

// A factor as a whole number, at least 1; the text as it is when it is no number.
QString WholeFactor(const QString& text)
{
    bool bNumber = false;
    const double factor = text.trimmed().toDouble(&bNumber);
    if (!bNumber || !std::isfinite(factor) || factor <= 0)
        return text;
    return QString::number(std::max(1.0, std::floor(factor + 0.5)));
}

}  // namespace

QList<QPair<QByteArray, QByteArray>> WholeScaleSettings(const QProcessEnvironment& environment)
{
    QList<QPair<QByteArray, QByteArray>> settings;
    const QString policy = environment.value(QStringLiteral("QT_SCALE_FACTOR_ROUNDING_POLICY"));
    if (!QStringList{"Round", "Ceil", "Floor", "RoundPreferFloor"}.contains(policy))
        settings.emplaceBack("QT_SCALE_FACTOR_ROUNDING_POLICY", "Round");

    const QString global = environment.value(QStringLiteral("QT_SCALE_FACTOR"));
    if (!global.isEmpty() && WholeFactor(global) != global)
        settings.emplaceBack("QT_SCALE_FACTOR", WholeFactor(global).toUtf8());

    // "2;1" or "HDMI-1=1.5;DP-1=2": each screen's factor is the number after any "name=".
    const QString screens = environment.value(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    if (!screens.isEmpty()) {
        QStringList specs = screens.split(QLatin1Char(';'));
        for (QString& spec : specs) {
            const qsizetype equals = spec.lastIndexOf(QLatin1Char('='));
            spec = spec.left(equals + 1) + WholeFactor(spec.mid(equals + 1));
        }
        const QString whole = specs.join(QLatin1Char(';'));
        if (whole != screens)
            settings.emplaceBack("QT_SCREEN_SCALE_FACTORS", whole.toUtf8());
    }
    return settings;
}
