// The line channel's TLS half: the handshake with its certificate check, and reads and writes
// through an OpenSSL session. Follows RFC 8314 (implicit TLS) and RFC 2595 section 4 (STLS).
//
// OpenSSL works on two memory buffers; the channel moves the encrypted bytes between them and
// the socket itself, with the same receives, waits, time limits and wait hook as on a plain
// connection. The handshake as a whole must be done within the line time. A connection reset
// by the peer ends the check as an error, and so does a TCP close without the TLS close_notify:
// under TLS only close_notify is an orderly end, anything else may have cut a reply short
// ("+OK 12 3456" cut to "+OK 1") and is a broken connection.
#include "mail/LineChannel.h"

#include "mail/OpenSsl.h"

#include "core/ElapsedTimer.h"
#include "core/Translate.h"

#include <algorithm>
#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Why the certificate check failed, in words a user can act on.
std::string VerifyReason(const COpenSsl& ssl, long result)
{
    switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return Tr("it is made out to another server name");
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return Tr("it is self-signed");
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return Tr("it was not issued by an authority this computer trusts");
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return Tr("it is not valid yet");
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return Tr("it has expired");
    case X509_V_ERR_CERT_REVOKED:
        return Tr("it has been revoked");
    default:
        return ssl.X509_verify_cert_error_string(result);
    }
}

// The reason OpenSSL gave for its last failure.
std::string LibraryReason(const COpenSsl& ssl)
{
    const char* reason = ssl.ERR_reason_error_string(ssl.ERR_peek_last_error());
    return reason ? std::string(reason) : std::string(Tr("the TLS layer failed"));
}

// The address in its canonical form when `host` is one (inet_aton also reads "127.1"; an IPv6
// address may stand in brackets), so that it is matched against the certificate's IP
// addresses; empty for a name.
std::string IpAddressText(const std::string& host)
{
    in_addr address{};
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_aton(host.data(), &address) != 0)
        return ::inet_ntop(AF_INET, &address, text, sizeof text) ? std::string(text)
                                                                 : std::string();
    std::string bare = host;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    in6_addr six{};
    if (bare.find(':') == std::string::npos || ::inet_pton(AF_INET6, bare.data(), &six) != 1)
        return {};
    return ::inet_ntop(AF_INET6, &six, text, sizeof text) ? std::string(text) : std::string();
}

} // namespace

bool LineChannel::StartTls()
{
    if (!m_bSecurable || !m_bConnected || m_bSecured) {
        Fail(ChannelError::Socket);
        return false;
    }
    if (m_error != ChannelError::None)
        return false;

    // An honest server sends nothing between its STLS reply and the handshake. Whatever came
    // there came unprotected and may be an attacker's: it is dropped, never read as a reply.
    // (What is still in the system's buffer goes to the handshake, which refuses it.)
    m_nReadPos = 0;
    m_nReadEnd = 0;

    std::string failure;
    const COpenSsl* ssl = OpenSsl(failure);
    if (!ssl) {
        FailTls(failure);
        Close();
        return false;
    }
    int result = 0;
    m_lineClock.start();
    m_bHandshaking = true;
    if (!SetUpTls(*ssl) ||
        !RunTls([this] { return m_pOpenSsl->SSL_connect(m_pTls); }, true, true, result)) {
        if (m_error == ChannelError::None)
            FailTls(Tr("the server closed the connection during the TLS handshake"));
        Close();
        return false;
    }
    m_bHandshaking = false;
    m_bSecured = true;
    return true;
}

