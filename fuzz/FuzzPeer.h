// A loopback peer for the fuzz harnesses: plays a byte buffer to one client connection.
#pragma once

#include <QByteArray>

#include <thread>

// Listens on 127.0.0.1 at a port of its own for as long as it lives. Play() accepts the next
// connection on a thread of its own, sends the bytes, then ends its side: an orderly close
// (FIN) after which it reads what the client still sends until the client closes, or an
// abortive one (RST) after `nResetDelayMs`. Join() waits for that thread and returns what the client sent.
class CFuzzPeer
{
public:
    CFuzzPeer();
    ~CFuzzPeer();
    CFuzzPeer(const CFuzzPeer&) = delete;
    CFuzzPeer& operator=(const CFuzzPeer&) = delete;

    [[nodiscard]] bool Listening() const { return m_nListener >= 0; }
    [[nodiscard]] quint16 Port() const { return m_nPort; }

    // Plays `bytes` to the first client, then resets the connection (after `nResetDelayMs`)
    // or closes it.
    void Play(QByteArray bytes, bool bReset, int nResetDelayMs = 0);
    [[nodiscard]] QByteArray Join();

private:
    void Serve(const QByteArray& bytes, bool bReset, int nResetDelayMs);

    int m_nListener = -1;
    quint16 m_nPort = 0;
    std::thread m_thread;
    QByteArray m_received;
};
