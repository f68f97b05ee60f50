// pelmora --watch: the running notifier's state, printed at once and on every change, for
// status bars that read a program's lines as they come.
#include "cli/WatchCommand.h"

#include "cli/Gio.h"
#include "core/PelmoraBus.h"
#include "core/Translate.h"

#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr char kBusService[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";

// GVariantType is its type string.
const GVariantType* VariantType(const char* type)
{
    return reinterpret_cast<const GVariantType*>(type);
}

// What the bus brought, in the order it came.
struct CBusEvent
{
    bool m_bOwnerChange = false;
    std::string m_strText; // the line; or, for an owner change, the name's former owner
};

// One watch. The bus connection's worker thread sees every incoming message in the order it
// arrived (a message filter) and queues what matters; the main loop prints it. The order is
// what makes each change print once: a StateChanged sent before the notifier answered State()
// is already in that answer, one sent after it is news.
class CWatch
{
public:
    CWatch(const CGio& gio, bool json, std::FILE* out, std::FILE* err)
        : m_gio(gio), m_bJson(json), m_pOut(out), m_pErr(err)
    {
    }

    int Run();

private:
    // A line on `err` and the status 1.
    int Fail(const std::string& message);
    // The message of `error`, which is freed, without GDBus's prefix for a remote error.
    std::string TakeMessage(GError* error);
    // A method of the bus itself, with one string argument; null on failure, with `error` set.
    GVariant* CallBus(GDBusConnection* bus, const char* method, const char* argument,
                      const char* replyType, GError** error);
    // Prints the line the status bar shows, once; false when the output is gone.
    bool Print(std::string line);
    void Queue(CBusEvent event);
    void End(int nStatus);
    [[nodiscard]] std::string Owner();

    static GDBusMessage* OnMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                   gpointer self);
    static gboolean OnQueued(gpointer self);
    static void OnClosed(GDBusConnection*, gboolean, GError*, gpointer self);
    static gboolean OnOutputGone(gint, GIOCondition, gpointer self);

    const CGio& m_gio;
    const bool m_bJson;
    std::FILE* const m_pOut;
    std::FILE* const m_pErr;
    GMainLoop* m_pLoop = nullptr;
    int m_nStatus = 0;
    std::string m_strPrinted;
    bool m_bPrinted = false;

    // Shared with the connection's worker thread.
    std::mutex m_mutex;
    std::string m_strOwner;   // the unique name of the notifier watched
    bool m_bAnswered = false; // the notifier's answer to State() has arrived
    std::deque<CBusEvent> m_events;
};

