// A line-oriented TCP connection: bytes go out on Flush, lines come in one at a time.
//
// The channel owns a non-blocking socket and waits on it with poll(2) in short slices, calling
// the wait hook between them. Each refill is one recv(2), so that a connection reset by the peer
// ends the check as an error while an orderly close does not. The TLS half is in
// LineChannelTls.cpp.
#include "mail/LineChannel.h"

#include "core/ElapsedTimer.h"
#include "core/Translate.h"
#include "core/WipeSecret.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// One address of the server, as connect(2) takes it.
struct CPeerAddress
{
    sockaddr_storage m_address{};
    socklen_t m_nSize = 0;
};

namespace {

constexpr int kSliceMs = 25;

// The first CR or LF in [begin, end), or end.
const char* FindLineEnd(const char* begin, const char* end)
{
    const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', size_t(end - begin)));
    const char* limit = lf ? lf : end;
    const auto* cr = static_cast<const char*>(std::memchr(begin, '\r', size_t(limit - begin)));
    return cr ? cr : limit;
}

// The outcome of one name lookup, shared with the worker thread that may outlive the wait.
struct CLookup
{
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_bFinished = false;
    std::vector<CPeerAddress> m_addresses;
};

// Every address of the name, IPv6 and IPv4, in the order the resolver prefers them.
void LookUpAddresses(const std::shared_ptr<CLookup>& lookup, const std::string& name)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    std::vector<CPeerAddress> addresses;
    if (::getaddrinfo(name.data(), nullptr, &hints, &result) == 0) {
        for (const addrinfo* entry = result; entry; entry = entry->ai_next) {
            if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) ||
                entry->ai_addrlen > sizeof(sockaddr_storage))
                continue;
            CPeerAddress address;
            std::memcpy(&address.m_address, entry->ai_addr, entry->ai_addrlen);
            address.m_nSize = entry->ai_addrlen;
            addresses.push_back(address);
        }
    }
    if (result)
        ::freeaddrinfo(result);
    const std::lock_guard lock(lookup->m_mutex);
    lookup->m_addresses = std::move(addresses);
    lookup->m_bFinished = true;
    lookup->m_finished.notify_all();
}

// An address written as numbers: a dotted IPv4 address as inet_aton reads it ("127.1" too), or
// an IPv6 address, bare or in brackets. Nothing for a name.
std::optional<CPeerAddress> NumericAddress(const std::string& host)
{
    CPeerAddress address;
    in_addr dotted{};
    if (::inet_aton(host.data(), &dotted) != 0) {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr = dotted;
        std::memcpy(&address.m_address, &peer, sizeof peer);
        address.m_nSize = sizeof peer;
        return address;
    }
    std::string text = host;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    in6_addr six{};
    if (text.find(':') != std::string::npos && ::inet_pton(AF_INET6, text.data(), &six) == 1) {
        sockaddr_in6 peer{};
        peer.sin6_family = AF_INET6;
        peer.sin6_addr = six;
        std::memcpy(&address.m_address, &peer, sizeof peer);
        address.m_nSize = sizeof peer;
        return address;
    }
    return std::nullopt;
}

void SetPort(CPeerAddress& address, std::uint16_t port)
{
    if (address.m_address.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&address.m_address)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in*>(&address.m_address)->sin_port = htons(port);
}

std::string DescribeSeconds(int milliseconds)
{
    // A fraction of a second (only a test's short time) takes the plural form.
    const bool bWhole = milliseconds % 1000 == 0;
    char number[32];
    if (bWhole)
        std::snprintf(number, sizeof number, "%d", milliseconds / 1000);
    else
        std::snprintf(number, sizeof number, "%g", milliseconds / 1000.0);
    const unsigned long n = bWhole ? static_cast<unsigned long>(milliseconds / 1000) : 2;
    return FormatText(TrN("%s second", "%s seconds", n), {number});
}

std::string DescribeBytes(int bytes)
{
    if (bytes % 1024 == 0)
        return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

} // namespace

LineChannel::LineChannel(CChannelOptions options) : m_options(std::move(options))
{
    m_writeBuffer.reserve(kBufferSize);
}

