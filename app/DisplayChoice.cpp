// Which display system the notifier runs on: X11 wherever one is reachable, because only there
// can a window keep itself on top, place itself and take the envelope's shape.
#include "app/DisplayChoice.h"

#include "core/Translate.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cmath>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// The compositor's socket as the Wayland client library finds it: WAYLAND_DISPLAY itself when
// it is a path, otherwise in XDG_RUNTIME_DIR; empty when there is none to try.
QByteArray WaylandSocket(const QProcessEnvironment& environment)
{
    const QString name = environment.value(QStringLiteral("WAYLAND_DISPLAY"));
    if (name.startsWith(QLatin1Char('/')))
        return QFile::encodeName(name);
    const QString folder = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (folder.isEmpty())
        return {};
    return QFile::encodeName(folder + QLatin1Char('/') + name);
}

bool WaylandAnswers(const QProcessEnvironment& environment)
{
    const QByteArray path = WaylandSocket(environment);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::copy(path.begin(), path.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool bConnected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bConnected;
}

bool XAnswers(const QString& display)
{
    xcb_connection_t* pConnection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const bool bOpened = xcb_connection_has_error(pConnection) == 0;
    xcb_disconnect(pConnection);
    return bOpened;
}

}  // namespace

CDisplayProbes RealDisplayProbes()
{
    return {WaylandAnswers, XAnswers};
}

CDisplayChoice ChooseDisplay(const QProcessEnvironment& environment, const CDisplayProbes& probes)
{
    CDisplayChoice choice;
    // A platform the user named is the user's decision.
    const QString named = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    if (!named.isEmpty()) {
        choice.m_bNeedsX = named.startsWith(QLatin1String("xcb"));
        return choice;
    }
    const QString wayland = environment.value(QStringLiteral("WAYLAND_DISPLAY"));
    const QString x = environment.value(QStringLiteral("DISPLAY"));
    // Neither display named: the X check after this says that there is none.
    if (wayland.isEmpty() && x.isEmpty())
        return choice;
    const bool bWaylandSession =
        !wayland.isEmpty() ||
        environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland");
    if (!x.isEmpty() && probes.m_xAnswers(x)) {
        if (bWaylandSession)
            choice.m_strQpaPlatform = "xcb";  // XWayland
        return choice;
    }
    if (!wayland.isEmpty() && probes.m_waylandAnswers(environment)) {
        choice.m_strQpaPlatform = "wayland";
        choice.m_bNeedsX = false;
        choice.m_strWarning = QString::fromUtf8(
            Tr("pelmora: this Wayland session has no X server (XWayland), so the envelope cannot "
               "keep itself above other windows, return to its saved place, or take its envelope "
               "shape. Enable XWayland for all of that; checking, colours, sound and the menu work "
               "as they are."));
        return choice;
    }
    QStringList tried;
    if (!wayland.isEmpty())
        tried << QStringLiteral("Wayland \"%1\"").arg(wayland);
    if (!x.isEmpty())
        tried << QStringLiteral("X \"%1\"").arg(x);
    choice.m_strFailure = QString::fromStdString(FormatText(
        Tr("pelmora: the envelope needs a desktop session, and no display answered (%s); "
           "'pelmora --check' works without one."),
        {tried.join(QStringLiteral(", ")).toStdString()}));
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
