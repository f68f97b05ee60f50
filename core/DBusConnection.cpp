// One private connection to the D-Bus session bus on its Unix socket.
#include "core/DBusConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Carries D-Bus messages over a non-blocking socket, with one absolute deadline covering the whole
// life of the connection. Opening it tries the addresses in turn, authenticates in text lines and
// then makes the Hello call; only after that is the stream ready for other calls. Sending and
// reading go straight to the socket and fall back on a shared wait when it would block, which is
// where the deadline and the caller's hook come in. Inside the class DBusOutcome::Reply simply
// means that the step succeeded. Signals met while a reply is awaited go into a small queue, which
// is emptied before the socket is read for more.
constexpr std::chrono::milliseconds kSlice(25);
// Longer authentication lines than this are not from a bus.
constexpr std::size_t kMaxLine = 512;
// Watched signals kept while a reply is awaited; a flood beyond this is dropped.
constexpr std::size_t kMaxKeptSignals = 16;
// A Unix socket name must fit sockaddr_un's 108 bytes with its terminating (or leading) zero.
constexpr std::size_t kMaxSocketName = 107;

// Upper and lower case are both taken; -1 marks a character that is no hex digit, since 0 is a
// valid value.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Address values escape bytes as %XX.
bool Unescape(std::string_view value, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // Two characters must follow the percent sign: "%2F" passes with i = 0 and size 3, while
        // "%2" is refused.
        if (i + 2 >= value.size())
            return false;
        const int high = HexValue(value[i + 1]);
        const int low = HexValue(value[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out += char(high * 16 + low);
        i += 2;
    }
    return true;
}

} // namespace

// Each entry is judged alone, so one bad entry does not cost the others. Empty text gives an empty
// list.
std::vector<CBusAddress> ParseBusAddresses(std::string_view text)
{
    std::vector<CBusAddress> addresses;
    while (!text.empty()) {
        const std::size_t semicolon = text.find(';');
        std::string_view entry = text.substr(0, semicolon);
        text =
            semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
        if (!entry.starts_with("unix:"))
            continue;
        entry.remove_prefix(5);
        CBusAddress address;
        int names = 0;
        bool bValid = true;
        while (bValid && !entry.empty()) {
            const std::size_t comma = entry.find(',');
            const std::string_view pair = entry.substr(0, comma);
            entry = comma == std::string_view::npos ? std::string_view() : entry.substr(comma + 1);
            const std::size_t equals = pair.find('=');
            std::string value;
            // Values of keys that are not used, such as guid, are unescaped too, so a bad escape
            // anywhere drops the whole entry.
            bValid = equals != std::string_view::npos && Unescape(pair.substr(equals + 1), value);
            const std::string_view key = pair.substr(0, equals);
            if (bValid && (key == "path" || key == "abstract")) {
                address.m_strPath = std::move(value);
                address.m_bAbstract = key == "abstract";
                ++names;
            }
        }
        // An entry must name exactly one socket: none, or both path and abstract, leaves it out.
        if (bValid && names == 1 && !address.m_strPath.empty() &&
            address.m_strPath.size() <= kMaxSocketName)
            addresses.push_back(std::move(address));
    }
    return addresses;
}

std::string CDBusReply::ErrorMessage() const
{
    std::string text;
    // Only the first argument matters, so a signature such as "su" still yields its text.
    if (!m_message.m_strSignature.starts_with('s'))
        return text;
    CDBusReader reader(m_message.m_body, m_message.m_bBigEndian);
    if (!reader.String(text))
        text.clear();
    return text;
}

CDBusConnection::CDBusConnection(Clock::time_point deadline, std::function<void()> waitHook)
    : m_deadline(deadline), m_waitHook(std::move(waitHook))
{
}

// The descriptor stays -1 until a connect succeeds, so a connection that was never opened closes
// nothing.
CDBusConnection::~CDBusConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::vector<CBusAddress> CDBusConnection::SessionBusAddresses()
{
    // A variable that is set but holds no usable address gives an empty list; the runtime folder
    // is tried only when it is unset or empty.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return ParseBusAddresses(address);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return {};
    // Built directly rather than parsed, because the folder is a plain path in which "%" or ","
    // has no special meaning.
    return {CBusAddress{std::string(runtime) + "/bus", false}};
}