bool LineChannel::SetUpTls(const COpenSsl& ssl)
{
    m_pOpenSsl = &ssl;
    ssl.ERR_clear_error();
    m_pTlsContext = ssl.SSL_CTX_new(ssl.TLS_client_method());
    if (!m_pTlsContext) {
        FailTls(LibraryReason(ssl));
        return false;
    }
    (void)ssl.SSL_CTX_ctrl(m_pTlsContext, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION,
                           nullptr);
    ssl.SSL_CTX_set_verify(m_pTlsContext, SSL_VERIFY_PEER, nullptr);
    // Without the system's authorities every certificate is refused, which is safe and says so.
    (void)ssl.SSL_CTX_set_default_verify_paths(m_pTlsContext);
    X509_STORE* store = ssl.SSL_CTX_get_cert_store(m_pTlsContext);
    for (const std::string& pem : m_options.m_extraCaCertificates) {
        BIO* text = ssl.BIO_new_mem_buf(pem.data(), int(pem.size()));
        X509* authority = text ? ssl.PEM_read_bio_X509(text, nullptr, nullptr, nullptr) : nullptr;
        if (authority) {
            (void)ssl.X509_STORE_add_cert(store, authority);
            ssl.X509_free(authority);
        }
        if (text)
            (void)ssl.BIO_free(text);
    }
    ssl.ERR_clear_error();

    m_pTls = ssl.SSL_new(m_pTlsContext);
    BIO* in = ssl.BIO_new(ssl.BIO_s_mem());
    BIO* out = ssl.BIO_new(ssl.BIO_s_mem());
    if (!m_pTls || !in || !out) {
        if (in)
            (void)ssl.BIO_free(in);
        if (out)
            (void)ssl.BIO_free(out);
        FailTls(LibraryReason(ssl));
        return false;
    }
    ssl.SSL_set_bio(m_pTls, in, out);
    m_pTlsIn = in;
    m_pTlsOut = out;

    // The name the user typed is the one the certificate must carry; an address is matched
    // against the certificate's IP addresses. A name is also sent to the server (SNI).
    const std::string dotted = IpAddressText(m_strHost);
    const bool bNamed =
        dotted.empty()
            ? ssl.SSL_set1_host(m_pTls, m_strHost.data()) == 1 &&
                  ssl.SSL_ctrl(m_pTls, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                               const_cast<char*>(m_strHost.data())) == 1
            : ssl.X509_VERIFY_PARAM_set1_ip_asc(ssl.SSL_get0_param(m_pTls),
                                                 dotted.data()) == 1;
    if (!bNamed) {
        FailTls(LibraryReason(ssl));
        return false;
    }
    return true;
}

// Runs one OpenSSL operation to its end: sends what it wrote, feeds it what it waits for.
// True with the operation's result when it succeeded. False when it failed (Error() says how)
// or, with Error() still None, when the server ended the stream.
bool LineChannel::RunTls(const std::function<int()>& operation, bool bLineTime, bool bHandshake,
                         int& result)
{
    const COpenSsl& ssl = *m_pOpenSsl;
    bool bEnded = false;
    for (;;) {
        ssl.ERR_clear_error();
        result = operation();
        if (!SendTlsOutput())
            return false;
        if (result > 0)
            return true;
        const int error = ssl.SSL_get_error(m_pTls, result);
        if (error == SSL_ERROR_WANT_READ && !bEnded) {
            char encrypted[kBufferSize];
            int received = 0;
            const Refill refill = ReceiveSome(encrypted, kBufferSize, received, bLineTime);
            if (refill == Refill::Failed)
                return false;
            if (refill == Refill::EndOfStream) {
                bEnded = true;
                (void)ssl.BIO_ctrl(m_pTlsIn, BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr);
            } else if (ssl.BIO_write(m_pTlsIn, encrypted, received) != received) {
                FailTls(LibraryReason(ssl));
                return false;
            }
            continue;
        }
        if (error == SSL_ERROR_ZERO_RETURN)
            return false;  // close_notify: the server ended the session in order
        if (bEnded && !bHandshake) {
            FailTls(Tr("the connection was cut without the TLS close_notify, so the last "
                       "reply may be incomplete"));
            return false;
        }
        if (bHandshake && ssl.SSL_get_verify_result(m_pTls) != X509_V_OK) {
            m_strTlsFailure = VerifyReason(ssl, ssl.SSL_get_verify_result(m_pTls));
            Fail(ChannelError::Untrusted);
            return false;
        }
        if (bEnded)
            return false;  // the caller names the close during the handshake
        FailTls(LibraryReason(ssl));
        return false;
    }
}

