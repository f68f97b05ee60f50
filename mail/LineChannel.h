// A line-oriented TCP connection: bytes go out on Flush, lines come in one at a time.
#pragma once

#include "core/ElapsedTimer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct COpenSsl;
struct CPeerAddress;
struct ssl_ctx_st;
struct ssl_st;
struct bio_st;

// How the channel waits for the network.
struct CChannelOptions
{
    // No byte of progress for this long ends the session through the network-error route; so
    // does an awaited reply (see LineChannel::StartReply) not complete this long after it was
    // awaited, the time its literals took left out.
    int m_nIdleTimeoutMs = 60000;
    // A line not complete this long after it was asked for ends the session the same way, so
    // that a server trickling a byte just under every idle time cannot hold a check forever.
    int m_nLineTimeoutMs = 300000;
    // Longest wait for the resolver.
    int m_nResolveTimeoutMs = 30000;
    // Once RequireProgress() was called, every window of this length must bring at least
    // m_nFloorBytes from the server, or the session ends the same way. The floor is far below
    // any real link (1 KiB a minute is 17 bytes a second), so a long first scan of a large
    // mailbox over a slow link runs to its end; the check as a whole has no time cap.
    int m_nFloorWindowMs = 60000;
    int m_nFloorBytes = 1024;
    // Looks a host name up, giving its addresses as numeric texts in the order they are to be
    // tried. Empty: the system's resolver (getaddrinfo, IPv6 and IPv4). Tests give a list whose
    // first address is dead.
    std::function<std::vector<std::string>(const std::string& host)> m_lookUp;
    // Called repeatedly while the channel waits for the network; the notifier serves painting
    // (and nothing else) from it. Empty in --check.
    std::function<void()> m_waitHook;
    // Asked after every call of the wait hook and before every refill of the read buffer: true
    // ends the wait at once and fails the channel (Stopped), so that a program on its way out
    // need not wait for a slow server, nor for one that never stops sending. Empty in --check.
    std::function<bool()> m_stopRequested;
    // Certificate authorities (PEM) trusted on top of the system's own, for tests with a CA of
    // their own. The notifier and --check leave it empty. Verification itself is never switched
    // off.
    std::vector<std::string> m_extraCaCertificates;
    // When set, gives the password at the moment PASS is sent, in place of the settings' own:
    // --check asks the keyring for it while the connection is being made.
    std::function<std::string()> m_passwordSource;
};

// What the socket underneath can do: a plain one is never secured; a securable one starts
// plain and can be secured with StartTls().
enum class ChannelKind
{
    Plain,
    Securable,
};

enum class ChannelError
{
    None,
    Socket,      // the system reported an error (reset, broken pipe, ...)
    TimedOut,    // no byte of progress for the idle time
    LineTimedOut, // a line took longer than the line time in all
    LineTooLong, // the peer sent a line longer than kMaxLineBytes
    TooSlow,     // a window after RequireProgress() brought less than the floor
    Untrusted,   // the server's certificate failed verification; nothing was sent over TLS
    Tls,         // the TLS handshake broke, or the peer sent a TLS alert
    Stopped,     // the wait was ended from our side (the program is ending)
};

// One TCP connection (IPv6 or IPv4), optionally secured by TLS, read line by line and written command by
// command. The line rules and both 4096-byte buffers are the same with and without TLS. Every call
// blocks the calling thread; while it waits, the options' wait hook is called between short slices.
// Once a call fails, the channel stays failed and every later call returns at once.
class LineChannel
{
public:
    static constexpr int kBufferSize = 4096;
    static constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

    explicit LineChannel(CChannelOptions options = {});
    ~LineChannel();
    LineChannel(const LineChannel&) = delete;
    LineChannel& operator=(const LineChannel&) = delete;