namespace {

// A connection whose packets stop getting through (a suspended laptop, another network, a NAT
// that forgot the mapping, a server gone without a word) is noticed by the kernel, without a
// wake-up of ours: probes after 60 s of silence, every 10 s, given up after 3 (at most 90 s).
// Data sent and never acknowledged (a DONE into the void) fails after the same 90 s. Where an
// option is missing the connection simply works without it.
constexpr int kKeepIdleSeconds = 60;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepProbes = 3;
constexpr unsigned kUnacknowledgedMs = 90 * 1000;

void KeepAlive(int socket)
{
    const int on = 1;
    (void)::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    (void)::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds,
                       sizeof kKeepIdleSeconds);
    (void)::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds,
                       sizeof kKeepIntervalSeconds);
    (void)::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes);
    (void)::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnacknowledgedMs,
                       sizeof kUnacknowledgedMs);
}

} // namespace

LineChannel::~LineChannel()
{
    Close();
}

bool LineChannel::Create(ChannelKind kind)
{
    Close();
    m_bSecurable = kind == ChannelKind::Securable;
    return NewSocket(AF_INET);
}

bool LineChannel::NewSocket(int family)
{
    if (m_nSocket >= 0)
        ::close(m_nSocket);
    m_nSocket = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    m_nSocketFamily = family;
    if (m_nSocket >= 0)
        KeepAlive(m_nSocket);
    return m_nSocket >= 0;
}

bool LineChannel::Connect(const std::string& host, std::int32_t port)
{
    m_strHost = host;
    m_nPort = std::uint16_t(std::uint32_t(port) & 0xFFFF);
    if (m_nSocket < 0 || m_bConnected || m_error != ChannelError::None)
        return false;
    std::vector<CPeerAddress> addresses;
    if (!Resolve(host, addresses))
        return false;

    // The idle time bounds the whole attempt. Each address gets an equal share of what is left,
    // so a first address that never answers leaves time for the next; one that refuses at once
    // leaves all of it.
    CElapsedTimer clock;
    clock.start();
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::int64_t left = m_options.m_nIdleTimeoutMs - clock.elapsed();
        if (left <= 0)
            return false;
        SetPort(addresses[i], m_nPort);
        if (ConnectTo(addresses[i], left / std::int64_t(addresses.size() - i)))
            return true;
    }
    return false;
}

bool LineChannel::ConnectTo(const CPeerAddress& address, std::int64_t boundMs)
{
    // The socket Create() made is for IPv4; any other family, and every address after a failed
    // one, gets a fresh socket.
    if ((m_nSocketFamily != address.m_address.ss_family || m_bTriedAddress) &&
        !NewSocket(address.m_address.ss_family))
        return false;
    m_bTriedAddress = true;
    if (::connect(m_nSocket, reinterpret_cast<const sockaddr*>(&address.m_address),
                  address.m_nSize) == 0) {
        m_bConnected = true;
        return true;
    }
    if (errno != EINPROGRESS && errno != EINTR)
        return false;
    return WaitConnected(boundMs);
}

// Waits for a connection under way, in slices, for at most `boundMs`.
bool LineChannel::WaitConnected(std::int64_t boundMs)
{
    const int bound = int(std::min<std::int64_t>(boundMs, m_options.m_nIdleTimeoutMs));
    CElapsedTimer clock;
    clock.start();
    for (;;) {
        pollfd writable{m_nSocket, POLLOUT, 0};
        const int ready = ::poll(&writable, 1, SliceMs(clock.elapsed(), bound));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0) {
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(m_nSocket, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
                return false;
            m_bConnected = true;
            return true;
        }
        if (clock.elapsed() >= bound || !CallWaitHook())
            return false;
    }
}

