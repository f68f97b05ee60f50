// The part of GIO that `pelmora --watch` calls, opened at run time by its first call.
#pragma once

#include <gio/gio.h>
#include <glib-unix.h>

#include <string>

// GIO's D-Bus client with the GLib and GObject functions it brings, opened with dlopen by
// `pelmora --watch` alone: the other modes map none of it. The types come from GLib's
// headers, so a wrong signature does not compile.
struct CGio
{
#define PELMORA_GIO_FUNCTION(name) decltype(&::name) name = nullptr;
    PELMORA_GIO_FUNCTION(g_bus_get_sync)
    PELMORA_GIO_FUNCTION(g_dbus_connection_set_exit_on_close)
    PELMORA_GIO_FUNCTION(g_dbus_connection_add_filter)
    PELMORA_GIO_FUNCTION(g_dbus_connection_call_sync)
    PELMORA_GIO_FUNCTION(g_dbus_message_get_message_type)
    PELMORA_GIO_FUNCTION(g_dbus_message_get_sender)
    PELMORA_GIO_FUNCTION(g_dbus_message_get_path)
    PELMORA_GIO_FUNCTION(g_dbus_message_get_interface)
    PELMORA_GIO_FUNCTION(g_dbus_message_get_member)
    PELMORA_GIO_FUNCTION(g_dbus_message_get_body)
    PELMORA_GIO_FUNCTION(g_dbus_error_strip_remote_error)
    PELMORA_GIO_FUNCTION(g_variant_new)
    PELMORA_GIO_FUNCTION(g_variant_is_of_type)
    PELMORA_GIO_FUNCTION(g_variant_get_child_value)
    PELMORA_GIO_FUNCTION(g_variant_get_string)
    PELMORA_GIO_FUNCTION(g_variant_unref)
    PELMORA_GIO_FUNCTION(g_error_free)
    PELMORA_GIO_FUNCTION(g_object_unref)
    PELMORA_GIO_FUNCTION(g_signal_connect_data)
    PELMORA_GIO_FUNCTION(g_main_loop_new)
    PELMORA_GIO_FUNCTION(g_main_loop_run)
    PELMORA_GIO_FUNCTION(g_main_loop_quit)
    PELMORA_GIO_FUNCTION(g_main_loop_unref)
    PELMORA_GIO_FUNCTION(g_idle_add)
    PELMORA_GIO_FUNCTION(g_unix_fd_add)
#undef PELMORA_GIO_FUNCTION
    bool m_bComplete = false;
    std::string m_strFailure;
};

// GIO, loaded by the first caller and kept for the process; null when it or one of its
// functions is missing, with the reason in `failure`.
[[nodiscard]] const CGio* Gio(std::string& failure);
