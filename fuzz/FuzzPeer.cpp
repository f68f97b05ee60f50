// A loopback peer for the fuzz harnesses: plays a byte buffer to one client connection.
#include "fuzz/FuzzPeer.h"

#include <cerrno>
#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Acts as a scripted TCP server on loopback for one client at a time. The constructor binds the
// listener; Play() starts a thread in which Serve() accepts one connection, sends the bytes and
// ends it by reset or by orderly shutdown, collecting what the client sends in the latter case
// only. That thread writes m_received, so Play() and Join() wait for it before they touch the
// buffer.
constexpr int kWaitMs = 10000;

bool WaitFor(int descriptor, short events)
{
    pollfd entry{descriptor, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, kWaitMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

}  // namespace

CFuzzPeer::CFuzzPeer()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the zeroed address lets the kernel pick a free one; getsockname() reads it back
    // into `address`.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return;
    }
    m_nListener = listener;
    m_nPort = ntohs(address.sin_port);
}

CFuzzPeer::~CFuzzPeer()
{
    (void)Join();
    if (m_nListener >= 0)
        ::close(m_nListener);
}

void CFuzzPeer::Play(QByteArray bytes, bool bReset, int nResetDelayMs)
{
    (void)Join();
    m_received.clear();
    m_thread = std::thread([this, bytes = std::move(bytes), bReset, nResetDelayMs] {
        Serve(bytes, bReset, nResetDelayMs);
    });
}

QByteArray CFuzzPeer::Join()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_received;
}

void CFuzzPeer::Serve(const QByteArray& bytes, bool bReset, int nResetDelayMs)
{
    if (!WaitFor(m_nListener, POLLIN))
        return;
    const int peer = ::accept4(m_nListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0)
        return;
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // One send() may take only part of the bytes. MSG_NOSIGNAL turns a client that closed
        // early into an error instead of a SIGPIPE.
        const ssize_t n = ::send(peer, bytes.constData() + sent, size_t(bytes.size() - sent),
                                 MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += n;
    }
    if (bReset) {
        std::this_thread::sleep_for(std::chrono::milliseconds(nResetDelayMs));
        // Lingering switched on with a time of 0 makes close() send RST instead of FIN.
        const linger abortive{1, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(peer);
        return;
    }
    ::shutdown(peer, SHUT_WR);
    char buffer[4096];
    // Each wait is limited to 10 seconds, so a silent client cannot hold up Join() for ever.
    while (WaitFor(peer, POLLIN)) {
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        m_received.append(buffer, n);
    }
    ::close(peer);
}