// An address written as numbers is used as it stands; any other text goes to the resolver on a
// worker thread, so that a slow resolver is bounded and painting goes on meanwhile.
bool LineChannel::Resolve(const std::string& host, std::vector<CPeerAddress>& addresses)
{
    if (const std::optional<CPeerAddress> numeric = NumericAddress(host)) {
        addresses.push_back(*numeric);
        return true;
    }
    if (m_options.m_lookUp) {
        for (const std::string& text : m_options.m_lookUp(host))
            if (const std::optional<CPeerAddress> numeric = NumericAddress(text))
                addresses.push_back(*numeric);
        return !addresses.empty();
    }

    auto lookup = std::make_shared<CLookup>();
    try {
        std::thread(LookUpAddresses, lookup, host).detach();
    } catch (const std::system_error&) {
        return false;
    }
    CElapsedTimer clock;
    clock.start();
    std::unique_lock lock(lookup->m_mutex);
    for (;;) {
        if (clock.elapsed() >= m_options.m_nResolveTimeoutMs)
            return false;
        if (lookup->m_bFinished) {
            addresses = lookup->m_addresses;
            return !addresses.empty();
        }
        const int slice = SliceMs(clock.elapsed(), m_options.m_nResolveTimeoutMs);
        lookup->m_finished.wait_for(lock, std::chrono::milliseconds(slice));
        lock.unlock();
        if (!CallWaitHook())
            return false;
        lock.lock();
    }
}

bool LineChannel::ReadString(std::string& line)
{
    line.resize(0);  // keeps the allocation: a scan reads many lines into the same text
    m_lineClock.start();
    bool bCollected = false;
    for (;;) {
        if (m_nReadPos == m_nReadEnd) {
            if (m_error != ChannelError::None || m_bEndOfStream)
                return false;
            const Refill refill = RefillReadBuffer();
            if (refill == Refill::Failed) {
                line.clear();
                return false;
            }
            if (refill == Refill::EndOfStream)
                return bCollected;
        }
        const char* begin = m_readBuffer.data() + m_nReadPos;
        const char* end = m_readBuffer.data() + m_nReadEnd;
        const char* stop = FindLineEnd(begin, end);
        if (line.size() + std::size_t(stop - begin) > kMaxLineBytes) {
            Fail(ChannelError::LineTooLong);
            line.clear();
            return false;
        }
        line.append(begin, std::size_t(stop - begin));
        bCollected = true;
        m_nReadPos += int(stop - begin);
        if (stop == end)
            continue;
        ++m_nReadPos;
        if (*stop == '\n')
            return true;

        // A CR takes the byte after it along; only an LF there is dropped.
        char next = 0;
        if (NextByte(next) && next != '\n') {
            if (line.size() == kMaxLineBytes) {
                Fail(ChannelError::LineTooLong);
                line.clear();
                return false;
            }
            line.push_back(next);
        }
        if (m_error != ChannelError::None) {
            line.clear();
            return false;
        }
        return true;
    }
}

bool LineChannel::ReadBytes(std::string& bytes, std::size_t count)
{
    bytes.clear();
    bytes.reserve(std::min(count, kMaxLineBytes));
    // No refill restarts the line clock: outside a reply the line time of the announcing line
    // runs on; inside one the floor rate holds the bytes, however many refills they take.
    CElapsedTimer clock;
    clock.start();
    m_bReadingLiteral = true;
    bool bRead = true;
    while (bRead && bytes.size() < count) {
        if (m_nReadPos == m_nReadEnd) {
            bRead = m_error == ChannelError::None && !m_bEndOfStream &&
                    RefillReadBuffer() == Refill::Data;
            if (!bRead)
                break;
        }
        const std::size_t take =
            std::min(count - bytes.size(), std::size_t(m_nReadEnd - m_nReadPos));
        bytes.append(m_readBuffer.data() + m_nReadPos, take);
        m_nReadPos += int(take);
    }
    m_bReadingLiteral = false;
    if (m_bReplying)
        m_nLiteralMs += clock.elapsed();
    return bRead;
}

bool LineChannel::NextByte(char& byte)
{
    if (m_nReadPos == m_nReadEnd) {
        if (m_error != ChannelError::None || m_bEndOfStream)
            return false;
        if (RefillReadBuffer() != Refill::Data)
            return false;
    }
    byte = m_readBuffer[std::size_t(m_nReadPos++)];
    return true;
}

