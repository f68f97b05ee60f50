// A secret service that never answers: it owns org.freedesktop.secrets on the session bus and
// swallows every call made to it, so that each caller waits for its own time-out (the bus's is
// 25 s). Prints "ready" once it owns the name, then "call MEMBER" for each call it swallowed.
#include <gio/gio.h>

#include <cstdio>
#include <unistd.h>

namespace {

GDBusMessage* Swallow(GDBusConnection*, GDBusMessage* message, gboolean bIncoming, gpointer)
{
    if (!bIncoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return message;
    std::printf("call %s\n", g_dbus_message_get_member(message));
    std::fflush(stdout);
    g_object_unref(message);
    return nullptr;
}

} // namespace

int main()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    g_dbus_connection_add_filter(bus, Swallow, nullptr, nullptr);
    constexpr guint32 kDoNotQueue = 4;
    constexpr guint32 kPrimaryOwner = 1;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 result = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
    }
    if (result != kPrimaryOwner) {
        std::fprintf(stderr, "could not own org.freedesktop.secrets\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
