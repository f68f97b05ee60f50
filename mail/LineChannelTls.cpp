// The line channel's TLS half: the handshake with its certificate check, and reads and writes
// through QSslSocket. Follows RFC 8314 (implicit TLS) and RFC 2595 section 4 (STLS).
//
// QSslSocket reports a connection reset by the peer exactly like an orderly close, and a TCP
// close without a TLS close_notify like one with it (all three as RemoteHostClosedError). So
// the channel waits on the descriptor itself and peeks at it before Qt reads it: a reset found
// there ends the check as an error, as on a plain connection. A reset that Qt reads first (one
// arriving within the same instant as the data before it, or while a command is being sent)
// reads as the end of the stream. A TCP close without close_notify counts as an orderly end: a
// POP3 reply cut short by it fails the reply test like any other short reply.
#include "mail/LineChannel.h"

#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>

namespace {

// Why one certificate check failed, in words a user can act on.
QByteArray Reason(const QSslError& error)
{
    switch (error.error()) {
    case QSslError::HostNameMismatch:
        return "it is made out to another server name";
    case QSslError::SelfSignedCertificate:
        return "it is self-signed";
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return "it was not issued by an authority this computer trusts";
    case QSslError::CertificateNotYetValid:
        return "it is not valid yet";
    case QSslError::CertificateExpired:
        return "it has expired";
    case QSslError::CertificateRevoked:
        return "it has been revoked";
    case QSslError::NoPeerCertificate:
        return "the server sent none";
    default:
        return error.errorString().toUtf8();
    }
}

QByteArray Reasons(const QList<QSslError>& errors)
{
    QList<QByteArray> reasons;
    for (const QSslError& error : errors) {
        const QByteArray reason = Reason(error);
        if (!reasons.contains(reason))
            reasons.append(reason);
    }
    return reasons.join("; ");
}

QByteArray WithoutFinalStop(QString text)
{
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.toUtf8();
}

} // namespace

bool LineChannel::StartTls()
{
    if (!m_pSslSocket || m_pSslSocket->state() != QAbstractSocket::ConnectedState) {
        Fail(ChannelError::Socket);
        return false;
    }
    if (m_error != ChannelError::None)
        return false;

    // An honest server sends nothing between its STLS reply and the handshake. Whatever came
    // there came unprotected and may be an attacker's: it is dropped, never read as a reply.
    m_nReadPos = 0;
    m_nReadEnd = 0;
    (void)m_pSslSocket->readAll();

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!m_options.m_extraCaCertificates.isEmpty())
        configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() +
                                        m_options.m_extraCaCertificates);
    m_pSslSocket->setSslConfiguration(configuration);
    // The name the user typed is the one the certificate must carry; a dotted address is
    // matched against the certificate's IP addresses.
    m_pSslSocket->setPeerVerifyName(QString::fromUtf8(m_strHost));
    m_pSslSocket->startClientEncryption();

    QElapsedTimer idle;
    idle.start();
    while (!m_pSslSocket->isEncrypted()) {
        if (m_pSslSocket->state() != QAbstractSocket::ConnectedState)
            break;
        if (idle.elapsed() >= m_options.m_nIdleTimeoutMs) {
            Fail(ChannelError::TimedOut);
            m_pSslSocket->abort();
            return false;
        }
        if (!m_pSslSocket->waitForEncrypted(SliceMs(idle.elapsed(), m_options.m_nIdleTimeoutMs)))
            CallWaitHook();
    }
    if (m_pSslSocket->isEncrypted())
        return true;

    const QList<QSslError> refusals = m_pSslSocket->sslHandshakeErrors();
    if (!refusals.isEmpty()) {
        m_strTlsFailure = Reasons(refusals);
        Fail(ChannelError::Untrusted);
    } else if (m_pSslSocket->error() == QAbstractSocket::RemoteHostClosedError) {
        m_strTlsFailure = "the server closed the connection during the TLS handshake";
        Fail(ChannelError::Tls);
    } else {
        FailFromTlsSocket();
    }
    m_pSslSocket->abort();
    return false;
}

