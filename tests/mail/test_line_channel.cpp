// Tests of the line channel against a scripted peer on loopback: line rules, buffering, end of
// stream, connecting (past dead addresses too), time-outs, the floor rate and the line-length
// limit.
#include "mail/LineChannel.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <poll.h>
#include <QTest>

#include <string>

namespace {

const std::string kLoopback = "127.0.0.1";

// Sets just the idle time-out; every other option keeps its default unless the test overrides it
// afterwards.
CChannelOptions ShortWaits(int idleMs)
{
    CChannelOptions options;
    options.m_nIdleTimeoutMs = idleMs;
    return options;
}

} // namespace

// The class holds no fixture: each test builds its own peer or server and its own channel, so
// tests can run alone or in any order. Qt Test calls a function once per row of the table that its
// _data partner fills. The peer's script is complete before Start(), and the channel connects
// after it.
class TestLineChannel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ReadsLinesByTheLineRules_data();
    void ReadsLinesByTheLineRules();
    void ReturnsALineAsSoonAsItsEndArrives();
    void SendsOnlyOnFlushAndLongTextsWhole();
    void ConnectsToDottedAddressesWithoutTheResolver_data();
    void ConnectsToDottedAddressesWithoutTheResolver();
    void ResolvesHostNames();
    void FailsToConnect_data();
    void FailsToConnect();
    void UsesTheLow16BitsOfThePort();
    void TimesOutWhenThePeerIsSilent();
    void TimesOutWhenThePeerReadsNothing();
    void TimesOutWhenALineTrickles();
    void ReportsAResetAsASocketError();
    void RefusesLinesLongerThan16MiB();
    void HandsOutWhatArrivedWithoutWaiting_data();
    void HandsOutWhatArrivedWithoutWaiting();
    void ConnectsPastDeadAddresses_data();
    void ConnectsPastDeadAddresses();
    void HoldsTheServerToTheFloorRate_data();
    void HoldsTheServerToTheFloorRate();
    void StopsWaitingWhenAsked_data();
    void StopsWaitingWhenAsked();
};

// The rows pin down two ways to end a line: an LF, or a CR plus exactly one more byte. That byte
// is dropped if it is an LF and otherwise stays as the last byte of the line, so "ab\rXcd\n" reads
// as "abX" and "cd".
void TestLineChannel::ReadsLinesByTheLineRules_data()
{
    QTest::addColumn<QByteArrayList>("chunks"); // sent with a pause between, then closed
    QTest::addColumn<QByteArrayList>("lines");

    const QByteArray longLine(5000, 'x');
    // 4095 bytes and the CR fill 4096, so with a buffer of that size the LF comes with the next
    // fill. It must still count as part of the same line end.
    const QByteArray fullBuffer(4095, 'y');
    QTest::newRow("CR LF") << QByteArrayList{"+OK\r\n"} << QByteArrayList{"+OK"};
    QTest::newRow("LF alone") << QByteArrayList{"+OK\n"} << QByteArrayList{"+OK"};
    QTest::newRow("CR keeps the next byte")
        << QByteArrayList{"ab\rXcd\n"} << QByteArrayList{"abX", "cd"};
    // The first CR takes the second one as its following byte, which gives "a\r". The LF left over
    // then ends an empty line.
    QTest::newRow("CR CR LF") << QByteArrayList{"a\r\r\n"} << QByteArrayList{"a\r", ""};
    // The channel has to remember the CR until the next receive; if it forgot, the LF would show
    // up as an extra empty line before "cd".
    QTest::newRow("CR and LF in separate receives")
        << QByteArrayList{"ab\r", "\ncd\n"} << QByteArrayList{"ab", "cd"};
    QTest::newRow("CR LF across the buffer end")
        << QByteArrayList{fullBuffer + "\r\nnext\n"} << QByteArrayList{fullBuffer, "next"};
    QTest::newRow("5000-byte line")
        << QByteArrayList{longLine + "\r\n"} << QByteArrayList{longLine};
    QTest::newRow("empty lines") << QByteArrayList{"\r\n\n"} << QByteArrayList{"", ""};
    // The explicit lengths are needed because a QByteArray made from a plain literal stops at the
    // first NUL. The five bytes are a, NUL, b, CR and LF.
    QTest::newRow("NUL byte kept")
        << QByteArrayList{QByteArray("a\0b\r\n", 5)} << QByteArrayList{QByteArray("a\0b", 3)};
    // Bytes left without a line end when the peer closes are still handed out as a successful last
    // line; only the read after that one fails.
    QTest::newRow("partial last line") << QByteArrayList{"abc"} << QByteArrayList{"abc"};
    // No byte follows this CR, yet it is still taken as a line end and does not appear in the
    // text.
    QTest::newRow("CR at the end of the stream") << QByteArrayList{"ab\r"} << QByteArrayList{"ab"};
    QTest::newRow("line in pieces")
        << QByteArrayList{"+O", "K 2", " 10\r\n"} << QByteArrayList{"+OK 2 10"};
    // With no expected lines the first loop is skipped, so the very first read must already report
    // the end.
    QTest::newRow("closed before anything") << QByteArrayList{} << QByteArrayList{};
}

