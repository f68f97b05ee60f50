// Fuzz target: one POP3 check against a loopback peer that plays an arbitrary server script.
//
// Input: the first byte sets the PostPet scan (bit 0) and how the peer ends (bit 1 set: a
// reset, else an orderly close after which it records what the client sent); the rest is what
// the server sends, all of it at once. Checked: a check that fails leaves the state as it was;
// a check that read the status leaves a count text and a colour that match the count; the
// client sends only its own commands, in order, QUIT only after a read status; a reply shown
// to the user is a line the server sent.
#include "mailbox/CheckState.h"
#include "fuzz/FuzzPeer.h"
#include "fuzz/LineModel.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Require(bool bHolds, const char* what)
{
    if (bHolds)
        return;
    std::fprintf(stderr, "POP3 session: %s\n", what);
    std::abort();
}

// The commands sent must be USER, PASS, STAT, RETR 1, RETR 2, ... and QUIT, each whole and in
// this order, stopping anywhere; returns whether QUIT came last.
bool CommandsInOrder(const QByteArray& sent, bool bScan, qint64& retrCount)
{
    const QByteArrayList fixed = {"USER fuzz\r\n", "PASS pw\r\n", "STAT\r\n"};
    qsizetype at = 0;
    for (const QByteArray& command : fixed) {
        if (at == sent.size())
            return false;
        Require(sent.mid(at, command.size()) == command, "a login command differs");
        at += command.size();
    }
    retrCount = 0;
    while (at < sent.size() && sent.mid(at, 5) == "RETR ") {
        Require(bScan, "RETR without the PostPet scan");
        const QByteArray command = "RETR " + QByteArray::number(retrCount + 1) + "\r\n";
        Require(sent.mid(at, command.size()) == command, "RETR out of order");
        at += command.size();
        ++retrCount;
    }
    if (at == sent.size())
        return false;
    Require(sent.mid(at) == "QUIT\r\n", "bytes after the last command");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static CFuzzPeer peer;
    Require(peer.Listening(), "no loopback port");
    const bool bScan = (data[0] & 1) != 0;
    const bool bReset = (data[0] & 2) != 0;
    const QByteArray script(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));

    CSettings settings;
    settings.m_strServer = "127.0.0.1";
    settings.m_nPort = peer.Port();
    settings.m_strUserName = "fuzz";
    settings.m_strPassword = "pw";
    settings.m_bPetCheck = bScan ? 1 : 0;
    CCheckState state;
    state.m_nMessages = 7;
    state.m_crCurrent = settings.m_crNormal;
    state.m_crPrevious = settings.m_crMail;
    const CCheckState before = state;
    CChannelOptions options;
    options.m_nIdleTimeoutMs = 5000;

    peer.Play(script, bReset, 20);
    const CQueryResult result =
        QueryServer(settings, state.m_nMessages, options, FollowCheck(state, settings));
    const QByteArray sent = peer.Join();

    if (result.m_outcome == QueryOutcome::Failed) {
        Require(state.m_nMessages == before.m_nMessages &&
                    state.m_strCountText == before.m_strCountText &&
                    state.m_crCurrent == before.m_crCurrent &&
                    state.m_crPrevious == before.m_crPrevious,
                "a failed check changed the state");
        bool bLastOpen = false;
        const QByteArrayList lines = ModelLines(script, bLastOpen);
        // An empty reply is told in words, naming the server.
        Require(result.m_strMessage ==
                        "POP3 server 127.0.0.1 closed the connection without answering." ||
                    result.m_strMessage == "POP3 server 127.0.0.1 sent an empty reply." ||
                    lines.contains(QByteArray::fromStdString(result.m_strMessage)) ||
                    result.m_strMessage == "POP3 server name is incorrect.",
                "the message is no line the server sent");
    } else {
        Require(!result.m_strMessage.empty() || result.m_outcome == QueryOutcome::StatusRead,
                "a network error without a message");
    }
    if (result.m_outcome == QueryOutcome::StatusRead || state.m_strCountText != "???") {
        const qint32 count = state.m_nMessages;
        Require(state.m_strCountText ==
                    std::to_string(count) + (count <= 1 ? " message" : " messages"),
                "the count text does not match the count");
        Require(state.m_crPrevious == before.m_crCurrent, "the previous colour is not the old one");
        const COLORREF expected = result.m_bPetFound ? settings.m_crPet
                                  : count != 0       ? settings.m_crMail
                                                     : settings.m_crNormal;
        Require(state.m_crCurrent == expected, "the colour does not match the count");
    }
    if (result.m_bPetFound)
        Require(bScan && script.contains("application/x-postpet"), "a PostPet mail out of nothing");
    if (!bReset) {
        qint64 retrCount = 0;
        const bool bQuit = CommandsInOrder(sent, bScan, retrCount);
        Require(bQuit == (result.m_outcome == QueryOutcome::StatusRead),
                "QUIT without a read status, or a read status without QUIT");
        Require(retrCount <= std::max<qint64>(state.m_nMessages, 0), "more RETR than messages");
    }
    return 0;
}