DBusOutcome CDBusConnection::Open(const std::vector<CBusAddress>& addresses)
{
    // none_of stops at the first address for which Connect returns true, so later ones are not
    // tried and m_fd belongs to that one.
    if (std::none_of(addresses.begin(), addresses.end(),
                     [this](const CBusAddress& address) { return Connect(address); }))
        return DBusOutcome::NoBus;
    if (const DBusOutcome outcome = Authenticate(); outcome != DBusOutcome::Reply)
        return outcome;
    // The bus requires Hello as the first call on a connection; it gives the connection its unique
    // name.
    const CDBusReply hello = Call({"org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "Hello", "", "", false});
    // An error here means that the bus refused us, which callers see as having no bus rather than
    // as a failed call of their own.
    if (hello.m_outcome == DBusOutcome::Error)
        return DBusOutcome::NoBus;
    return hello.m_outcome;
}

bool CDBusConnection::Connect(const CBusAddress& address)
{
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    const std::size_t offset = address.m_bAbstract ? 1 : 0;
    // The extra byte is the terminating zero of a path or the leading zero of an abstract name, so
    // one test serves both.
    if (address.m_strPath.size() + 1 > sizeof socketAddress.sun_path)
        return false;
    std::memcpy(socketAddress.sun_path + offset, address.m_strPath.data(),
                address.m_strPath.size());
    // The length of an abstract name is part of the name, so trailing zeros must not be counted.
    // "/tmp/x" counts 7 bytes either way: six letters plus a zero after the path or before the
    // name.
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + offset +
                                  address.m_strPath.size() + (address.m_bAbstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // The descriptor is closed here because m_fd takes ownership only on success, leaving the next
    // address to start afresh.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&socketAddress), length) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

// SASL EXTERNAL: the bus knows our user from the socket; we name it as the decimal uid in hex.
DBusOutcome CDBusConnection::Authenticate()
{
    const std::string uid = std::to_string(::getuid());
    // The protocol starts with a single zero byte. The length is given explicitly because the text
    // would otherwise end at that zero. For uid 1000 the line ends in "31303030".
    std::string request("\0AUTH EXTERNAL ", 15);
    for (const char digit : uid) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", unsigned(static_cast<unsigned char>(digit)));
        request += hex;
    }
    request += "\r\n";
    std::string line;
    DBusOutcome outcome = Send(request);
    if (outcome == DBusOutcome::Reply)
        outcome = ReadLine(line);
    if (outcome != DBusOutcome::Reply)
        return outcome;
    if (line.starts_with("REJECTED") || line.starts_with("ERROR"))
        return DBusOutcome::NoBus;
    if (!line.starts_with("OK "))
        return DBusOutcome::Malformed;
    // After BEGIN the stream carries binary messages, and the bus sends no answer to this line.
    return Send("BEGIN\r\n");
}

// Reply means only that poll reported something, which may be a hang-up or an error; the send or
// recv that the caller repeats finds out which.
DBusOutcome CDBusConnection::Wait(short events)
{
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= m_deadline)
            return DBusOutcome::TimedOut;
        // Rounded up so that a remainder of 0.3 ms polls for 1 ms instead of spinning with a
        // timeout of zero.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - now);
        pollfd entry{m_fd, events, 0};
        const int ready = ::poll(&entry, 1, int(std::min(left, kSlice).count()));
        if (ready > 0)
            return DBusOutcome::Reply;
        if (ready < 0 && errno != EINTR)
            return DBusOutcome::Closed;
        // Reached when a slice passes without an event or a signal interrupts the poll.
        if (m_waitHook)
            m_waitHook();
    }
}

DBusOutcome CDBusConnection::Send(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const DBusOutcome outcome = Wait(POLLOUT); outcome != DBusOutcome::Reply)
                return outcome;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return DBusOutcome::Closed;
        }
    }
    return DBusOutcome::Reply;
}

// Reads one authentication line, never past its end: what follows belongs to the messages.
DBusOutcome CDBusConnection::ReadLine(std::string& line)
{
    line.clear();
    for (;;) {
        char buffer[kMaxLine];
        // Peeking leaves the bytes queued, so the line's end can be found before deciding how many
        // to consume.
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_PEEK);
        if (n == 0)
            return DBusOutcome::Closed;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return DBusOutcome::Closed;
        if (n < 0) {
            if (const DBusOutcome outcome = Wait(POLLIN); outcome != DBusOutcome::Reply)
                return outcome;
            continue;
        }
        // A line break split between reads ends at this read's first byte.
        std::string_view peeked(buffer, std::size_t(n));
        std::size_t take = peeked.size();
        if (line.ends_with('\r') && peeked.front() == '\n')
            take = 1;
        else if (const std::size_t end = peeked.find("\r\n"); end != std::string_view::npos)
            take = end + 2;
        // These bytes were just peeked and are already queued, so anything but a full read is
        // treated as a lost connection.
        if (::recv(m_fd, buffer, take, 0) != ssize_t(take))
            return DBusOutcome::Closed;
        line.append(buffer, take);
        if (line.ends_with("\r\n")) {
            line.resize(line.size() - 2);
            return DBusOutcome::Reply;
        }
        // Tested only after a chunk without a line end, which bounds what a peer that never ends
        // its line can make us store.
        if (line.size() >= kMaxLine)
            return DBusOutcome::Malformed;
    }
}