    // Creates the socket; false when that fails.
    [[nodiscard]] bool Create(ChannelKind kind = ChannelKind::Plain);
    // Connects to `host` at the low 16 bits of `port`. A dotted IPv4 address as inet_aton reads
    // it, or an IPv6 address (bare or in brackets), is used without the resolver; a name is
    // resolved to all its addresses, which are tried in turn, each within its share of what is
    // left of the idle time, so a dead first address does not fail the connection. False when
    // the name does not resolve in time or no address could be connected.
    [[nodiscard]] bool Connect(const std::string& host, std::int32_t port);
    // The next line without its line end. LF ends a line; CR ends it too and takes the next
    // byte with it, which is kept unless it is LF. At the end of the stream the partial line
    // is returned, then empty lines at once. False when no line was read: end of stream, or
    // a failure (see Error()).
    [[nodiscard]] bool ReadString(std::string& line);
    // The next `count` bytes exactly as they come, line ends and all (an IMAP literal). Each
    // refill has the idle time. Within a reply (StartReply) the bytes are held to the floor
    // rate and their time is not counted against the reply; outside one, the line time that
    // began with the line announcing them runs on. False when the stream ended or failed first.
    [[nodiscard]] bool ReadBytes(std::string& bytes, std::size_t count);
    // Appends `text` to the write buffer; only a text that overflows the buffer sends bytes.
    [[nodiscard]] bool WriteString(const std::string& text);
    // Sends every buffered byte and empties the buffer.
    [[nodiscard]] bool Flush();
    // Secures a connected securable channel (TLS 1.2 or later). Bytes that arrived unprotected
    // and were not read yet are dropped first: they are no reply of the secured exchange. The
    // certificate is verified against the trusted authorities and the host name given to Connect().
    // False on failure: Error() is Untrusted when the certificate was refused, otherwise Tls,
    // Socket or TimedOut.
    [[nodiscard]] bool StartTls();
    // From now on the server must keep up the floor rate (see CChannelOptions).
    void RequireProgress();
    // Bounds the wait for the reply to a command, from now until EndReply(): the reply must be
    // complete within the idle time, however much arrives meanwhile (untagged lines are no
    // progress), or the channel fails as TimedOut. Only literals (ReadBytes) count as progress:
    // their time is left out, and the whole reply is held to the floor rate.
    void StartReply();
    void EndReply();
    // Closes the connection at once; unflushed bytes are dropped. Closing twice does nothing.
    void Close();

    // For a connection that waits in an event loop between exchanges: the socket to watch.
    [[nodiscard]] int Descriptor() const { return m_nSocket; }
    // What ReadArrived() found.
    enum class Arrival
    {
        Data,   // bytes were appended (more may be waiting when the limit was reached)
        NotYet, // nothing has arrived
        Ended,  // the stream ended, and every byte before its end was handed out
        Failed, // see Error()
    };
    // Never waits: appends to `bytes` what has arrived (decrypted on a secured channel), at
    // most `maxBytes` in one call, and leaves the framing to the caller. The reader of a
    // connection that waits in an event loop keeps a partial response itself and returns.
    [[nodiscard]] Arrival ReadArrived(std::string& bytes, std::size_t maxBytes);

    [[nodiscard]] ChannelError Error() const { return m_error; }
    // What went wrong, for the user; empty while Error() is None.
    [[nodiscard]] std::string ErrorText() const;
    // "host port n", naming the peer in messages.
    [[nodiscard]] std::string PeerName() const;

private:
    enum class Refill
    {
        Data,
        EndOfStream,
        Failed,
        NotYet,  // nothing has arrived (only when not waiting)
    };

    // What waiting for the socket found.
    enum class Wait
    {
        Ready,
        NotYet,  // the slice ran out
        Failed,
    };