void TestLineChannel::ReadsLinesByTheLineRules()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QByteArrayList, lines);
    // The pause after each chunk keeps TCP from merging neighbouring chunks into one receive,
    // which would make the split-CR and line-in-pieces rows test nothing special.
    CScriptedPeer peer;
    for (const QByteArray& chunk : chunks)
        peer.Send(chunk).Sleep(30);
    peer.Close();
    QVERIFY(peer.Start());

    LineChannel channel;
    QVERIFY(channel.Create());
    QVERIFY(channel.Connect(kLoopback, peer.Port()));
    for (const QByteArray& expected : lines) {
        std::string line;
        QVERIFY(channel.ReadString(line));
        QCOMPARE(line, expected.toStdString());
    }
    // After the end of the stream: empty lines, again and again.
    for (int i = 0; i < 2; ++i) {
        // The old content shows that a failed read clears its argument; a channel that merely left
        // it alone would fail the comparison.
        std::string line = "stale";
        QVERIFY(!channel.ReadString(line));
        QCOMPARE(line, std::string());
    }
    // An orderly end is no error. ReadString returns false for both an end and a failure, so
    // callers must look at Error() to tell them apart.
    QCOMPARE(channel.Error(), ChannelError::None);
    channel.Close();
    QVERIFY(peer.Finish());
}

// The peer answers only after it got the command: a channel that waited for more than the
// greeting's line, or sent the command late, would stall here.
void TestLineChannel::ReturnsALineAsSoonAsItsEndArrives()
{
    CScriptedPeer peer;
    peer.SendLine("+OK hello").ExpectLine("NEXT").SendLine("+OK second");
    QVERIFY(peer.Start());

    // Limits a stall to five seconds of idle time, so a channel that waits for too much fails the
    // test and does not hang it.
    LineChannel channel(ShortWaits(5000));
    QVERIFY(channel.Create());
    QVERIFY(channel.Connect(kLoopback, peer.Port()));
    std::string line;
    QVERIFY(channel.ReadString(line));
    QCOMPARE(line, std::string("+OK hello"));
    QVERIFY(channel.WriteString("NEXT\r\n"));
    QVERIFY(channel.Flush());
    QVERIFY(channel.ReadString(line));
    QCOMPARE(line, std::string("+OK second"));
    channel.Close();
    QVERIFY(peer.Finish());
    QVERIFY2(peer.Problems().isEmpty(), qPrintable(peer.Problems().join('\n')));
    QVERIFY(peer.ClientClosed());
}

// A text larger than the write buffer goes out whole and in order; a short one waits for Flush
// (dropped by Close without Flush).
void TestLineChannel::SendsOnlyOnFlushAndLongTextsWhole()
{
    // Counting numbers make each stretch of the text different, so a lost, repeated or swapped
    // piece shows up. The length is just over three write buffers, which forces sending before
    // Flush is called.
    QByteArray longText;
    for (int i = 0; longText.size() < 3 * LineChannel::kBufferSize + 100; ++i)
        longText += QByteArray::number(i) + ' ';
    CScriptedPeer peer;
    peer.ExpectLine("first " + longText + "last");
    QVERIFY(peer.Start());

    LineChannel channel;
    QVERIFY(channel.Create());
    QVERIFY(channel.Connect(kLoopback, peer.Port()));
    // Leaves a few bytes in the write buffer, so the long text does not start on an empty one and
    // must not overtake them.
    QVERIFY(channel.WriteString("first "));
    QVERIFY(channel.WriteString(longText.toStdString()));
    QVERIFY(channel.WriteString("last\r\n"));
    QVERIFY(channel.Flush());
    QVERIFY(channel.WriteString("never flushed\r\n"));
    channel.Close();
    QVERIFY(peer.Finish());
    QVERIFY2(peer.Problems().isEmpty(), qPrintable(peer.Problems().join('\n')));
    // Compares the whole byte stream: had Close sent the unflushed line, it would appear here as
    // extra bytes.
    QCOMPARE(peer.Received(), peer.ExpectedClientBytes());
}

