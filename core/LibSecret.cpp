// Opens libsecret on first use and looks up the functions the secret store calls.
#include "core/LibSecret.h"

#include "core/RuntimeLibrary.h"

namespace {

CLibSecret LoadLibSecret()
{
    // libsecret pulls in GLib, GObject and GIO, whose functions dlsym finds through it. Never
    // closed: GObject's types cannot be unloaded.
    CRuntimeLibrary library("libsecret-1.so.0", "the secret store library could not be loaded: %s",
                            "the secret store library has no %s");
    CLibSecret f;
#define PELMORA_RESOLVE(name) library.Resolve(#name, f.name);
    PELMORA_RESOLVE(secret_password_lookup_binary_sync)
    PELMORA_RESOLVE(secret_password_search_sync)
    PELMORA_RESOLVE(secret_password_store_sync)
    PELMORA_RESOLVE(secret_password_clear_sync)
    PELMORA_RESOLVE(secret_value_get)
    PELMORA_RESOLVE(secret_value_unref)
    PELMORA_RESOLVE(secret_error_get_quark)
    PELMORA_RESOLVE(g_dbus_error_quark)
    PELMORA_RESOLVE(g_io_error_quark)
    PELMORA_RESOLVE(g_error_matches)
    PELMORA_RESOLVE(g_error_free)
    PELMORA_RESOLVE(g_error_copy)
    PELMORA_RESOLVE(g_dbus_error_is_remote_error)
    PELMORA_RESOLVE(g_dbus_error_strip_remote_error)
    PELMORA_RESOLVE(g_bus_get_sync)
    PELMORA_RESOLVE(g_dbus_connection_set_exit_on_close)
    PELMORA_RESOLVE(g_object_unref)
    PELMORA_RESOLVE(g_list_free_full)
    PELMORA_RESOLVE(g_utf8_validate)
    PELMORA_RESOLVE(g_base64_encode)
    PELMORA_RESOLVE(g_base64_decode)
    PELMORA_RESOLVE(g_free)
#undef PELMORA_RESOLVE
    f.m_bComplete = library.Complete();
    f.m_strFailure = library.Failure();
    return f;
}

} // namespace

const CLibSecret* LibSecret(std::string& failure)
{
    static const CLibSecret loaded = LoadLibSecret();
    if (!loaded.m_bComplete) {
        failure = loaded.m_strFailure;
        return nullptr;
    }
    return &loaded;
}
