// A line-oriented TCP connection: bytes go out on Flush, lines come in one at a time.
//
// QTcpSocket connects, sends and waits. It runs unbuffered and the channel takes each refill
// with one recv(2) of its own, because QTcpSocket reports a connection reset by the peer as an
// orderly close, and a reset must end the check as an error while a close must not. A securable
// channel runs on QSslSocket instead; its half of the channel is in LineChannelTls.cpp.
#include "mail/LineChannel.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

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
    bool m_bFound = false;
    quint32 m_nAddress = 0;
};

void LookUpIPv4(const std::shared_ptr<CLookup>& lookup, const QByteArray& name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const bool found = ::getaddrinfo(name.constData(), nullptr, &hints, &result) == 0 && result;
    quint32 address = 0;
    if (found) {
        sockaddr_in first{};
        std::memcpy(&first, result->ai_addr, sizeof first);
        address = ntohl(first.sin_addr.s_addr);
    }
    if (result)
        ::freeaddrinfo(result);
    const std::lock_guard lock(lookup->m_mutex);
    lookup->m_bFound = found;
    lookup->m_nAddress = address;
    lookup->m_bFinished = true;
    lookup->m_finished.notify_all();
}

QByteArray DescribeSeconds(int milliseconds)
{
    if (milliseconds == 1000)
        return "1 second";
    if (milliseconds % 1000 == 0)
        return QByteArray::number(milliseconds / 1000) + " seconds";
    return QByteArray::number(milliseconds / 1000.0, 'g', 6) + " seconds";
}

} // namespace

LineChannel::LineChannel(CChannelOptions options) : m_options(std::move(options))
{
    m_writeBuffer.reserve(kBufferSize);
}

LineChannel::~LineChannel()
{
    Close();
}

bool LineChannel::Create(ChannelKind kind)
{
    if (kind == ChannelKind::Securable) {
        auto socket = std::make_unique<QSslSocket>();
        m_pSslSocket = socket.get();
        m_pSocket = std::move(socket);
    } else {
        m_pSslSocket = nullptr;
        m_pSocket = std::make_unique<QTcpSocket>();
    }
    m_pSocket->setProxy(QNetworkProxy::NoProxy);
    return true;
}

bool LineChannel::Connect(const QByteArray& host, qint32 port)
{
    m_strHost = host;
    m_nPort = quint16(quint32(port) & 0xFFFF);
    if (!m_pSocket || m_error != ChannelError::None)
        return false;
    quint32 address = 0;
    if (!ResolveIPv4(host, address))
        return false;

    // QSslSocket keeps its own buffers for the TLS records; the plain socket runs unbuffered.
    m_pSocket->connectToHost(QHostAddress(address), m_nPort,
                             m_pSslSocket ? QIODevice::ReadWrite
                                          : QIODevice::ReadWrite | QIODevice::Unbuffered);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (m_pSocket->waitForConnected(SliceMs(clock.elapsed(), m_options.m_nIdleTimeoutMs)))
            return true;
        if (m_pSocket->state() == QAbstractSocket::UnconnectedState)
            return false;
        if (clock.elapsed() >= m_options.m_nIdleTimeoutMs) {
            m_pSocket->abort();
            return false;
        }
        CallWaitHook();
    }
}

// A dotted address is used as it stands; any other text goes to the resolver on a worker
// thread, so that a slow resolver is bounded and painting goes on meanwhile.
bool LineChannel::ResolveIPv4(const QByteArray& host, quint32& address)
{
    in_addr dotted{};
    if (::inet_aton(host.constData(), &dotted) != 0) {
        address = ntohl(dotted.s_addr);
        return true;
    }

    auto lookup = std::make_shared<CLookup>();
    try {
        std::thread(LookUpIPv4, lookup, host).detach();
    } catch (const std::system_error&) {
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    std::unique_lock lock(lookup->m_mutex);
    for (;;) {
        if (clock.elapsed() >= m_options.m_nResolveTimeoutMs)
            return false;
        if (lookup->m_bFinished) {
            address = lookup->m_nAddress;
            return lookup->m_bFound;
        }
        const int slice = SliceMs(clock.elapsed(), m_options.m_nResolveTimeoutMs);
        lookup->m_finished.wait_for(lock, std::chrono::milliseconds(slice));
        lock.unlock();
        CallWaitHook();
        lock.lock();
    }
}

bool LineChannel::ReadString(QByteArray& line)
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
        if (line.size() + (stop - begin) > kMaxLineBytes) {
            Fail(ChannelError::LineTooLong);
            line.clear();
            return false;
        }
        line.append(begin, stop - begin);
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
            line.append(next);
        }
        if (m_error != ChannelError::None) {
            line.clear();
            return false;
        }
        return true;
    }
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
    if (!m_pSocket) {
        Fail(ChannelError::Socket);
        return Refill::Failed;
    }
    if (m_pSslSocket)
        return RefillFromTls();
    QElapsedTimer idle;
    idle.start();
    for (;;) {
        const int descriptor = int(m_pSocket->socketDescriptor());
        const ssize_t received = ::recv(descriptor, m_readBuffer.data(), kBufferSize, MSG_DONTWAIT);
        if (received > 0) {
            m_nReadPos = 0;
            m_nReadEnd = int(received);
            return Refill::Data;
        }
        if (received == 0) {
            m_bEndOfStream = true;
            return Refill::EndOfStream;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Fail(ChannelError::Socket);
            return Refill::Failed;
        }
        int slice = 0;
        if (!WaitSlice(idle, slice))
            return Refill::Failed;
        // Unbuffered, the socket only waits here; the receive above takes the bytes.
        (void)m_pSocket->waitForReadyRead(slice);
        CallWaitHook();
    }
}