// With no time for the resolver at all, only a text read as an address can connect.
void TestLineChannel::ConnectsToDottedAddressesWithoutTheResolver_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::newRow("four numbers") << QByteArray("127.0.0.1");
    // In the short form the last number fills all remaining bytes, so the 1 stands for 0.0.1.
    QTest::newRow("short form") << QByteArray("127.1");
    // The whole address as one 32-bit number: 127 * 16777216 + 1 = 2130706433.
    QTest::newRow("one number") << QByteArray("2130706433");
    QTest::newRow("hexadecimal part") << QByteArray("0x7f.0.0.1");
}

void TestLineChannel::ConnectsToDottedAddressesWithoutTheResolver()
{
    QFETCH(QByteArray, host);
    CScriptedPeer peer;
    peer.SendLine("+OK");
    QVERIFY(peer.Start());
    CChannelOptions options;
    // The same zero makes "localhost" fail in FailsToConnect, so a connection here shows that the
    // resolver was not needed.
    options.m_nResolveTimeoutMs = 0;
    LineChannel channel(options);
    QVERIFY(channel.Create());
    QVERIFY(channel.Connect(host.toStdString(), peer.Port()));
    std::string line;
    QVERIFY(channel.ReadString(line));
    QCOMPARE(line, std::string("+OK"));
    channel.Close();
    QVERIFY(peer.Finish());
}

void TestLineChannel::ResolvesHostNames()
{
    CScriptedPeer peer;
    peer.SendLine("+OK");
    QVERIFY(peer.Start());
    LineChannel channel;
    QVERIFY(channel.Create());
    // Goes through the real resolver with the default time-out. Which addresses come back, and in
    // what order, depends on the machine.
    QVERIFY(channel.Connect("localhost", peer.Port()));
    std::string line;
    QVERIFY(channel.ReadString(line));
    QCOMPARE(line, std::string("+OK"));
    channel.Close();
    QVERIFY(peer.Finish());
}

void TestLineChannel::FailsToConnect_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("resolveTimeoutMs");
    QTest::addColumn<bool>("listening");
    // In this row and the next a server does listen on the port, so the failure must come from the
    // host text or the resolver's time limit and not from a refusal.
    QTest::newRow("empty host") << QByteArray() << 30000 << true;
    QTest::newRow("resolver out of time") << QByteArray("localhost") << 0 << true;
    QTest::newRow("connection refused") << QByteArray::fromStdString(kLoopback) << 30000 << false;
}

void TestLineChannel::FailsToConnect()
{
    QFETCH(QByteArray, host);
    QFETCH(int, resolveTimeoutMs);
    QFETCH(bool, listening);
    // The system picks a free port. The kernel completes connections to a listening socket even if
    // nobody accepts them, so an attempt that got that far would succeed. Closing the server
    // afterwards leaves a port number where connections are refused.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    if (!listening)
        server.close();
    CChannelOptions options;
    options.m_nResolveTimeoutMs = resolveTimeoutMs;
    LineChannel channel(options);
    QVERIFY(channel.Create());
    QVERIFY(!channel.Connect(host.toStdString(), port));
}

// A port beyond 65535 from a hand-edited settings file counts by its low 16 bits.
void TestLineChannel::UsesTheLow16BitsOfThePort()
{
    CScriptedPeer peer;
    peer.SendLine("+OK");
    QVERIFY(peer.Start());
    LineChannel channel;
    QVERIFY(channel.Create());
    // Adding 65536 leaves the low 16 bits as they were: port 40000 would be passed as 105536, and
    // 105536 - 65536 is 40000 again.
    QVERIFY(channel.Connect(kLoopback, std::int32_t(peer.Port()) + 65536));
    std::string line;
    QVERIFY(channel.ReadString(line));
    QCOMPARE(line, std::string("+OK"));
    // The name shows the reduced port that was really used, not the number passed to Connect.
    QCOMPARE(channel.PeerName(), "127.0.0.1 port " + std::to_string(peer.Port()));
    channel.Close();
    QVERIFY(peer.Finish());
}

