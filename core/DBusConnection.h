// One private connection to the D-Bus session bus on its Unix socket: connect, authenticate
// (SASL EXTERNAL), say Hello, then calls and signals, all under one deadline.
#pragma once

#include "core/DBusWire.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One place the session bus listens: a socket path, or a name in the abstract namespace.
struct CBusAddress
{
    std::string m_strPath;
    bool m_bAbstract = false;
    bool operator==(const CBusAddress&) const = default;
};

// The Unix socket entries of an address list such as DBUS_SESSION_BUS_ADDRESS
// ("unix:path=/run/user/1000/bus,guid=...;unix:abstract=/tmp/dbus-x"), in order. Entries of
// other transports, listen-only ones and ones spelt wrongly are left out.
[[nodiscard]] std::vector<CBusAddress> ParseBusAddresses(std::string_view text);

enum class DBusOutcome
{
    Reply,     // the awaited message came
    Error,     // the peer answered the call with an error
    NoBus,     // no bus to connect to, or it would not let us in
    TimedOut,  // the deadline passed first
    Closed,    // the bus closed the connection
    Malformed, // the bus sent something that is not D-Bus
};

struct CDBusReply
{
    DBusOutcome m_outcome = DBusOutcome::NoBus;
    CDBusMessage m_message; // the reply, the error or the signal

    // An error's first argument when it is a string (its message), else empty.
    [[nodiscard]] std::string ErrorMessage() const;
};

// Never shared between threads; owns no thread. Every wait is a poll(2) of at most 25 ms, and
// the wait hook runs between them.
class CDBusConnection
{
public:
    using Clock = std::chrono::steady_clock;

    CDBusConnection(Clock::time_point deadline, std::function<void()> waitHook);
    ~CDBusConnection();
    CDBusConnection(const CDBusConnection&) = delete;
    CDBusConnection& operator=(const CDBusConnection&) = delete;

    // The session bus's addresses: DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus.
    [[nodiscard]] static std::vector<CBusAddress> SessionBusAddresses();

    // Connects to the first address that takes the connection, authenticates and says Hello.
    [[nodiscard]] DBusOutcome Open(const std::vector<CBusAddress>& addresses);
    // Sends the call and waits for its reply or error, passing over other messages.
    [[nodiscard]] CDBusReply Call(const CDBusCall& call);
    // Sends the call asking for no reply, and does not wait.
    void Post(CDBusCall call);
    // From now on keeps this signal when it comes while a reply is awaited.
    void Watch(std::string path, std::string interface, std::string member);
    // Waits for the watched signal.
    [[nodiscard]] CDBusReply AwaitSignal();

private:
    [[nodiscard]] bool Connect(const CBusAddress& address);
    [[nodiscard]] DBusOutcome Authenticate();
    [[nodiscard]] DBusOutcome Wait(short events);
    [[nodiscard]] DBusOutcome Send(const std::string& bytes);
    [[nodiscard]] DBusOutcome ReadLine(std::string& line);
    [[nodiscard]] DBusOutcome ReadExactly(std::string& buffer, std::size_t size);
    [[nodiscard]] DBusOutcome ReadMessage(CDBusMessage& message);
    [[nodiscard]] bool IsWatched(const CDBusMessage& message) const;

    int m_fd = -1;
    std::uint32_t m_nSerial = 0;
    Clock::time_point m_deadline;
    std::function<void()> m_waitHook;
    std::string m_strWatchPath;
    std::string m_strWatchInterface;
    std::string m_strWatchMember;
    std::vector<CDBusMessage> m_signals; // watched signals that came before they were awaited
};