    [[nodiscard]] bool Resolve(const std::string& host, std::vector<CPeerAddress>& addresses);
    [[nodiscard]] bool ConnectTo(const CPeerAddress& address, std::int64_t boundMs);
    [[nodiscard]] bool WaitConnected(std::int64_t boundMs);
    [[nodiscard]] bool NewSocket(int family);
    // False (and the channel failed) when a floor window closed below the floor.
    [[nodiscard]] bool KeepsTheFloor();
    [[nodiscard]] Refill RefillReadBuffer();
    // One receive into `buffer`; waits in slices (idle and line times) until something came.
    [[nodiscard]] Refill ReceiveSome(char* buffer, int capacity, int& received, bool bLineTime);
    [[nodiscard]] bool SendAll(const char* data, std::ptrdiff_t size);
    [[nodiscard]] bool SendPlain(const char* data, std::ptrdiff_t size);
    [[nodiscard]] Wait WaitFor(short events, int sliceMs);
    [[nodiscard]] bool SetUpTls(const COpenSsl& ssl);
    [[nodiscard]] bool RunTls(const std::function<int()>& operation, bool bLineTime, bool bHandshake,
                              int& result);
    [[nodiscard]] bool SendTlsOutput();
    [[nodiscard]] Refill RefillFromTls();
    // One receive appended to the read buffer, without waiting.
    [[nodiscard]] Refill ReceiveNow();
    [[nodiscard]] Refill ReceiveTlsNow();
    [[nodiscard]] bool SendAllTls(const char* data, std::ptrdiff_t size);
    void FailTls(const std::string& reason);
    void ReleaseTls();
    [[nodiscard]] bool NextByte(char& byte);
    [[nodiscard]] int SliceMs(std::int64_t elapsedMs, int limitMs) const;
    // While reading a line: false (and the channel failed) once the idle time since `idle`
    // started or the line time has run out; otherwise the next wait's length in `sliceMs`.
    [[nodiscard]] bool WaitSlice(const CElapsedTimer& idle, int& sliceMs);
    void Fail(ChannelError error);
    // Calls the wait hook; false, with the channel failed, when the wait is to stop.
    [[nodiscard]] bool CallWaitHook();
    // True, with the channel failed (Stopped), when the program asks the channel to stop.
    [[nodiscard]] bool StopRequested();
    // False, with the channel failed (TimedOut), when the awaited reply is overdue.
    [[nodiscard]] bool ReplyInTime();
    // Of the reply's time, what was not spent reading literals.
    [[nodiscard]] std::int64_t ReplyElapsed() const;
    [[nodiscard]] bool FloorApplies() const { return m_bFloor || m_bReplying; }

    CChannelOptions m_options;
    int m_nSocket = -1;
    int m_nSocketFamily = 0;
    bool m_bConnected = false;
    bool m_bTriedAddress = false;  // a connect was tried on the socket: the next needs a new one
    bool m_bSecurable = false;
    // Set once StartTls() succeeded: every byte goes through the TLS session.
    bool m_bSecured = false;
    const COpenSsl* m_pOpenSsl = nullptr;
    ssl_ctx_st* m_pTlsContext = nullptr;
    ssl_st* m_pTls = nullptr;
    bio_st* m_pTlsIn = nullptr;   // owned by m_pTls: what came from the server, still encrypted
    bio_st* m_pTlsOut = nullptr;  // owned by m_pTls: what goes to the server, encrypted
    std::string m_strHost;
    std::uint16_t m_nPort = 0;
    std::array<char, kBufferSize> m_readBuffer{};
    int m_nReadPos = 0;
    int m_nReadEnd = 0;
    bool m_bEndOfStream = false;
    // When the wait hook was last called; a stream that never lets the channel wait still
    // calls it every kHookIntervalMs.
    static constexpr int kHookIntervalMs = 50;
    CElapsedTimer m_hookClock;
    CElapsedTimer m_lineClock;  // started when a line (or the TLS handshake) is asked for
    bool m_bHandshaking = false;
    bool m_bFloor = false;       // RequireProgress() was called
    CElapsedTimer m_floorClock;  // started with the current floor window
    std::int64_t m_nWindowBytes = 0;
    bool m_bReplying = false;       // between StartReply() and EndReply()
    CElapsedTimer m_replyClock;
    std::int64_t m_nLiteralMs = 0;  // of the reply's time, spent reading literals
    bool m_bReadingLiteral = false; // inside ReadBytes()
    std::string m_writeBuffer;
    ChannelError m_error = ChannelError::None;
    // Why the certificate was refused or the TLS layer failed, in plain words.
    std::string m_strTlsFailure;
};
