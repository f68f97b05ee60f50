// GNOME's "Do Not Disturb": the setting show-banners, read through GSettings and followed by its
// change signal.
#include "desktop/GnomeBanners.h"

#include "core/RuntimeLibrary.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>

#include <gio/gio.h>

namespace {

// The part of GIO (and of the GObject it brings) the watch calls, opened with dlopen by the
// first watch: only a GNOME session maps GIO, GObject and the dconf backend. The types come from
// GIO's headers, so a wrong signature does not compile.
struct CGio
{
#define PELMORA_GIO_FUNCTION(name) decltype(&::name) name = nullptr;
    PELMORA_GIO_FUNCTION(g_settings_schema_source_get_default)
    PELMORA_GIO_FUNCTION(g_settings_schema_source_lookup)
    PELMORA_GIO_FUNCTION(g_settings_schema_has_key)
    PELMORA_GIO_FUNCTION(g_settings_schema_unref)
    PELMORA_GIO_FUNCTION(g_settings_new_full)
    PELMORA_GIO_FUNCTION(g_settings_get_boolean)
    PELMORA_GIO_FUNCTION(g_signal_connect_data)
    PELMORA_GIO_FUNCTION(g_signal_handler_disconnect)
    PELMORA_GIO_FUNCTION(g_object_unref)
#undef PELMORA_GIO_FUNCTION
    bool m_bComplete = false;
};

CGio LoadGio()
{
    // Nothing shows why GIO could not be loaded: the desktop then never asks for quiet this way.
    // Never closed: GObject's types cannot be unloaded.
    CRuntimeLibrary library("libgio-2.0.so.0", "GIO could not be loaded: %s", "GIO has no %s");
    CGio f;
#define PELMORA_RESOLVE(name) library.Resolve(#name, f.name);
    PELMORA_RESOLVE(g_settings_schema_source_get_default)
    PELMORA_RESOLVE(g_settings_schema_source_lookup)
    PELMORA_RESOLVE(g_settings_schema_has_key)
    PELMORA_RESOLVE(g_settings_schema_unref)
    PELMORA_RESOLVE(g_settings_new_full)
    PELMORA_RESOLVE(g_settings_get_boolean)
    PELMORA_RESOLVE(g_signal_connect_data)
    PELMORA_RESOLVE(g_signal_handler_disconnect)
    PELMORA_RESOLVE(g_object_unref)
#undef PELMORA_RESOLVE
    f.m_bComplete = library.Complete();
    return f;
}

// GIO, loaded by the first caller and kept for the process; null without it.
const CGio* Gio()
{
    static const CGio loaded = LoadGio();
    return loaded.m_bComplete ? &loaded : nullptr;
}

// XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME", "GNOME-Classic:GNOME").
bool IsGnomeDesktop()
{
    const QList<QByteArray> desktops = qgetenv("XDG_CURRENT_DESKTOP").split(':');
    for (const QByteArray& desktop : desktops) {
        if (desktop.compare("GNOME", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

std::unique_ptr<CGnomeBanners> CGnomeBanners::Watch()
{
    if (!IsGnomeDesktop())
        return nullptr;
    // GSettings tells of a change through GLib's main loop. Qt runs it as its own unless
    // QT_NO_GLIB is set; then no change would ever arrive, and a value read once would go stale.
    const QAbstractEventDispatcher* pDispatcher = QAbstractEventDispatcher::instance();
    if (!pDispatcher || !pDispatcher->inherits("QEventDispatcherGlib"))
        return nullptr;
    const CGio* pGio = Gio();
    if (!pGio)
        return nullptr;
    // Looked up first: GSettings ends the program on a schema or key it does not know.
    GSettingsSchemaSource* pSource = pGio->g_settings_schema_source_get_default();
    GSettingsSchema* pSchema =
        pSource ? pGio->g_settings_schema_source_lookup(pSource, kSchema, TRUE) : nullptr;
    if (!pSchema)
        return nullptr;
    GSettings* pSettings = pGio->g_settings_schema_has_key(pSchema, kKey)
                               ? pGio->g_settings_new_full(pSchema, nullptr, nullptr)
                               : nullptr;
    pGio->g_settings_schema_unref(pSchema);
    if (!pSettings)
        return nullptr;
    return std::unique_ptr<CGnomeBanners>(new CGnomeBanners(pSettings));
}

CGnomeBanners::CGnomeBanners(GSettings* pSettings) : m_pSettings(pSettings)
{
    const CGio& f = *Gio();
    const QByteArray signal = QByteArrayLiteral("changed::") + kKey;
    m_nHandler = f.g_signal_connect_data(m_pSettings, signal.constData(),
                                         reinterpret_cast<GCallback>(&OnSettingChanged), this,
                                         nullptr, GConnectFlags(0));
    // After the handler is connected: GSettings tells only of changes to a key read since.
    Read();
}

CGnomeBanners::~CGnomeBanners()
{
    const CGio& f = *Gio();
    f.g_signal_handler_disconnect(m_pSettings, m_nHandler);
    f.g_object_unref(m_pSettings);
}

void CGnomeBanners::Read()
{
    m_bQuiet = !Gio()->g_settings_get_boolean(m_pSettings, kKey);
}

void CGnomeBanners::OnSettingChanged(GSettings*, const char*, void* pSelf)
{
    auto* pThis = static_cast<CGnomeBanners*>(pSelf);
    pThis->Read();
    Q_EMIT pThis->Changed(pThis->m_bQuiet);
}
