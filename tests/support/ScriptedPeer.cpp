// A scripted TCP peer for transcript tests: plays a server's part on its own thread and records
// every byte the client sends, in clear or over TLS.
#include "tests/support/ScriptedPeer.h"

#include <QElapsedTimer>

#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <future>

#include <sys/socket.h>

namespace {

// Plays a scripted server for one TCP client. The building calls and LoadTranscript() append steps
// to m_steps, and Start() launches a thread that listens, accepts a client and hands the socket to
// CRunner, which performs the steps in order. What the client sends passes through Record(), which
// keeps the whole stream in m_received and the part not yet matched against a line in m_pending.
// The script, certificate and time-out must be in place before Start(), and the record and
// problems read after Finish() returned true, because both threads use those members without a
// lock.
QByteArray Unescape(const QByteArray& text)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept as it stands.
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes.append(text[i]);
            continue;
        }
        const char kind = text[++i];
        if (kind == 'r')
            bytes.append('\r');
        else if (kind == 'n')
            bytes.append('\n');
        else if (kind == 't')
            bytes.append('\t');
        else if (kind == '0')
            bytes.append('\0');
        else if (kind == 'x' && i + 2 < text.size()) {
            // Takes exactly two hex digits: for \x41 the digits "41" give the byte 0x41, and i
            // moves past them. With fewer than two characters left, the branch below keeps the 'x'
            // as a plain character.
            bytes.append(char(text.mid(i + 1, 2).toInt(nullptr, 16)));
            i += 2;
        } else
            bytes.append(kind);
    }
    return bytes;
}

} // namespace

// Accepts connections as QSslSocket when the peer has a certificate, so a step can secure them.
class CScriptedPeer::CServer : public QTcpServer
{
public:
    explicit CServer(bool bSecurable) : m_bSecurable(bSecurable) {}

protected:
    // Qt calls this for each accepted descriptor. The TLS-capable socket still starts in clear and
    // stays so until a StartTls step. It has to be passed to addPendingConnection(), or
    // waitForNewConnection() in Start() would never see it.
    void incomingConnection(qintptr descriptor) override
    {
        if (!m_bSecurable) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto* socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }

private:
    bool m_bSecurable;
};

// Runs the steps against one accepted connection, on the peer's thread.
class CScriptedPeer::CRunner
{
public:
    CRunner(CScriptedPeer& peer, QTcpSocket& socket) : m_peer(peer), m_socket(socket) {}

    void Run()
    {
        // A step that returns false ends the script, and the final wait below is then skipped; the
        // steps that still want the client's last bytes call WaitForClientClose() themselves.
        for (const CStep& step : m_peer.m_steps) {
            if (!RunStep(step))
                return;
        }
        WaitForClientClose();
    }

private:
    bool RunStep(const CStep& step)
    {
        switch (step.m_action) {
        case Action::Send:
            m_socket.write(step.m_bytes);
            // write() only queues the bytes, and this thread runs no event loop to push them out,
            // so the step waits until nothing is left to send.
            while (BytesToSend() > 0) {
                if (!m_socket.waitForBytesWritten(m_peer.m_nStepTimeoutMs)) {
                    m_peer.m_problems
                        << QStringLiteral("could not send %1").arg(Show(step.m_bytes));
                    return false;
                }
            }
            return true;
        case Action::ExpectLine:
            return ReadLine(step.m_bytes);
        case Action::Sleep:
            QThread::msleep(ulong(step.m_nMilliseconds));
            return true;
        case Action::Close:
            m_socket.disconnectFromHost();
            if (m_socket.state() != QAbstractSocket::UnconnectedState)
                (void)m_socket.waitForDisconnected(m_peer.m_nStepTimeoutMs);
            return false;
        case Action::Cut:
            // Below the TLS layer: the session is never closed, the stream just ends.
            ::shutdown(int(m_socket.socketDescriptor()), SHUT_WR);
            // Only the sending direction was shut down, so what the client still sends can be read
            // and recorded.
            WaitForClientClose();
            return false;
        case Action::Reset: {
            // Linger switched on with zero seconds makes closing the descriptor send RST in place
            // of FIN. It must be set before abort(), which gives the descriptor up.
            const linger abortive{1, 0};
            ::setsockopt(int(m_socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                         sizeof abortive);
            m_socket.abort();
            return false;
        }
        case Action::StaySilent:
            WaitForClientClose();
            return false;
        case Action::StartTls:
            return Handshake();
        case Action::Flood:
            return Flood(step);
        }
        return false;
    }

    bool Flood(const CStep& step)
    {
        // Groups the line into blocks of about 64 KiB: a 4-byte line is repeated 16384 times. The
        // inner maximum prevents a division by zero, and the outer one keeps a line longer than 64
        // KiB at one copy.
        const QByteArray block = step.m_bytes.repeated(
            std::max<qsizetype>(1, 64 * 1024 / std::max<qsizetype>(1, step.m_bytes.size())));
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < step.m_nMilliseconds) {
            if (m_socket.state() != QAbstractSocket::ConnectedState) {
                m_peer.m_bClientClosed = true;
                return false;
            }
            // Queues another block only when less than one is waiting, so a client that reads
            // slowly or not at all cannot make the buffer grow beyond two blocks.
            if (BytesToSend() < block.size())
                m_socket.write(block);
            (void)m_socket.waitForBytesWritten(100);
            // A zero wait just polls, so recording the client's bytes does not slow the sending.
            if (m_socket.bytesAvailable() > 0 || m_socket.waitForReadyRead(0))
                Record(m_socket.readAll());
        }
        return true;
    }