// One receive of whatever has arrived, waiting in slices until at least one byte, the end of
// the stream or an error.
LineChannel::Refill LineChannel::RefillReadBuffer()
{
    // Asked here too, not only while waiting: a server that never stops sending never lets the
    // channel wait.
    if (StopRequested() || !ReplyInTime())
        return Refill::Failed;
    // Nor does it keep the envelope from being painted: the hook is served now and then.
    if (m_options.m_waitHook && m_hookClock.elapsed() >= kHookIntervalMs && !CallWaitHook())
        return Refill::Failed;
    if (m_bSecured)
        return RefillFromTls();
    int received = 0;
    const Refill refill = ReceiveSome(m_readBuffer.data(), kBufferSize, received, true);
    if (refill == Refill::Data) {
        m_nReadPos = 0;
        m_nReadEnd = received;
    } else if (refill == Refill::EndOfStream) {
        m_bEndOfStream = true;
    }
    return refill;
}

LineChannel::Refill LineChannel::ReceiveSome(char* buffer, int capacity, int& received,
                                             bool bLineTime)
{
    if (m_nSocket < 0 || !m_bConnected) {
        Fail(ChannelError::Socket);
        return Refill::Failed;
    }
    CElapsedTimer idle;
    idle.start();
    for (;;) {
        const ssize_t count = ::recv(m_nSocket, buffer, size_t(capacity), MSG_DONTWAIT);
        if (count > 0) {
            m_nWindowBytes += count;
            // An overdue reply is told as such, even when a floor window closed with it.
            if (!ReplyInTime() || !KeepsTheFloor())
                return Refill::Failed;
            received = int(count);
            return Refill::Data;
        }
        if (count == 0)
            return Refill::EndOfStream;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Fail(ChannelError::Socket);
            return Refill::Failed;
        }
        int slice = 0;
        if (bLineTime) {
            if (!WaitSlice(idle, slice))
                return Refill::Failed;
        } else {
            if (idle.elapsed() >= m_options.m_nIdleTimeoutMs) {
                Fail(ChannelError::TimedOut);
                return Refill::Failed;
            }
            slice = SliceMs(idle.elapsed(), m_options.m_nIdleTimeoutMs);
        }
        if (WaitFor(POLLIN, slice) == Wait::Failed || !CallWaitHook())
            return Refill::Failed;
    }
}

bool LineChannel::WriteString(const std::string& text)
{
    if (m_error != ChannelError::None)
        return false;
    const std::size_t room = kBufferSize - m_writeBuffer.size();
    if (text.size() <= room) {
        m_writeBuffer.append(text);
        return true;
    }
    // Fill the buffer and send it, send whole buffers' worth directly, keep the rest.
    m_writeBuffer.append(text.data(), room);
    if (!Flush())
        return false;
    const char* rest = text.data() + room;
    const std::size_t restSize = text.size() - room;
    const std::size_t whole = restSize - restSize % kBufferSize;
    if (whole > 0 && !SendAll(rest, std::ptrdiff_t(whole)))
        return false;
    m_writeBuffer.append(rest + whole, restSize - whole);
    return true;
}

bool LineChannel::Flush()
{
    if (m_error != ChannelError::None)
        return false;
    const bool bSent =
        m_writeBuffer.empty() || SendAll(m_writeBuffer.data(), m_writeBuffer.size());
    // Bytes that failed to go are dropped too, so that nothing tries to send them again. They
    // are wiped: a command may have held the password.
    WipeSecret(m_writeBuffer);
    return bSent;
}

bool LineChannel::SendAll(const char* data, std::ptrdiff_t size)
{
    return m_bSecured ? SendAllTls(data, size) : SendPlain(data, size);
}

