// Fuzz target: the line channel reading an arbitrary byte stream from a loopback peer.
//
// Input: the first byte chooses how the peer ends (bit 0 set: a reset, else an orderly close);
// the rest is the stream. Every line read must be the stream's next line by the line rules; an
// orderly close yields every line, then empty texts; a reset yields a prefix of the ended
// lines and then a socket error.
#include "fuzz/FuzzPeer.h"
#include "fuzz/LineModel.h"
#include "mail/LineChannel.h"

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

namespace {

void Require(bool bHolds, const char* what)
{
    if (bHolds)
        return;
    std::fprintf(stderr, "line channel: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static CFuzzPeer peer;
    Require(peer.Listening(), "no loopback port");
    const bool bReset = (data[0] & 1) != 0;
    const QByteArray stream(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    bool bLastOpen = false;
    const QByteArrayList expected = ModelLines(stream, bLastOpen);

    CChannelOptions options;
    options.m_nIdleTimeoutMs = 5000;
    LineChannel channel(options);
    Require(channel.Create(), "Create failed");
    // The system completes the connection before the peer accepts it.
    Require(channel.Connect("127.0.0.1", peer.Port()), "Connect failed");
    peer.Play(stream, bReset);

    std::string line;
    qsizetype index = 0;
    while (channel.ReadString(line)) {
        Require(index < expected.size(), "a line beyond the stream's end");
        Require(line == expected[index].toStdString(), "a line differs from the line rules");
        ++index;
    }
    Require(line.empty(), "a failed read left text in the line");
    if (bReset) {
        Require(channel.Error() == ChannelError::Socket, "a reset was not a socket error");
        const qsizetype ended = expected.size() - (bLastOpen ? 1 : 0);
        Require(index <= ended, "an unended line was returned before a reset");
    } else {
        Require(channel.Error() == ChannelError::None, "an orderly close was taken for an error");
        Require(index == expected.size(), "lines were lost before the end of the stream");
    }
    Require(!channel.ReadString(line) && line.empty(), "a read after the end returned text");
    channel.Close();
    (void)peer.Join();
    return 0;
}