    // Encrypted bytes wait in the socket below QSslSocket until they are written out.
    qint64 BytesToSend()
    {
        auto* ssl = qobject_cast<QSslSocket*>(&m_socket);
        if (!ssl)
            return m_socket.bytesToWrite();
        // flush() pushes plaintext through the TLS layer first; the sum then covers both what is
        // still unencrypted and what is encrypted but not yet handed to the system.
        ssl->flush();
        return ssl->bytesToWrite() + ssl->encryptedBytesToWrite();
    }

    bool Handshake()
    {
        auto* ssl = qobject_cast<QSslSocket*>(&m_socket);
        // The socket is a QSslSocket only when a certificate was set before Start(), as CServer
        // decides the type on accepting.
        if (!ssl) {
            m_peer.m_problems << QStringLiteral("StartTls without a certificate");
            return false;
        }
        // The certificate and key have to be in the configuration before startServerEncryption(),
        // which begins the handshake with them.
        QSslConfiguration configuration = ssl->sslConfiguration();
        configuration.setLocalCertificateChain(m_peer.m_certificateChain);
        configuration.setPrivateKey(m_peer.m_key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificate
        ssl->setSslConfiguration(configuration);
        ssl->startServerEncryption();
        if (ssl->waitForEncrypted(m_peer.m_nStepTimeoutMs))
            return true;
        // Saved before the wait below, whose reading can replace the socket's error text with that
        // of a later event.
        m_peer.m_strHandshakeError = ssl->errorString();
        WaitForClientClose();
        return false;
    }

    // Bytes may arrive in pieces or several lines at once. After "A\r\nB\r\n" the first call takes
    // "A\r\n" and leaves "B\r\n" in m_pending for the next one.
    bool ReadLine(const QByteArray& expected)
    {
        while (!m_pending.contains('\n')) {
            if (!ReadMore()) {
                m_peer.m_problems << QStringLiteral("expected %1, the client sent %2 and %3")
                                         .arg(Show(expected), Show(m_pending),
                                              m_peer.m_bClientClosed ? "closed" : "went silent");
                return false;
            }
        }
        const qsizetype end = m_pending.indexOf('\n') + 1;
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end);
        // A wrong line is noted but does not stop the script, so the rest of the conversation is
        // still played and recorded.
        if (line != expected)
            m_peer.m_problems
                << QStringLiteral("expected %1, got %2").arg(Show(expected), Show(line));
        return true;
    }

    void WaitForClientClose()
    {
        while (ReadMore()) {
        }
        if (!m_peer.m_bClientClosed)
            m_peer.m_problems << QStringLiteral("the client did not close the connection");
    }

    // False when the client closed or sent nothing for a whole step time-out.
    bool ReadMore()
    {
        // Buffered bytes are looked at first: waitForReadyRead() waits for new data and could time
        // out although some is already there.
        if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(m_peer.m_nStepTimeoutMs)) {
            m_peer.m_bClientClosed = m_socket.state() == QAbstractSocket::UnconnectedState;
            return false;
        }
        Record(m_socket.readAll());
        return true;
    }

    void Record(const QByteArray& bytes)
    {
        m_peer.m_received += bytes;
        // The atomic counter is what the test's thread may read while the script runs; m_received
        // itself is not protected.
        m_peer.m_nReceivedSoFar.store(m_peer.m_received.size());
        m_pending += bytes;
    }

    static QString Show(const QByteArray& bytes)
    {
        // The cut at 200 bytes comes before escaping, so the shown text can be somewhat longer
        // when it holds line ends.
        QByteArray shown = bytes.left(200);
        shown.replace("\r", "\\r").replace("\n", "\\n");
        return '"' + QString::fromLatin1(shown) + (bytes.size() > 200 ? "...\"" : "\"");
    }

    CScriptedPeer& m_peer;
    QTcpSocket& m_socket;
    QByteArray m_pending;
};

CScriptedPeer::CScriptedPeer() = default;

CScriptedPeer::~CScriptedPeer()
{
    // Waits without a limit, because the thread works on this object's members and a QThread must
    // not be destroyed while running.
    if (m_pThread)
        m_pThread->wait();
}