// Sends every byte as the system takes them; the idle time runs from the last progress.
bool LineChannel::SendPlain(const char* data, std::ptrdiff_t size)
{
    if (m_nSocket < 0 || !m_bConnected) {
        Fail(ChannelError::Socket);
        return false;
    }
    CElapsedTimer idle;
    idle.start();
    while (size > 0) {
        const ssize_t sent = ::send(m_nSocket, data, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= sent;
            idle.restart();
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            Fail(ChannelError::Socket);
            return false;
        }
        if (idle.elapsed() >= m_options.m_nIdleTimeoutMs) {
            Fail(ChannelError::TimedOut);
            return false;
        }
        if (WaitFor(POLLOUT, SliceMs(idle.elapsed(), m_options.m_nIdleTimeoutMs)) == Wait::Failed ||
            !CallWaitHook())
            return false;
    }
    return true;
}

// Waits up to one slice for the socket; an error or hang-up counts as ready, for the next
// receive or send to report.
LineChannel::Wait LineChannel::WaitFor(short events, int sliceMs)
{
    pollfd entry{m_nSocket, events, 0};
    const int ready = ::poll(&entry, 1, sliceMs);
    if (ready < 0 && errno != EINTR) {
        Fail(ChannelError::Socket);
        return Wait::Failed;
    }
    return ready > 0 ? Wait::Ready : Wait::NotYet;
}

LineChannel::Arrival LineChannel::ReadArrived(std::string& bytes, std::size_t maxBytes)
{
    std::size_t taken = 0;
    for (;;) {
        if (m_nReadPos < m_nReadEnd) {
            const std::size_t count =
                std::min(maxBytes - taken, std::size_t(m_nReadEnd - m_nReadPos));
            bytes.append(m_readBuffer.data() + m_nReadPos, count);
            m_nReadPos += int(count);
            taken += count;
        }
        if (taken == maxBytes && maxBytes > 0)
            return Arrival::Data;
        if (m_error != ChannelError::None)
            return taken > 0 ? Arrival::Data : Arrival::Failed;
        if (m_bEndOfStream || m_nSocket < 0)
            return taken > 0 ? Arrival::Data : Arrival::Ended;
        m_nReadPos = 0;
        m_nReadEnd = 0;
        switch (m_bSecured ? ReceiveTlsNow() : ReceiveNow()) {
        case Refill::Data:
            break;
        case Refill::NotYet:
            return taken > 0 ? Arrival::Data : Arrival::NotYet;
        case Refill::EndOfStream:
            m_bEndOfStream = true;
            break;
        case Refill::Failed:
            break;
        }
    }
}

LineChannel::Refill LineChannel::ReceiveNow()
{
    for (;;) {
        const ssize_t count = ::recv(m_nSocket, m_readBuffer.data() + m_nReadEnd,
                                     size_t(kBufferSize - m_nReadEnd), MSG_DONTWAIT);
        if (count > 0) {
            m_nReadEnd += int(count);
            return Refill::Data;
        }
        if (count == 0)
            return Refill::EndOfStream;  // the next read takes the rest and meets it again
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Refill::NotYet;
        Fail(ChannelError::Socket);
        return Refill::Failed;
    }
}

void LineChannel::RequireProgress()
{
    m_bFloor = true;
    m_floorClock.start();
    m_nWindowBytes = 0;
}

void LineChannel::StartReply()
{
    if (!m_bFloor) {
        m_floorClock.start();
        m_nWindowBytes = 0;
    }
    m_bReplying = true;
    m_replyClock.start();
    m_nLiteralMs = 0;
}

void LineChannel::EndReply()
{
    m_bReplying = false;
}

bool LineChannel::ReplyInTime()
{
    if (!m_bReplying || m_bReadingLiteral || ReplyElapsed() < m_options.m_nIdleTimeoutMs)
        return true;
    Fail(ChannelError::TimedOut);
    return false;
}

std::int64_t LineChannel::ReplyElapsed() const
{
    return m_replyClock.elapsed() - m_nLiteralMs;
}

// Judged as bytes arrive, at the first arrival after a floor window closed: enough came in it,
// and the next window starts; or too little. Silence is the idle time's to name, so a server
// that stops sending altogether is told as one that does not answer.
bool LineChannel::KeepsTheFloor()
{
    if (!FloorApplies() || m_floorClock.elapsed() < m_options.m_nFloorWindowMs)
        return true;
    if (m_nWindowBytes < m_options.m_nFloorBytes) {
        Fail(ChannelError::TooSlow);
        return false;
    }
    m_floorClock.restart();
    m_nWindowBytes = 0;
    return true;
}