void TestLineChannel::TimesOutWhenThePeerIsSilent()
{
    CScriptedPeer peer;
    // The text has no line end and the connection stays open. Unlike at the end of a stream, this
    // partial line must not be handed out.
    peer.Send("+OK no line end yet").StaySilent();
    QVERIFY(peer.Start());
    int waits = 0;
    CChannelOptions options = ShortWaits(200);
    // Counts calls of the hook, which the channel makes while it waits; the check further down
    // needs at least one.
    options.m_waitHook = [&waits] { ++waits; };
    LineChannel channel(options);
    QVERIFY(channel.Create());
    QVERIFY(channel.Connect(kLoopback, peer.Port()));
    std::string line;
    QVERIFY(!channel.ReadString(line));
    QCOMPARE(line, std::string());
    QCOMPARE(channel.Error(), ChannelError::TimedOut);
    QCOMPARE(channel.ErrorText(), "No answer from 127.0.0.1 port " +
                                      std::to_string(peer.Port()) + " for 0.2 seconds.");
    QVERIFY(waits > 0);
    // A time-out is final: later calls fail too. Nothing was written, so Flush has no bytes to
    // send and fails just because the channel already has.
    QVERIFY(!channel.ReadString(line));
    QVERIFY(!channel.Flush());
    channel.Close();
    QVERIFY(peer.Finish());
    QVERIFY(peer.ClientClosed());
}

void TestLineChannel::TimesOutWhenThePeerReadsNothing()
{
    CScriptedPeer peer;
    // The peer sleeps without reading for five times the idle time below, so the time-out comes
    // well before the script ends.
    peer.Sleep(1500);
    QVERIFY(peer.Start());
    LineChannel channel(ShortWaits(300));
    QVERIFY(channel.Create());
    QVERIFY(channel.Connect(kLoopback, peer.Port()));
    // Far more than the socket buffers of both sides hold.
    const bool bWritten =
        channel.WriteString(std::string(32 * 1024 * 1024, 'z')) && channel.Flush();
    // The failure may surface in WriteString, which must send once its buffer is full, or in
    // Flush; either one counts.
    QVERIFY(!bWritten);
    QCOMPARE(channel.Error(), ChannelError::TimedOut);
    channel.Close();
    QVERIFY(peer.Finish());
}

void TestLineChannel::TimesOutWhenALineTrickles()
{
    CScriptedPeer peer;
    peer.SendLine("+OK first");
    // Thirty pauses of 50 ms stretch the line over at least 1500 ms. Each gap is far below the 200
    // ms idle time, but the sum is well past the 600 ms allowed for a line, so only the line
    // time-out can end the read.
    for (int i = 0; i < 30; ++i)
        peer.Sleep(50).Send("x");
    peer.SendLine("");
    QVERIFY(peer.Start());
    CChannelOptions options = ShortWaits(200);
    options.m_nLineTimeoutMs = 600;
    LineChannel channel(options);
    QVERIFY(channel.Create());
    QVERIFY(channel.Connect(kLoopback, peer.Port()));
    std::string line;
    QVERIFY(channel.ReadString(line));
    QCOMPARE(line, "+OK first");
    // Every byte comes well within the idle time, but the line never ends in time.
    QVERIFY(!channel.ReadString(line));
    QCOMPARE(line, std::string());
    QCOMPARE(channel.Error(), ChannelError::LineTimedOut);
    QCOMPARE(channel.ErrorText(), "No complete line from 127.0.0.1 port " +
                                      std::to_string(peer.Port()) + " in 0.6 seconds.");
    // The channel closes while the peer may still be sending, so its script need not run to the
    // end and the result of Finish is ignored.
    channel.Close();
    (void)peer.Finish();
}

void TestLineChannel::ReportsAResetAsASocketError()
{
    CScriptedPeer peer;
    // The pause lets the partial text arrive before the reset. That text is then discarded,
    // whereas after an orderly close it would be returned as the last line.
    peer.Send("+OK partial").Sleep(50).Reset();
    QVERIFY(peer.Start());
    LineChannel channel(ShortWaits(5000));
    QVERIFY(channel.Create());
    QVERIFY(channel.Connect(kLoopback, peer.Port()));
    std::string line;
    QVERIFY(!channel.ReadString(line));
    QCOMPARE(line, std::string());
    QCOMPARE(channel.Error(), ChannelError::Socket);
    QCOMPARE(channel.ErrorText(), std::string("無題のﾌｧｲﾙ へのｱｸｾｽ中に不明なｴﾗｰが発生しました。"));
    channel.Close();
    QVERIFY(peer.Finish());
}

