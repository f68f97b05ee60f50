// Whether the desktop asks for quiet: the notification server's Inhibited property, followed by
// its change signal, or GNOME's "Do Not Disturb".
#include "desktop/DesktopQuiet.h"

#include "desktop/GnomeBanners.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

CDesktopQuiet::CDesktopQuiet(QDBusConnection bus, QObject* pParent)
    : QObject(pParent), m_bus(std::move(bus)), m_pBanners(CGnomeBanners::Watch())
{
    if (m_pBanners)
        connect(m_pBanners.get(), &CGnomeBanners::Changed, this,
                [this] { Q_EMIT Changed(IsQuiet()); });
    if (!m_bus.isConnected())
        return;
    // From whichever program serves the name now; a new owner is asked afresh.
    m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), kProperties,
                  QStringLiteral("PropertiesChanged"), this,
                  SLOT(OnPropertiesChanged(QString, QVariantMap, QStringList)));
    m_bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"),
                  QStringList{QString::fromLatin1(kService)}, QString(), this,
                  SLOT(OnOwnerChanged(QString, QString, QString)));
    Read();
}

CDesktopQuiet::~CDesktopQuiet() = default;

bool CDesktopQuiet::IsQuiet() const
{
    return m_bInhibited || (m_pBanners && m_pBanners->IsQuiet());
}

void CDesktopQuiet::Read()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        QString::fromLatin1(kService), QString::fromLatin1(kPath), kProperties,
        QStringLiteral("Get"));
    get << QString::fromLatin1(kInterface) << QString::fromLatin1(kProperty);
    // Only asks: a server that is not running is not started for this.
    get.setAutoStartService(false);
    auto* pWatcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(pWatcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* pCall) {
                pCall->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *pCall;
                // No server, or one without the property: nothing asks for quiet.
                SetInhibited(!reply.isError() && reply.value().variant().toBool());
            });
}

void CDesktopQuiet::SetInhibited(bool bInhibited)
{
    m_bInhibited = bInhibited;
    Q_EMIT Changed(IsQuiet());
}

void CDesktopQuiet::OnPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                        const QStringList& invalidated)
{
    if (interface != QLatin1String(kInterface))
        return;
    const auto value = changed.constFind(QString::fromLatin1(kProperty));
    if (value != changed.constEnd())
        SetInhibited(value->toBool());
    else if (invalidated.contains(QString::fromLatin1(kProperty)))
        Read();
}

void CDesktopQuiet::OnOwnerChanged(const QString& name, const QString&, const QString& newOwner)
{
    if (name != QLatin1String(kService))
        return;
    if (newOwner.isEmpty())
        SetInhibited(false);
    else
        Read();
}