// Takes up to one buffer of what QSslSocket has decrypted, waiting in slices until there is
// something, the end of the stream or an error.
LineChannel::Refill LineChannel::RefillFromTls()
{
    QElapsedTimer idle;
    idle.start();
    for (;;) {
        const qint64 received = m_pSslSocket->read(m_readBuffer.data(), kBufferSize);
        if (received > 0) {
            m_nReadPos = 0;
            m_nReadEnd = int(received);
            return Refill::Data;
        }
        if (m_error != ChannelError::None)
            return Refill::Failed;
        if (m_pSslSocket->state() != QAbstractSocket::ConnectedState) {
            if (m_pSslSocket->error() == QAbstractSocket::RemoteHostClosedError) {
                m_bEndOfStream = true;
                return Refill::EndOfStream;
            }
            FailFromTlsSocket();
            return Refill::Failed;
        }
        int slice = 0;
        if (!WaitSlice(idle, slice) || !WaitForTlsBytes(slice))
            return Refill::Failed;
        CallWaitHook();
    }
}

// Waits up to `milliseconds` for the socket to become readable, then lets QSslSocket take and
// decrypt what came. False when what came is a reset.
bool LineChannel::WaitForTlsBytes(int milliseconds)
{
    // QSslSocket writes handshake messages (the client's Finished among them) into the socket
    // below it and sends them only on a flush or from the event loop, which does not run here.
    if (m_pSslSocket->encryptedBytesToWrite() > 0)
        (void)m_pSslSocket->flush();
    const int descriptor = int(m_pSslSocket->socketDescriptor());
    if (descriptor < 0) {
        (void)m_pSslSocket->waitForReadyRead(milliseconds);
        return true;
    }
    pollfd readable{descriptor, POLLIN, 0};
    if (::poll(&readable, 1, milliseconds) <= 0)
        return true;
    char byte = 0;
    if (::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno != EAGAIN &&
        errno != EWOULDBLOCK && errno != EINTR) {
        Fail(ChannelError::Socket);
        m_pSslSocket->abort();
        return false;
    }
    (void)m_pSslSocket->waitForReadyRead(0);
    return true;
}

// Hands the bytes to QSslSocket and pushes them (encrypted once the channel is secured) out to
// the system, waiting for room in slices.
bool LineChannel::SendAllTls(const char* data, qsizetype size)
{
    if (m_pSslSocket->state() != QAbstractSocket::ConnectedState ||
        m_pSslSocket->write(data, size) != size) {
        FailFromTlsSocket();
        return false;
    }
    QElapsedTimer idle;
    idle.start();
    qint64 pending = size;
    for (;;) {
        (void)m_pSslSocket->flush();
        if (m_pSslSocket->state() != QAbstractSocket::ConnectedState) {
            FailFromTlsSocket();
            return false;
        }
        const qint64 left = m_pSslSocket->bytesToWrite() + m_pSslSocket->encryptedBytesToWrite();
        if (left == 0)
            return true;
        if (left < pending) {
            pending = left;
            idle.restart();
        }
        if (idle.elapsed() >= m_options.m_nIdleTimeoutMs) {
            Fail(ChannelError::TimedOut);
            return false;
        }
        pollfd writable{int(m_pSslSocket->socketDescriptor()), POLLOUT, 0};
        (void)::poll(&writable, 1, SliceMs(idle.elapsed(), m_options.m_nIdleTimeoutMs));
        CallWaitHook();
    }
}

// A failure of the TLS layer names itself; anything else is a plain socket error.
void LineChannel::FailFromTlsSocket()
{
    switch (m_pSslSocket->error()) {
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        m_strTlsFailure = WithoutFinalStop(m_pSslSocket->errorString());
        Fail(ChannelError::Tls);
        break;
    default:
        Fail(ChannelError::Socket);
        break;
    }
}