void TestLineChannel::RefusesLinesLongerThan16MiB()
{
    // The limit counts the text without its CR LF: a line of exactly kMaxLineBytes passes, and one
    // byte more is refused. The peer then stays silent with the connection open, so the refusal
    // cannot be mistaken for an end of stream.
    const QByteArray longest(LineChannel::kMaxLineBytes, 'a');
    CScriptedPeer peer;
    peer.Send(longest + "\r\n").Send(longest + "b\r\n").StaySilent();
    QVERIFY(peer.Start());
    LineChannel channel(ShortWaits(10000));
    QVERIFY(channel.Create());
    QVERIFY(channel.Connect(kLoopback, peer.Port()));
    std::string line;
    QVERIFY(channel.ReadString(line));
    QCOMPARE(line.size(), LineChannel::kMaxLineBytes);
    QVERIFY(!channel.ReadString(line));
    QCOMPARE(channel.Error(), ChannelError::LineTooLong);
    QCOMPARE(channel.ErrorText(), "The server 127.0.0.1 port " + std::to_string(peer.Port()) +
                                      " sent a line longer than 16 MiB.");
    channel.Close();
    QVERIFY(peer.Finish());
}

void TestLineChannel::HandsOutWhatArrivedWithoutWaiting_data()
{
    QTest::addColumn<QByteArrayList>("chunks"); // each arrives before the channel is asked
    QTest::addColumn<int>("limit");             // the most one call may take

    QTest::newRow("a line in two pieces") << QByteArrayList{"* 2 EXI", "STS\r\n"} << 4096;
    // Here CR and LF are ordinary bytes: they are handed on as they came, and a CR at the end of a
    // piece is not held back until its successor arrives.
    QTest::newRow("a CR at a piece's end") << QByteArrayList{"+ idling\r", "\n"} << 4096;
    QTest::newRow("more than the buffer holds, without a line end")
        << QByteArrayList{QByteArray(5000, 'x'), QByteArray(9000, 'y')} << 65536;
    // The first chunk has 25 bytes, so a limit of 7 needs at least four calls (7, 7, 7 and 4), and
    // what one call leaves behind must come out of the next in order.
    QTest::newRow("a limit below what waits")
        << QByteArrayList{"* 1 EXPUNGE\r\n* 3 EXISTS\r\n", QByteArray(10000, 'z')} << 7;
}

// The push connection's reader: bytes as they come, never a wait, whatever their framing.
void TestLineChannel::HandsOutWhatArrivedWithoutWaiting()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(int, limit);

    // A plain server takes the place of the scripted peer because the test itself decides when
    // each chunk is written, between its own reads.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    LineChannel channel(ShortWaits(5000));
    QVERIFY(channel.Create());
    QVERIFY(channel.Connect(kLoopback, server.serverPort()));
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket* pPeer = server.nextPendingConnection();
    std::string got;
    // The connection is open but nothing has been sent, so the call must return at once with
    // NotYet and not use up the idle time.
    QCOMPARE(channel.ReadArrived(got, std::size_t(limit)), LineChannel::Arrival::NotYet);

    QByteArray sent;
    // Takes everything that has arrived, a call at a time, none above the limit.
    auto drain = [&](qsizetype until) {
        // Bounds the loop, so bytes that go missing lead to a failed comparison after about five
        // seconds and not to an endless run.
        QElapsedTimer clock;
        clock.start();
        while (qsizetype(got.size()) < until && clock.elapsed() < 5000) {
            const std::size_t before = got.size();
            const LineChannel::Arrival arrival = channel.ReadArrived(got, std::size_t(limit));
            QVERIFY(arrival == LineChannel::Arrival::Data ||
                    arrival == LineChannel::Arrival::NotYet);
            // ReadArrived appends to the string, so the growth since the last call is what that
            // call took.
            QVERIFY(got.size() - before <= std::size_t(limit));
            // NotYet has to mean that the channel holds nothing back. If it kept bytes in its own
            // buffer, the descriptor would not become readable for them and this poll would run
            // out of time.
            if (arrival == LineChannel::Arrival::NotYet) {
                pollfd readable{channel.Descriptor(), POLLIN, 0};
                QCOMPARE(::poll(&readable, 1, 5000), 1);
            }
        }
    };
    for (const QByteArray& chunk : chunks) {
        pPeer->write(chunk);
        // No event loop runs here, so QTcpSocket needs this call to push its buffered bytes out to
        // the system.
        QVERIFY(pPeer->waitForBytesWritten(5000));
        sent += chunk;
        drain(sent.size());
        QCOMPARE(QByteArray::fromStdString(got), sent);
    }
    pPeer->close();
    // The close also makes the descriptor readable. Without this wait the next call could come
    // before the end has arrived and return NotYet.
    pollfd readable{channel.Descriptor(), POLLIN, 0};
    QCOMPARE(::poll(&readable, 1, 5000), 1);
    // The end is reported as its own result, adds no bytes and leaves the error at None.
    QCOMPARE(channel.ReadArrived(got, std::size_t(limit)), LineChannel::Arrival::Ended);
    QCOMPARE(QByteArray::fromStdString(got), sent);
    QCOMPARE(channel.Error(), ChannelError::None);
}