void LineChannel::Close()
{
    WipeSecret(m_writeBuffer);
    ReleaseTls();
    if (m_nSocket >= 0)
        ::close(m_nSocket);
    m_nSocket = -1;
    m_bConnected = false;
    m_bTriedAddress = false;
}

std::string LineChannel::ErrorText() const
{
    switch (m_error) {
    case ChannelError::None:
        return {};
    case ChannelError::Socket:
        return Tr("無題のﾌｧｲﾙ へのｱｸｾｽ中に不明なｴﾗｰが発生しました。");
    case ChannelError::TimedOut:
        return FormatText(Tr("No answer from %s for %s."),
                          {PeerName(), DescribeSeconds(m_options.m_nIdleTimeoutMs)});
    case ChannelError::LineTimedOut:
        if (m_bHandshaking)
            return FormatText(Tr("The secure connection to %s was not set up within %s."),
                              {PeerName(), DescribeSeconds(m_options.m_nLineTimeoutMs)});
        return FormatText(Tr("No complete line from %s in %s."),
                          {PeerName(), DescribeSeconds(m_options.m_nLineTimeoutMs)});
    case ChannelError::TooSlow:
        return FormatText(Tr("The server %s sent less than %s in %s."),
                          {PeerName(), DescribeBytes(m_options.m_nFloorBytes),
                           DescribeSeconds(m_options.m_nFloorWindowMs)});
    case ChannelError::LineTooLong:
        return FormatText(Tr("The server %s sent a line longer than 16 MiB."), {PeerName()});
    case ChannelError::Untrusted:
        return FormatText(Tr("The certificate of %s is not trusted: %s."),
                          {PeerName(), m_strTlsFailure});
    case ChannelError::Tls:
        return FormatText(Tr("The secure connection to %s failed: %s."),
                          {PeerName(), m_strTlsFailure});
    case ChannelError::Stopped:
        return FormatText(Tr("The check of %s was ended before it was complete."), {PeerName()});
    }
    return {};
}

std::string LineChannel::PeerName() const
{
    return FormatText(Tr("%s port %s"), {m_strHost, std::to_string(m_nPort)});
}

int LineChannel::SliceMs(std::int64_t elapsedMs, int limitMs) const
{
    return int(std::clamp<std::int64_t>(std::int64_t(limitMs) - elapsedMs, 1, kSliceMs));
}

bool LineChannel::WaitSlice(const CElapsedTimer& idle, int& sliceMs)
{
    if (idle.elapsed() >= m_options.m_nIdleTimeoutMs) {
        Fail(ChannelError::TimedOut);
        return false;
    }
    // A literal held to the floor rate is data, however long it takes; anything else is a line.
    const bool bLineTime = !(m_bReadingLiteral && FloorApplies());
    if (bLineTime && m_lineClock.elapsed() >= m_options.m_nLineTimeoutMs) {
        Fail(ChannelError::LineTimedOut);
        return false;
    }
    if (!ReplyInTime())
        return false;
    sliceMs = SliceMs(idle.elapsed(), m_options.m_nIdleTimeoutMs);
    if (bLineTime)
        sliceMs = std::min(sliceMs, SliceMs(m_lineClock.elapsed(), m_options.m_nLineTimeoutMs));
    if (m_bReplying && !m_bReadingLiteral)
        sliceMs = std::min(sliceMs, SliceMs(ReplyElapsed(), m_options.m_nIdleTimeoutMs));
    return true;
}

void LineChannel::Fail(ChannelError error)
{
    if (m_error == ChannelError::None)
        m_error = error;
}

bool LineChannel::CallWaitHook()
{
    m_hookClock.start();
    if (m_options.m_waitHook)
        m_options.m_waitHook();
    return !StopRequested();
}

bool LineChannel::StopRequested()
{
    if (!m_options.m_stopRequested || !m_options.m_stopRequested())
        return false;
    Fail(ChannelError::Stopped);
    return true;
}