// Bytes already in the buffer count towards size, so a message can be read in two steps: first its
// header, then the rest behind it.
DBusOutcome CDBusConnection::ReadExactly(std::string& buffer, std::size_t size)
{
    std::size_t have = buffer.size();
    buffer.resize(size);
    while (have < size) {
        const ssize_t n = ::recv(m_fd, buffer.data() + have, size - have, 0);
        if (n > 0) {
            have += std::size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const DBusOutcome outcome = Wait(POLLIN); outcome != DBusOutcome::Reply)
                return outcome;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return DBusOutcome::Closed;
        }
    }
    return DBusOutcome::Reply;
}

// Reads one whole message; its raw bytes (which may hold a secret) are wiped after parsing.
DBusOutcome CDBusConnection::ReadMessage(CDBusMessage& message)
{
    std::string raw;
    DBusOutcome outcome = ReadExactly(raw, kDBusFixedHeader);
    if (outcome == DBusOutcome::Reply) {
        // The length is checked before the buffer grows to it, so a wild header cannot cause a
        // huge allocation.
        const std::size_t length = DBusMessageLength(raw);
        outcome = length == 0 ? DBusOutcome::Malformed : ReadExactly(raw, length);
    }
    if (outcome == DBusOutcome::Reply && !ParseDBusMessage(raw, message))
        outcome = DBusOutcome::Malformed;
    WipeString(raw);
    return outcome;
}

CDBusReply CDBusConnection::Call(const CDBusCall& call)
{
    // Incremented before use, so the first serial is 1; zero is not a valid serial in D-Bus.
    const std::uint32_t serial = ++m_nSerial;
    std::string bytes = BuildDBusCall(call, serial);
    CDBusReply reply;
    reply.m_outcome = Send(bytes);
    // Wiped whether or not the send worked, as the arguments may hold a secret.
    WipeString(bytes);
    while (reply.m_outcome == DBusOutcome::Reply) {
        reply.m_outcome = ReadMessage(reply.m_message);
        if (reply.m_outcome != DBusOutcome::Reply)
            break;
        const CDBusMessage& message = reply.m_message;
        // Replies are matched by serial, so a late answer to something else is passed over.
        if (message.m_nReplySerial == serial && message.m_type == DBusMessageType::MethodReturn)
            return reply;
        if (message.m_nReplySerial == serial && message.m_type == DBusMessageType::Error) {
            reply.m_outcome = DBusOutcome::Error;
            return reply;
        }
        if (IsWatched(message) && m_signals.size() < kMaxKeptSignals)
            m_signals.push_back(std::move(reply.m_message));
    }
    return reply;
}

void CDBusConnection::Post(CDBusCall call)
{
    // The parameter is a copy, so setting the flag leaves the caller's call as it was.
    call.m_bNoReply = true;
    std::string bytes = BuildDBusCall(call, ++m_nSerial);
    (void)Send(bytes);
    WipeString(bytes);
}

// One signal is watched at a time; a new watch replaces the old one and drops what was kept for
// it. Set it before the call that may cause the signal, or a signal arriving ahead of the reply is
// lost.
void CDBusConnection::Watch(std::string path, std::string interface, std::string member)
{
    m_strWatchPath = std::move(path);
    m_strWatchInterface = std::move(interface);
    m_strWatchMember = std::move(member);
    m_signals.clear();
}

bool CDBusConnection::IsWatched(const CDBusMessage& message) const
{
    // An empty watch path means that nothing is watched.
    return message.m_type == DBusMessageType::Signal && !m_strWatchPath.empty() &&
           message.m_strPath == m_strWatchPath && message.m_strInterface == m_strWatchInterface &&
           message.m_strMember == m_strWatchMember;
}

CDBusReply CDBusConnection::AwaitSignal()
{
    CDBusReply reply;
    // Kept signals are handed out oldest first, without touching the socket or the deadline.
    if (!m_signals.empty()) {
        reply.m_outcome = DBusOutcome::Reply;
        reply.m_message = std::move(m_signals.front());
        m_signals.erase(m_signals.begin());
        return reply;
    }
    // Everything else that arrives here is discarded, replies included.
    for (;;) {
        reply.m_outcome = ReadMessage(reply.m_message);
        if (reply.m_outcome != DBusOutcome::Reply || IsWatched(reply.m_message))
            return reply;
    }
}