bool LineChannel::WriteString(const QByteArray& text)
{
    if (m_error != ChannelError::None)
        return false;
    const qsizetype room = kBufferSize - m_writeBuffer.size();
    if (text.size() <= room) {
        m_writeBuffer.append(text);
        return true;
    }
    // Fill the buffer and send it, send whole buffers' worth directly, keep the rest.
    m_writeBuffer.append(text.constData(), room);
    if (!Flush())
        return false;
    const char* rest = text.constData() + room;
    const qsizetype restSize = text.size() - room;
    const qsizetype whole = restSize - restSize % kBufferSize;
    if (whole > 0 && !SendAll(rest, whole))
        return false;
    m_writeBuffer.append(rest + whole, restSize - whole);
    return true;
}

bool LineChannel::Flush()
{
    if (m_error != ChannelError::None)
        return false;
    const bool bSent =
        m_writeBuffer.isEmpty() || SendAll(m_writeBuffer.constData(), m_writeBuffer.size());
    // Bytes that failed to go are dropped too, so that nothing tries to send them again.
    m_writeBuffer.clear();
    return bSent;
}

bool LineChannel::SendAll(const char* data, qsizetype size)
{
    if (m_pSslSocket)
        return SendAllTls(data, size);
    if (!m_pSocket || m_pSocket->state() != QAbstractSocket::ConnectedState ||
        m_pSocket->write(data, size) != size) {
        Fail(ChannelError::Socket);
        return false;
    }
    QElapsedTimer idle;
    idle.start();
    qint64 pending = m_pSocket->bytesToWrite();
    while (pending > 0) {
        if (idle.elapsed() >= m_options.m_nIdleTimeoutMs) {
            Fail(ChannelError::TimedOut);
            return false;
        }
        (void)m_pSocket->waitForBytesWritten(SliceMs(idle.elapsed(), m_options.m_nIdleTimeoutMs));
        if (m_pSocket->state() != QAbstractSocket::ConnectedState) {
            Fail(ChannelError::Socket);
            return false;
        }
        const qint64 left = m_pSocket->bytesToWrite();
        if (left < pending) {
            pending = left;
            idle.restart();
        }
        if (pending > 0)
            CallWaitHook();
    }
    return true;
}

void LineChannel::Close()
{
    m_writeBuffer.clear();
    if (m_pSocket && m_pSocket->state() != QAbstractSocket::UnconnectedState)
        m_pSocket->abort();
}

QByteArray LineChannel::ErrorText() const
{
    switch (m_error) {
    case ChannelError::None:
        return {};
    case ChannelError::Socket:
        return "無題のﾌｧｲﾙ へのｱｸｾｽ中に不明なｴﾗｰが発生しました。";
    case ChannelError::TimedOut:
        return "No answer from " + PeerName() + " for " +
               DescribeSeconds(m_options.m_nIdleTimeoutMs) + ".";
    case ChannelError::LineTimedOut:
        return "No complete line from " + PeerName() + " in " +
               DescribeSeconds(m_options.m_nLineTimeoutMs) + ".";
    case ChannelError::LineTooLong:
        return "The server " + PeerName() + " sent a line longer than 16 MiB.";
    case ChannelError::Untrusted:
        return "The certificate of " + PeerName() + " is not trusted: " + m_strTlsFailure + ".";
    case ChannelError::Tls:
        return "The secure connection to " + PeerName() + " failed: " + m_strTlsFailure + ".";
    }
    return {};
}

QByteArray LineChannel::PeerName() const
{
    return m_strHost + " port " + QByteArray::number(m_nPort);
}

int LineChannel::SliceMs(qint64 elapsedMs, int limitMs) const
{
    return int(std::clamp<qint64>(qint64(limitMs) - elapsedMs, 1, kSliceMs));
}

bool LineChannel::WaitSlice(const QElapsedTimer& idle, int& sliceMs)
{
    if (idle.elapsed() >= m_options.m_nIdleTimeoutMs) {
        Fail(ChannelError::TimedOut);
        return false;
    }
    if (m_lineClock.elapsed() >= m_options.m_nLineTimeoutMs) {
        Fail(ChannelError::LineTimedOut);
        return false;
    }
    sliceMs = std::min(SliceMs(idle.elapsed(), m_options.m_nIdleTimeoutMs),
                       SliceMs(m_lineClock.elapsed(), m_options.m_nLineTimeoutMs));
    return true;
}

void LineChannel::Fail(ChannelError error)
{
    if (m_error == ChannelError::None)
        m_error = error;
}

void LineChannel::CallWaitHook() const
{
    if (m_options.m_waitHook)
        m_options.m_waitHook();
}