CScriptedPeer& CScriptedPeer::Add(Action action, const QByteArray& bytes, int milliseconds)
{
    m_steps.append(CStep{action, bytes, milliseconds});
    return *this;
}

CScriptedPeer& CScriptedPeer::Send(const QByteArray& bytes)
{
    return Add(Action::Send, bytes);
}

CScriptedPeer& CScriptedPeer::SendLine(const QByteArray& text)
{
    return Add(Action::Send, text + "\r\n");
}

CScriptedPeer& CScriptedPeer::ExpectLine(const QByteArray& text)
{
    // Also builds the full text the client should send, which a test can compare with Received().
    m_expected += text + "\r\n";
    return Add(Action::ExpectLine, text + "\r\n");
}

CScriptedPeer& CScriptedPeer::Sleep(int milliseconds)
{
    return Add(Action::Sleep, {}, milliseconds);
}

CScriptedPeer& CScriptedPeer::Close()
{
    return Add(Action::Close);
}
CScriptedPeer& CScriptedPeer::Cut()
{
    return Add(Action::Cut);
}
CScriptedPeer& CScriptedPeer::Reset()
{
    return Add(Action::Reset);
}
CScriptedPeer& CScriptedPeer::Flood(const QByteArray& text, int milliseconds)
{
    return Add(Action::Flood, text + "\r\n", milliseconds);
}

CScriptedPeer& CScriptedPeer::StaySilent()
{
    return Add(Action::StaySilent);
}
CScriptedPeer& CScriptedPeer::StartTls()
{
    return Add(Action::StartTls);
}

void CScriptedPeer::SetCertificate(const QList<QSslCertificate>& chain, const QSslKey& key)
{
    m_certificateChain = chain;
    m_key = key;
}

bool CScriptedPeer::LoadTranscript(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    int lineNumber = 0;
    // Steps are appended as lines are read, so those before an unknown line remain in the script
    // when this returns false.
    for (QByteArray line : file.readAll().split('\n')) {
        ++lineNumber;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        const bool bText = line.size() >= 2 && line[1] == ':';
        // "S: +OK" gives "+OK", and "S:" gives an empty text. The result is computed for the
        // command lines too but used only for S, R and C.
        const QByteArray text = Unescape(line.mid(line.size() > 2 && line[2] == ' ' ? 3 : 2));
        if (bText && line[0] == 'S')
            SendLine(text);
        else if (bText && line[0] == 'R')
            Send(text);
        else if (bText && line[0] == 'C')
            ExpectLine(text);
        else if (line.startsWith("SLEEP "))
            Sleep(line.mid(6).toInt());
        else if (line == "CLOSE")
            Close();
        else if (line == "CUT")
            Cut();
        else if (line == "RESET")
            Reset();
        else if (line == "SILENT")
            StaySilent();
        else if (line == "STARTTLS")
            StartTls();
        else if (line.startsWith("FLOOD ") && line.indexOf(' ', 6) > 6) {
            // For "FLOOD 500 abc" the second blank is at 9, so the duration is "500" and the text
            // "abc".
            const qsizetype blank = line.indexOf(' ', 6);
            Flood(Unescape(line.mid(blank + 1)), line.mid(6, blank - 6).toInt());
        }
        else {
            error = QStringLiteral("%1:%2: unknown step").arg(path).arg(lineNumber);
            return false;
        }
    }
    return true;
}

bool CScriptedPeer::Start()
{
    std::promise<quint16> portPromise;
    std::future<quint16> port = portPromise.get_future();
    // The server and its socket are created inside the thread because Qt sockets belong to the
    // thread that makes them. The promise lives on the stack of Start(), which is why the thread
    // uses it only to report the port.
    m_pThread.reset(QThread::create([this, &portPromise] {
        CServer server(!m_certificateChain.isEmpty());
        // Port 0 lets the system choose a free one; a reported port of 0 in turn tells Start()
        // that listening failed.
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            portPromise.set_value(0);
            return;
        }
        portPromise.set_value(server.serverPort());
        if (!server.waitForNewConnection(m_nStepTimeoutMs)) {
            m_problems << QStringLiteral("no client connected");
            return;
        }
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        // The accepted socket is a child of the server; detaching it leaves the unique_ptr as its
        // single owner.
        socket->setParent(nullptr);
        server.close();
        CRunner(*this, *socket).Run();
    }));
    m_pThread->start();
    // Blocks until the thread has reported, so Port() is valid and the peer is listening once
    // Start() returns true.
    m_nPort = port.get();
    return m_nPort != 0;
}

bool CScriptedPeer::Finish(int timeoutMs)
{
    // A peer that was never started counts as finished. On a time-out the thread keeps running,
    // and the results are not yet to be read.
    return !m_pThread || m_pThread->wait(QDeadlineTimer(timeoutMs));
}