int CWatch::Run()
{
    GError* error = nullptr;
    GDBusConnection* bus = m_gio.g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus)
        return Fail(FormatText(Tr("No session bus to find Pelmora on: %s"), {TakeMessage(error)}));
    // A bus that goes away ends the watch with a word on `err`, not with SIGTERM.
    m_gio.g_dbus_connection_set_exit_on_close(bus, FALSE);
    m_gio.g_dbus_connection_add_filter(bus, &CWatch::OnMessage, this, nullptr);

    // Followed before the owner is asked for, so that a notifier ending after the answer is
    // seen to end.
    const std::string ownerRule =
        std::string("type='signal',sender='") + kBusService + "',interface='" + kBusService +
        "',member='NameOwnerChanged',path='" + kBusPath + "',arg0='" + kPelmoraBusName + "'";
    GVariant* reply = CallBus(bus, "AddMatch", ownerRule.c_str(), nullptr, &error);
    if (!reply)
        return Fail(TakeMessage(error));
    m_gio.g_variant_unref(reply);
    reply = CallBus(bus, "GetNameOwner", kPelmoraBusName, "(s)", &error);
    if (!reply) {
        m_gio.g_error_free(error);
        return Fail(Tr("Pelmora is not running."));
    }
    GVariant* name = m_gio.g_variant_get_child_value(reply, 0);
    const std::string owner = m_gio.g_variant_get_string(name, nullptr);
    m_gio.g_variant_unref(name);
    m_gio.g_variant_unref(reply);
    {
        const std::lock_guard lock(m_mutex);
        m_strOwner = owner;
    }

    // That notifier's changes only, then what it shows now.
    const std::string stateRule = "type='signal',sender='" + owner + "',interface='" +
                                  kPelmoraStatusInterface + "',member='StateChanged',path='" +
                                  kPelmoraObjectPath + "'";
    reply = CallBus(bus, "AddMatch", stateRule.c_str(), nullptr, &error);
    if (!reply)
        return Fail(TakeMessage(error));
    m_gio.g_variant_unref(reply);
    reply = m_gio.g_dbus_connection_call_sync(
        bus, owner.c_str(), kPelmoraObjectPath, kPelmoraStatusInterface, "State", nullptr,
        VariantType("(ss)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply)
        return Fail(
            FormatText(Tr("The running Pelmora did not tell its state: %s"), {TakeMessage(error)}));
    GVariant* line = m_gio.g_variant_get_child_value(reply, m_bJson ? 0 : 1);
    const bool bPrinted = Print(m_gio.g_variant_get_string(line, nullptr));
    m_gio.g_variant_unref(line);
    m_gio.g_variant_unref(reply);
    if (!bPrinted)
        return 0;

    m_gio.g_signal_connect_data(bus, "closed", reinterpret_cast<GCallback>(&CWatch::OnClosed), this,
                                nullptr, GConnectFlags(0));
    // A status bar that goes away closes the pipe: the watch ends then, not at the next change.
    m_gio.g_unix_fd_add(fileno(m_pOut), GIOCondition(G_IO_ERR | G_IO_HUP), &CWatch::OnOutputGone,
                        this);
    m_pLoop = m_gio.g_main_loop_new(nullptr, FALSE);
    m_gio.g_main_loop_run(m_pLoop);
    m_gio.g_main_loop_unref(m_pLoop);
    m_pLoop = nullptr;
    return m_nStatus;
}

int CWatch::Fail(const std::string& message)
{
    std::fprintf(m_pErr, "%s\n", message.c_str());
    return 1;
}

std::string CWatch::TakeMessage(GError* error)
{
    m_gio.g_dbus_error_strip_remote_error(error);
    std::string message = error->message;
    m_gio.g_error_free(error);
    return message;
}

GVariant* CWatch::CallBus(GDBusConnection* bus, const char* method, const char* argument,
                          const char* replyType, GError** error)
{
    return m_gio.g_dbus_connection_call_sync(
        bus, kBusService, kBusPath, kBusService, method, m_gio.g_variant_new("(s)", argument),
        replyType ? VariantType(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
}

bool CWatch::Print(std::string line)
{
    // One line per change whatever the notifier sends: a control character becomes a blank
    // (in JSON, a blank between tokens, where alone a raw one may stand).
    for (char& ch : line) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
            ch = ' ';
    }
    if (m_bPrinted && line == m_strPrinted)
        return true;
    m_bPrinted = true;
    m_strPrinted = line;
    line += '\n';
    return std::fwrite(line.data(), 1, line.size(), m_pOut) == line.size() &&
           std::fflush(m_pOut) == 0;
}

void CWatch::Queue(CBusEvent event)
{
    const std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
    if (m_events.size() == 1)
        m_gio.g_idle_add(&CWatch::OnQueued, this);
}

void CWatch::End(int nStatus)
{
    m_nStatus = nStatus;
    m_gio.g_main_loop_quit(m_pLoop);
}

std::string CWatch::Owner()
{
    const std::lock_guard lock(m_mutex);
    return m_strOwner;
}

// On the connection's worker thread.
GDBusMessage* CWatch::OnMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                gpointer self)
{
    auto* pThis = static_cast<CWatch*>(self);
    const CGio& g = pThis->m_gio;
    if (!incoming)
        return message;
    const GDBusMessageType type = g.g_dbus_message_get_message_type(message);
    const char* sender = g.g_dbus_message_get_sender(message);
    const std::string_view from = sender ? sender : "";
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) {
        // The only call made to the notifier is State().
        const std::lock_guard lock(pThis->m_mutex);
        if (!pThis->m_strOwner.empty() && from == pThis->m_strOwner)
            pThis->m_bAnswered = true;
        return message;
    }
    if (type != G_DBUS_MESSAGE_TYPE_SIGNAL)
        return message;
    const char* path = g.g_dbus_message_get_path(message);
    const char* interface = g.g_dbus_message_get_interface(message);
    const char* member = g.g_dbus_message_get_member(message);
    GVariant* body = g.g_dbus_message_get_body(message);
    if (!path || !interface || !member)
        return message;
    const auto takeString = [&](gsize nIndex) {
        GVariant* child = g.g_variant_get_child_value(body, nIndex);
        std::string text = g.g_variant_get_string(child, nullptr);
        g.g_variant_unref(child);
        return text;
    };
    if (from == kBusService && std::strcmp(interface, kBusService) == 0 &&
        std::strcmp(member, "NameOwnerChanged") == 0) {
        if (!body || !g.g_variant_is_of_type(body, VariantType("(sss)")) ||
            takeString(0) != kPelmoraBusName)
            return message;
        pThis->Queue({true, takeString(1)});
    } else if (std::strcmp(path, kPelmoraObjectPath) == 0 &&
               std::strcmp(interface, kPelmoraStatusInterface) == 0 &&
               std::strcmp(member, "StateChanged") == 0) {
        bool bNews = false;
        {
            const std::lock_guard lock(pThis->m_mutex);
            bNews = pThis->m_bAnswered && from == pThis->m_strOwner;
        }
        if (bNews && body && g.g_variant_is_of_type(body, VariantType("(ss)")))
            pThis->Queue({false, takeString(pThis->m_bJson ? 0 : 1)});
    } else {
        return message;
    }
    g.g_object_unref(message);
    return nullptr;
}

gboolean CWatch::OnQueued(gpointer self)
{
    auto* pThis = static_cast<CWatch*>(self);
    std::deque<CBusEvent> events;
    {
        const std::lock_guard lock(pThis->m_mutex);
        events.swap(pThis->m_events);
    }
    const std::string owner = pThis->Owner();
    for (CBusEvent& event : events) {
        if (event.m_bOwnerChange ? event.m_strText == owner
                                 : !pThis->Print(std::move(event.m_strText))) {
            pThis->End(0);
            break;
        }
    }
    return G_SOURCE_REMOVE;
}

void CWatch::OnClosed(GDBusConnection*, gboolean, GError*, gpointer self)
{
    auto* pThis = static_cast<CWatch*>(self);
    pThis->Fail(Tr("The session bus closed."));
    pThis->End(1);
}

gboolean CWatch::OnOutputGone(gint, GIOCondition, gpointer self)
{
    static_cast<CWatch*>(self)->End(0);
    return G_SOURCE_REMOVE;
}

} // namespace

int RunWatchCommand(bool json, std::FILE* out, std::FILE* err)
{
    // A status bar that went away ends the watch through a failed write, not through SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    std::string failure;
    const CGio* pGio = Gio(failure);
    if (!pGio) {
        std::fprintf(err, "%s\n", failure.c_str());
        return 1;
    }
    // Kept to the end of the process: the connection's worker thread may still run the filter
    // after the watch is over (GDBus cannot take a filter back at once), and the connection
    // holds it until the process ends.
    static CWatch* const pWatch = new CWatch(*pGio, json, out, err);
    return pWatch->Run();
}
