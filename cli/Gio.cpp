// The part of GIO that `pelmora --watch` calls, opened at run time by its first call.
#include "cli/Gio.h"

#include "core/RuntimeLibrary.h"
#include "core/Translate.h"

namespace {

CGio LoadGio()
{
    // GIO pulls in GLib and GObject, whose functions dlsym finds through it. Never closed:
    // GObject's types cannot be unloaded.
    CRuntimeLibrary library("libgio-2.0.so.0", Tr("the GIO library could not be loaded: %s"),
                            Tr("the GIO library has no %s"));
    CGio f;
#define PELMORA_RESOLVE(name) library.Resolve(#name, f.name);
    PELMORA_RESOLVE(g_bus_get_sync)
    PELMORA_RESOLVE(g_dbus_connection_set_exit_on_close)
    PELMORA_RESOLVE(g_dbus_connection_add_filter)
    PELMORA_RESOLVE(g_dbus_connection_call_sync)
    PELMORA_RESOLVE(g_dbus_message_get_message_type)
    PELMORA_RESOLVE(g_dbus_message_get_sender)
    PELMORA_RESOLVE(g_dbus_message_get_path)
    PELMORA_RESOLVE(g_dbus_message_get_interface)
    PELMORA_RESOLVE(g_dbus_message_get_member)
    PELMORA_RESOLVE(g_dbus_message_get_body)
    PELMORA_RESOLVE(g_dbus_error_strip_remote_error)
    PELMORA_RESOLVE(g_variant_new)
    PELMORA_RESOLVE(g_variant_is_of_type)
    PELMORA_RESOLVE(g_variant_get_child_value)
    PELMORA_RESOLVE(g_variant_get_string)
    PELMORA_RESOLVE(g_variant_unref)
    PELMORA_RESOLVE(g_error_free)
    PELMORA_RESOLVE(g_object_unref)
    PELMORA_RESOLVE(g_signal_connect_data)
    PELMORA_RESOLVE(g_main_loop_new)
    PELMORA_RESOLVE(g_main_loop_run)
    PELMORA_RESOLVE(g_main_loop_quit)
    PELMORA_RESOLVE(g_main_loop_unref)
    PELMORA_RESOLVE(g_idle_add)
    PELMORA_RESOLVE(g_unix_fd_add)
#undef PELMORA_RESOLVE
    f.m_bComplete = library.Complete();
    f.m_strFailure = library.Failure();
    return f;
}

} // namespace

const CGio* Gio(std::string& failure)
{
    static const CGio loaded = LoadGio();
    if (!loaded.m_bComplete) {
        failure = loaded.m_strFailure;
        return nullptr;
    }
    return &loaded;
}
