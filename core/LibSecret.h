// The part of libsecret the secret store calls, opened at run time by its first call.
#pragma once

#include <libsecret/secret.h>

#include <string>

// The part of libsecret (and of the GLib, GObject and GIO it brings) the store calls. It is
// opened with dlopen by the first call, on the call's own thread: a program that never asks the
// store maps none of it, and `pelmora --check` loads it while it connects to the mail server.
// The types come from libsecret's headers, so a wrong signature does not compile. Only
// functions are used; the headers' macros that call functions (the error domains) are spelled
// out through the table.
struct CLibSecret
{
#define PELMORA_SECRET_FUNCTION(name) decltype(&::name) name = nullptr;
    PELMORA_SECRET_FUNCTION(secret_password_lookup_binary_sync)
    PELMORA_SECRET_FUNCTION(secret_password_search_sync)
    PELMORA_SECRET_FUNCTION(secret_password_store_sync)
    PELMORA_SECRET_FUNCTION(secret_password_clear_sync)
    PELMORA_SECRET_FUNCTION(secret_value_get)
    PELMORA_SECRET_FUNCTION(secret_value_unref)
    PELMORA_SECRET_FUNCTION(secret_error_get_quark)
    PELMORA_SECRET_FUNCTION(g_dbus_error_quark)
    PELMORA_SECRET_FUNCTION(g_io_error_quark)
    PELMORA_SECRET_FUNCTION(g_error_matches)
    PELMORA_SECRET_FUNCTION(g_error_free)
    PELMORA_SECRET_FUNCTION(g_error_copy)
    PELMORA_SECRET_FUNCTION(g_dbus_error_is_remote_error)
    PELMORA_SECRET_FUNCTION(g_dbus_error_strip_remote_error)
    PELMORA_SECRET_FUNCTION(g_bus_get_sync)
    PELMORA_SECRET_FUNCTION(g_dbus_connection_set_exit_on_close)
    PELMORA_SECRET_FUNCTION(g_object_unref)
    PELMORA_SECRET_FUNCTION(g_list_free_full)
    PELMORA_SECRET_FUNCTION(g_utf8_validate)
    PELMORA_SECRET_FUNCTION(g_base64_encode)
    PELMORA_SECRET_FUNCTION(g_base64_decode)
    PELMORA_SECRET_FUNCTION(g_free)
#undef PELMORA_SECRET_FUNCTION
    bool m_bComplete = false;
    std::string m_strFailure;
};

// The library, loaded by the first caller (the secret store calls it on its own thread) and kept
// for the process; null when it or one of its functions is missing, with the reason in
// `failure`. Safe from any thread.
[[nodiscard]] const CLibSecret* LibSecret(std::string& failure);