void TestLineChannel::ConnectsPastDeadAddresses_data()
{
    QTest::addColumn<QStringList>("addresses"); // what the name resolves to, in order
    QTest::addColumn<bool>("connects");
    QTest::newRow("IPv6 address refused first")
        << QStringList{"::1", "127.0.0.1"} << true;
    QTest::newRow("another loopback address refused first")
        << QStringList{"127.0.0.2", "127.0.0.3", "127.0.0.1"} << true;
    QTest::newRow("every address refused") << QStringList{"127.0.0.2", "::1"} << false;
    QTest::newRow("no address") << QStringList{} << false;
}

// A name may resolve to addresses where no server listens (an IPv6 address of a server that
// only listens on IPv4): the next ones are tried, the check goes on.
void TestLineChannel::ConnectsPastDeadAddresses()
{
    QFETCH(QStringList, addresses);
    QFETCH(bool, connects);
    CScriptedPeer peer;
    peer.SendLine("+OK");
    peer.SetStepTimeout(2000);
    QVERIFY(peer.Start());
    QStringList asked;
    CChannelOptions options = ShortWaits(5000);
    // Stands in for the resolver and returns the row's addresses in order, so the host name need
    // not exist and no network is used.
    options.m_lookUp = [&](const std::string& host) {
        asked << QString::fromStdString(host);
        std::vector<std::string> texts;
        for (const QString& address : addresses)
            texts.push_back(address.toStdString());
        return texts;
    };
    LineChannel channel(options);
    QVERIFY(channel.Create());
    QCOMPARE(channel.Connect("mail.example.org", peer.Port()), connects);
    // The name is looked up exactly once, however many of its addresses have to be tried.
    QCOMPARE(asked, QStringList{"mail.example.org"});
    if (connects) {
        std::string line;
        QVERIFY(channel.ReadString(line));
        QCOMPARE(line, std::string("+OK"));
    }
    // In the rows that do not connect, the peer never gets to send its line, so the result of
    // Finish says nothing and is ignored.
    channel.Close();
    (void)peer.Finish();
}

void TestLineChannel::HoldsTheServerToTheFloorRate_data()
{
    QTest::addColumn<int>("lineBytes");   // each line, with its CR LF
    QTest::addColumn<int>("lines");       // sent 100 ms apart, then the peer closes
    QTest::addColumn<int>("windowMs");
    QTest::addColumn<int>("floorBytes");
    QTest::addColumn<bool>("required");   // RequireProgress() after the first line
    QTest::addColumn<bool>("cut");        // the floor ends the session
    // Five bytes every 100 ms make about 25 bytes per 500 ms window, far below 1024. The expected
    // error text names 1 KiB and 0.5 seconds, so it has to change along with this row.
    QTest::newRow("short lines, one at a time") << 5 << 30 << 500 << 1024 << true << true;
    // 100 bytes every 100 ms make about 1000 bytes per window against a floor of 64, which leaves
    // plenty of room for a slow test machine.
    QTest::newRow("slow, far above the floor") << 100 << 20 << 1000 << 64 << true << false;
    // About 15 bytes per 300 ms window would break the floor of 1024, but all 12 lines arrive
    // because RequireProgress() is not called.
    QTest::newRow("no floor before it is asked for") << 5 << 12 << 300 << 1024 << false << false;
}

