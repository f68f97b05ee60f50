// A scripted TCP peer for transcript tests: plays a server's part on its own thread and records
// every byte the client sends, in clear or over TLS.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class QThread;

// Use: build the script (or load a transcript file), Start(), point the client at Port(), run
// the client on the test's thread, then Finish() and compare Received() byte for byte.
//
// The peer accepts one connection on 127.0.0.1 (a free port), runs the steps in order, and
// after the last step keeps reading until the client closes, so that everything the client
// sent is recorded, including what it sends without waiting for a reply. Every wait of the
// peer is bounded by the step time-out, so a faulty client cannot hang a test.
//
// TLS: give the peer a certificate and its key, then a StartTls() step runs the server's side of
// the handshake there (first, for implicit TLS; after the STLS reply, for STARTTLS). What the
// client sends is recorded in clear either way. A handshake the client breaks off ends the
// script; HandshakeError() then says why, and Received() shows that nothing more came.
class CScriptedPeer
{
public:
    CScriptedPeer();
    ~CScriptedPeer();
    CScriptedPeer(const CScriptedPeer&) = delete;
    CScriptedPeer& operator=(const CScriptedPeer&) = delete;

    // Script steps, in the order they run.
    CScriptedPeer& Send(const QByteArray& bytes);
    CScriptedPeer& SendLine(const QByteArray& text);   // text + CR LF
    CScriptedPeer& ExpectLine(const QByteArray& text); // reads up to LF; `text` + CR LF is expected
    CScriptedPeer& Sleep(int milliseconds);            // neither reads nor sends meanwhile
    CScriptedPeer& Close();                            // orderly close (FIN; TLS: close_notify)
    CScriptedPeer& Cut();                              // FIN only, without TLS close_notify
    CScriptedPeer& Reset();                            // abortive close (RST: linger 0)
    CScriptedPeer& StaySilent();                       // sends nothing more; waits for the client
    CScriptedPeer& StartTls();                         // the server's side of a TLS handshake
    // Sends `text` + CR LF over and over for `milliseconds`, as fast as the client takes it,
    // recording what the client sends meanwhile; a client that closes ends the script.
    CScriptedPeer& Flood(const QByteArray& text, int milliseconds);

    // Loads steps from a transcript file, one per line:
    //   S: text     the peer sends text + CR LF      C: text   the client must send text + CR LF
    //   R: text     the peer sends text as it stands SLEEP ms, CLOSE, CUT, RESET, SILENT,
    //                                                STARTTLS, FLOOD ms text
    // One space after the colon is dropped ("S:" alone sends an empty line). Blank lines and lines
    // starting with '#' are skipped. Texts may hold the escapes \r \n \t \0 \\ and \xHH.
    [[nodiscard]] bool LoadTranscript(const QString& path, QString& error);

    // Longest wait of any one step (accepting, reading a line, the client's close).
    void SetStepTimeout(int milliseconds) { m_nStepTimeoutMs = milliseconds; }
    // The certificate (with its chain after it) and key StartTls() presents.
    void SetCertificate(const QList<QSslCertificate>& chain, const QSslKey& key);

    // Listens and starts the script thread; false when no port could be had.
    [[nodiscard]] bool Start();
    [[nodiscard]] quint16 Port() const { return m_nPort; }
    // Waits for the script thread to end; false when it did not end in time.
    [[nodiscard]] bool Finish(int timeoutMs = 20000);

    // Valid after Finish().
    [[nodiscard]] QByteArray Received() const { return m_received; }
    // How many bytes the client has sent so far; may be asked while the script runs.
    [[nodiscard]] qsizetype ReceivedSoFar() const { return m_nReceivedSoFar.load(); }
    [[nodiscard]] QByteArray ExpectedClientBytes() const { return m_expected; }
    [[nodiscard]] bool ClientClosed() const { return m_bClientClosed; }
    [[nodiscard]] QStringList Problems() const { return m_problems; }
    // Why a StartTls() step failed; empty when every handshake succeeded.
    [[nodiscard]] QString HandshakeError() const { return m_strHandshakeError; }

private:
    enum class Action
    {
        Send,
        ExpectLine,
        Sleep,
        Close,
        Cut,
        Reset,
        StaySilent,
        StartTls,
        Flood,
    };
    struct CStep
    {
        Action m_action = Action::Send;
        QByteArray m_bytes;
        int m_nMilliseconds = 0;
    };
    class CRunner;
    class CServer;

    CScriptedPeer& Add(Action action, const QByteArray& bytes = {}, int milliseconds = 0);

    QList<CStep> m_steps;
    QByteArray m_expected;
    int m_nStepTimeoutMs = 10000;
    quint16 m_nPort = 0;
    std::unique_ptr<QThread> m_pThread;
    QByteArray m_received;
    std::atomic<qsizetype> m_nReceivedSoFar{0};
    bool m_bClientClosed = false;
    QStringList m_problems;
    QList<QSslCertificate> m_certificateChain;
    QSslKey m_key;
    QString m_strHandshakeError;
};