// Sends whatever OpenSSL has written (handshake messages, alerts, records) to the server.
bool LineChannel::SendTlsOutput()
{
    const COpenSsl& ssl = *m_pOpenSsl;
    char encrypted[kBufferSize];
    while (ssl.BIO_ctrl_pending(m_pTlsOut) > 0) {
        const int count = ssl.BIO_read(m_pTlsOut, encrypted, kBufferSize);
        if (count <= 0)
            break;
        if (!SendPlain(encrypted, count))
            return false;
    }
    return true;
}

// Takes up to one buffer of decrypted bytes, waiting in slices until there is something, the
// end of the stream or an error.
LineChannel::Refill LineChannel::RefillFromTls()
{
    int result = 0;
    if (RunTls([this] { return m_pOpenSsl->SSL_read(m_pTls, m_readBuffer.data(), kBufferSize); },
               true, false, result)) {
        m_nReadPos = 0;
        m_nReadEnd = result;
        return Refill::Data;
    }
    if (m_error != ChannelError::None)
        return Refill::Failed;
    m_bEndOfStream = true;
    return Refill::EndOfStream;
}

// Decrypts what has arrived into the free end of the read buffer, without waiting.
LineChannel::Refill LineChannel::ReceiveTlsNow()
{
    const COpenSsl& ssl = *m_pOpenSsl;
    for (;;) {
        ssl.ERR_clear_error();
        const int result = ssl.SSL_read(m_pTls, m_readBuffer.data() + m_nReadEnd,
                                        kBufferSize - m_nReadEnd);
        if (!SendTlsOutput())
            return Refill::Failed;
        if (result > 0) {
            m_nReadEnd += result;
            return Refill::Data;
        }
        const int error = ssl.SSL_get_error(m_pTls, result);
        if (error == SSL_ERROR_ZERO_RETURN)
            return Refill::EndOfStream;
        if (error != SSL_ERROR_WANT_READ) {
            FailTls(LibraryReason(ssl));
            return Refill::Failed;
        }
        char encrypted[kBufferSize];
        const ssize_t count = ::recv(m_nSocket, encrypted, sizeof encrypted, MSG_DONTWAIT);
        if (count == 0)
            return Refill::EndOfStream;  // the next read takes the rest and meets it again
        if (count < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return Refill::NotYet;
            Fail(ChannelError::Socket);
            return Refill::Failed;
        }
        if (ssl.BIO_write(m_pTlsIn, encrypted, int(count)) != int(count)) {
            FailTls(LibraryReason(ssl));
            return Refill::Failed;
        }
    }
}

// Encrypts the bytes record by record and sends them.
bool LineChannel::SendAllTls(const char* data, std::ptrdiff_t size)
{
    while (size > 0) {
        const int chunk = int(std::min<std::ptrdiff_t>(size, 16384));
        int result = 0;
        if (!RunTls([this, data, chunk] { return m_pOpenSsl->SSL_write(m_pTls, data, chunk); },
                    false, false, result)) {
            Fail(ChannelError::Socket);  // the server ended the stream: nothing more goes out
            return false;
        }
        data += result;
        size -= result;
    }
    return true;
}

void LineChannel::FailTls(const std::string& reason)
{
    if (m_error != ChannelError::None)
        return;
    m_strTlsFailure = reason;
    Fail(ChannelError::Tls);
}

void LineChannel::ReleaseTls()
{
    if (m_pTls)
        m_pOpenSsl->SSL_free(m_pTls);  // frees both buffers with it
    if (m_pTlsContext)
        m_pOpenSsl->SSL_CTX_free(m_pTlsContext);
    m_pTls = nullptr;
    m_pTlsContext = nullptr;
    m_pTlsIn = nullptr;
    m_pTlsOut = nullptr;
    m_bSecured = false;
}