// A server that sends a line now and then, each well within the idle and line times, cannot
// hold a scan without end; one that keeps up a real link's pace, however slow, is never cut.
void TestLineChannel::HoldsTheServerToTheFloorRate()
{
    QFETCH(int, lineBytes);
    QFETCH(int, lines);
    QFETCH(int, windowMs);
    QFETCH(int, floorBytes);
    QFETCH(bool, required);
    QFETCH(bool, cut);
    CScriptedPeer peer;
    peer.SendLine("+OK first");
    // SendLine adds the CR LF, so the text is two bytes shorter than the line size in the table.
    for (int i = 0; i < lines; ++i)
        peer.Sleep(100).SendLine(QByteArray(lineBytes - 2, 'x'));
    peer.Close();
    QVERIFY(peer.Start());
    // The idle time is fifty times the gap between lines, so it cannot be what ends the session.
    CChannelOptions options = ShortWaits(5000);
    options.m_nFloorWindowMs = windowMs;
    options.m_nFloorBytes = floorBytes;
    LineChannel channel(options);
    QVERIFY(channel.Create());
    QVERIFY(channel.Connect(kLoopback, peer.Port()));
    std::string line;
    QVERIFY(channel.ReadString(line));
    if (required)
        channel.RequireProgress();
    int read = 0;
    // The loop ends in the same way for a cut and for the peer's close; the error checked below
    // tells which one it was.
    while (channel.ReadString(line))
        ++read;
    if (cut) {
        QVERIFY(read < lines);
        QCOMPARE(channel.Error(), ChannelError::TooSlow);
        QCOMPARE(channel.ErrorText(), "The server 127.0.0.1 port " + std::to_string(peer.Port()) +
                                          " sent less than 1 KiB in 0.5 seconds.");
    } else {
        QCOMPARE(read, lines);
        QCOMPARE(channel.Error(), ChannelError::None);
    }
    channel.Close();
    (void)peer.Finish();
}

void TestLineChannel::StopsWaitingWhenAsked_data()
{
    QTest::addColumn<bool>("bSending"); // a peer that reads nothing, else one that says nothing
    QTest::newRow("waiting for a line") << false;
    QTest::newRow("waiting to send") << true;
}

// The program is ending: the wait ends at the next slice, long before the idle time, and the
// channel stays failed.
void TestLineChannel::StopsWaitingWhenAsked()
{
    QFETCH(bool, bSending);
    CScriptedPeer peer;
    if (bSending)
        peer.Sleep(2000);
    else
        peer.Send("+OK no line end yet").StaySilent();
    QVERIFY(peer.Start());
    int waits = 0;
    // With 30 seconds of idle time, a channel that ignored the stop request would end with
    // TimedOut and not Stopped.
    CChannelOptions options = ShortWaits(30000);
    options.m_waitHook = [&waits] { ++waits; };
    // Shares its counter with the hook, so the stop is requested from the third wait on, without a
    // clock or a second thread.
    options.m_stopRequested = [&waits] { return waits >= 3; };
    LineChannel channel(options);
    QVERIFY(channel.Create());
    QVERIFY(channel.Connect(kLoopback, peer.Port()));
    std::string line;
    // As in TimesOutWhenThePeerReadsNothing, the text must exceed what the socket buffers hold;
    // otherwise the send would finish without waiting.
    if (bSending)
        QVERIFY(!(channel.WriteString(std::string(32 * 1024 * 1024, 'z')) && channel.Flush()));
    else
        QVERIFY(!channel.ReadString(line));
    // Exactly three: the request is noticed right after the third hook call, before another wait
    // begins.
    QCOMPARE(waits, 3);
    QCOMPARE(channel.Error(), ChannelError::Stopped);
    QCOMPARE(channel.ErrorText(), "The check of 127.0.0.1 port " + std::to_string(peer.Port()) +
                                      " was ended before it was complete.");
    QVERIFY(!channel.ReadString(line));
    // The unchanged count shows that a read on the stopped channel fails at once and does not
    // start waiting again.
    QCOMPARE(waits, 3);
    channel.Close();
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLineChannel)
#include "test_line_channel.moc"
