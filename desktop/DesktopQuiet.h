// Whether the desktop asks for quiet ("do not disturb"), as its notification server or GNOME's
// settings say.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class CGnomeBanners;

// Follows the `Inhibited` property of the freedesktop notification server (KDE Plasma has it:
// true while "Do not disturb" is on). It is read once when the watch starts and again whenever
// another program takes over the server's name; after that the server's PropertiesChanged
// signal brings every change, so the watch costs no wake-up while nothing changes. A server
// without the property (or no server) means no quiet. On GNOME, whose server has no such
// property, its "Do Not Disturb" switch counts as well (CGnomeBanners): either one asks for quiet.
class CDesktopQuiet : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";
    static constexpr const char* kProperty = "Inhibited";

    explicit CDesktopQuiet(QDBusConnection bus = QDBusConnection::sessionBus(),
                           QObject* pParent = nullptr);
    ~CDesktopQuiet() override;

    // True while the desktop asks for quiet, as far as the server and GNOME have said by now.
    [[nodiscard]] bool IsQuiet() const;

Q_SIGNALS:
    // The answer to a read arrived, or the server or GNOME told of a change (tests wait for it).
    void Changed(bool bQuiet);

private Q_SLOTS:
    void OnPropertiesChanged(const QString& interface, const QVariantMap& changed,
                             const QStringList& invalidated);
    void OnOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    void Read();
    void SetInhibited(bool bInhibited);

    QDBusConnection m_bus;
    bool m_bInhibited = false;
    // Null unless the desktop is GNOME and has its notification settings.
    std::unique_ptr<CGnomeBanners> m_pBanners;
};
