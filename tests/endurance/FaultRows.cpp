// The rows of the fault matrix that run pelmora --check: what the scripted server does, and
// how the check must end.
#include "tests/endurance/FaultRows.h"

#include <QRandomGenerator>

namespace {

// Shared by the POP3 and IMAP rows whose peer resets the connection; it is the whole text they
// demand.
const QByteArray kSocketError = "無題のﾌｧｲﾙ へのｱｸｾｽ中に不明なｴﾗｰが発生しました。";
// The rows with this text allow 59 to 70 seconds: one second early is tolerated, ten late.
const QByteArray kNoAnswer = "No answer from {peer} for 60 seconds.";

}  // namespace

// Plays the server's side up to the accepted password, so the caller's next ExpectLine is the
// first command after PASS.
void LogIn(CScriptedPeer& peer)
{
    peer.SendLine("+OK ready").ExpectLine("USER fault").SendLine("+OK");
    peer.ExpectLine("PASS secret").SendLine("+OK");
}

// `stat` is the complete reply line: "+OK 1 30" reports one message of 30 bytes, "-ERR mailbox
// locked" makes the same path a refusal.
void LogInAndStat(CScriptedPeer& peer, const QByteArray& stat)
{
    LogIn(peer);
    peer.ExpectLine("STAT").SendLine(stat);
}

// The tags count up by one per command, so the caller's next expected command carries p4. `search`
// must be a complete untagged line, because the tagged OK of p3 follows it directly.
void ImapLogInAndSearch(CScriptedPeer& peer, const QByteArray& search)
{
    peer.SendLine("* OK [CAPABILITY IMAP4rev1] ready");
    peer.ExpectLine("p1 LOGIN \"fault\" \"secret\"").SendLine("p1 OK Logged in");
    peer.ExpectLine("p2 EXAMINE INBOX").SendLine("p2 OK [READ-ONLY] done");
    peer.ExpectLine("p3 SEARCH UNSEEN").SendLine(search).SendLine("p3 OK done");
}

// Stores the scripts without running them: a row's lambda acts once it is handed a peer, so what
// it needs from here is captured by value. The expected exit code depends on the stage: a close
// after "-ER" in the greeting gives 1, a close inside a message gives 2.
QList<CCheckRow> CheckRows()
{
    // With "+OK " and the line end this is 20971526 bytes, past the 16 MiB (16777216) that the
    // row's error names.
    const QByteArray hugeLine = "+OK " + QByteArray(20 * 1024 * 1024, 'x') + "\r\n";
    QByteArray garbage(512, '\0');
    // The fixed seed gives the same 512 bytes on each run, so a failure can be repeated.
    QRandomGenerator random(8);
    for (char& byte : garbage)
        byte = char(random.bounded(256));
    // One line of it: without CR and LF, and without the three bytes that pass a reply.
    garbage.replace('\r', '\x01').replace('\n', '\x02').replace("+OK", "+ok");
    // Keeps the connection open and quiet once `before` is done, so the check has to end by its
    // own time-out, not by a close.
    const auto silent = [](std::function<void(CScriptedPeer&)> before) {
        return [before](CScriptedPeer& peer) {
            before(peer);
            peer.StaySilent();
        };
    };
    // A line a second inside a message: always some progress, far below the floor rate.
    const auto trickle = [](CScriptedPeer& p) {
        // Ninety seconds outlast the 70 the rows allow, so the check must give up first. At three
        // bytes a line, line end included, 60 seconds bring about 180 bytes.
        for (int i = 0; i < 90; ++i)
            p.SendLine("x").Sleep(1000);
    };
    // The values follow the field order of CCheckRow. A row that stops after the error text takes
    // the defaults, 0 to 10 seconds over plain POP3; an IMAP row must spell out its seconds to
    // reach the flag behind them.
    return {
        {"accepts and never speaks",
         silent([](CScriptedPeer&) {}),
         Target::Peer,
         false,
         2,
         {},
         kNoAnswer,
         59,
         70},
        {"silent after USER",
         silent([](CScriptedPeer& p) { p.SendLine("+OK ready").ExpectLine("USER fault"); }),
         Target::Peer,
         false,
         2,
         {},
         kNoAnswer,
         59,
         70},
        {"silent after PASS",
         silent([](CScriptedPeer& p) {
             // LogIn would also answer PASS, and that answer is what has to stay away here.
             p.SendLine("+OK ready").ExpectLine("USER fault").SendLine("+OK");
             p.ExpectLine("PASS secret");
         }),
         Target::Peer,
         false,
         2,
         {},
         kNoAnswer,
         59,
         70},
        {"silent after STAT",
         silent([](CScriptedPeer& p) {
             LogIn(p);
             p.ExpectLine("STAT");
         }),
         Target::Peer,
         false,
         2,
         {},
         kNoAnswer,
         59,
         70},
        {"silent after RETR",
         silent([](CScriptedPeer& p) {
             // STAT must report a message, or there would be nothing to retrieve.
             LogInAndStat(p, "+OK 1 30");
             p.ExpectLine("RETR 1");
         }),
         Target::Peer,
         true,
         2,
         {},
         kNoAnswer,
         59,
         70},
        {"silent in the middle of a message",
         silent([](CScriptedPeer& p) {
             LogInAndStat(p, "+OK 1 30");
             // Breaks off inside a header line, with neither its line end nor the closing dot.
             p.ExpectLine("RETR 1").Send("+OK\r\nSubject: hal");
         }),
         Target::Peer,
         true,
         2,
         {},
         kNoAnswer,
         59,
         70},
        {"one byte per second",
         [](CScriptedPeer& p) {
             // Ten bytes with a second after each: the last one leaves after nine pauses, hence
             // the lower bound of 9 seconds. The row wants success, so slowness in a short line is
             // no error.
             for (const char byte : QByteArray("+OK slow\r\n"))
                 p.Send(QByteArray(1, byte)).Sleep(1000);
             p.ExpectLine("USER fault").SendLine("+OK").ExpectLine("PASS secret").SendLine("+OK");
             p.ExpectLine("STAT").SendLine("+OK 1 30").ExpectLine("QUIT");
         },
         Target::Peer,
         false,
         0,
         "1 message\n",
         {},
         9,
         25},
        {"reset mid-greeting",
         [](CScriptedPeer& p) { p.Send("+OK Dove").Sleep(500).Reset(); },
         Target::Peer,
         false,
         2,
         {},
         kSocketError},
        {"reset mid-STAT",
         [](CScriptedPeer& p) {
             LogIn(p);
             // The fragment already reads like a count of 3, but its line has no end, so the row
             // wants exit 2 and no output.
             p.ExpectLine("STAT").Send("+OK 3 3").Reset();
         },
         Target::Peer,
         false,
         2,
         {},
         kSocketError},
        {"reset mid-RETR",
         [](CScriptedPeer& p) {
             LogInAndStat(p, "+OK 2 60");
             // The reset falls between two lines, yet the message still lacks its closing dot and
             // must count as failed.
             p.ExpectLine("RETR 1").Send("+OK\r\nSubject: x\r\n").Reset();
         },
         Target::Peer,
         true,
         2,
         {},
         kSocketError},
        {"close mid-line, greeting",
         [](CScriptedPeer& p) { p.Send("-ER").Close(); },
         Target::Peer,
         false,
         1,
         {},
         "-ER"},
        {"close mid-line, message",
         [](CScriptedPeer& p) {
             LogInAndStat(p, "+OK 2 60");
             // Here the stream ends in an orderly way, so the row wants the text about the middle
             // of a message and not the socket error.
             p.ExpectLine("RETR 1").Send("+OK\r\nSubject: par").Close();
         },
         Target::Peer,
         true,
         2,
         {},
         "The connection to {peer} closed in the middle of a message."},
        {"20 MiB line",
         [hugeLine](CScriptedPeer& p) { p.Send(hugeLine); },
         Target::Peer,
         false,
         2,
         {},
         "The server {peer} sent a line longer than 16 MiB.",
         0,
         20},
        {"binary garbage",
         [garbage](CScriptedPeer& p) { p.Send(garbage + "\r\n"); },
         Target::Peer,
         false,
         1,
         {},
         {}},
        {"-ERR greeting",
         [](CScriptedPeer& p) { p.SendLine("-ERR not today"); },
         Target::Peer,
         false,
         1,
         {},
         "-ERR not today"},
        {"-ERR USER",
         [](CScriptedPeer& p) {
             p.SendLine("+OK ready").ExpectLine("USER fault").SendLine("-ERR who?");
         },
         Target::Peer,
         false,
         1,
         {},
         "-ERR who?"},
        {"-ERR PASS",
         [](CScriptedPeer& p) {
             p.SendLine("+OK ready").ExpectLine("USER fault").SendLine("+OK");
             p.ExpectLine("PASS secret").SendLine("-ERR invalid password");
         },
         Target::Peer,
         false,
         1,
         {},
         "-ERR invalid password"},
        {"-ERR STAT",
         [](CScriptedPeer& p) { LogInAndStat(p, "-ERR mailbox locked"); },
         Target::Peer,
         false,
         1,
         {},
         "-ERR mailbox locked"},
        {"-ERR RETR",
         [](CScriptedPeer& p) {
             LogInAndStat(p, "+OK 2 60");
             // QUIT is expected right after the refusal, not RETR 2. The row still wants exit 0
             // and "2 messages": a refused RETR does not undo the count.
             p.ExpectLine("RETR 1").SendLine("-ERR no such message").ExpectLine("QUIT");
         },
         Target::Peer,
         true,
         0,
         "2 messages\n",
         {}},
        {"a line a second inside a message (scan on)",
         [trickle](CScriptedPeer& p) {
             LogInAndStat(p, "+OK 1 100000");
             p.ExpectLine("RETR 1").SendLine("+OK");
             // A line each second keeps the idle time-out from firing; the floor on the rate ends
             // the session, hence the other error text.
             trickle(p);
         },
         Target::Peer,
         true,
         2,
         {},
         "The server {peer} sent less than 1 KiB in 60 seconds.",
         59,
         70},
        {"hangs up before answering",
         [](CScriptedPeer& p) { p.Close(); },
         Target::Peer,
         false,
         1,
         {},
         "POP3 server 127.0.0.1 closed the connection without answering."},
        {"C1 controls in the greeting (CSI, OSC, ST, raw and in UTF-8)",
         [](CScriptedPeer& p) {
             // The literals are split because a hex escape takes in all hex digits that follow:
             // "\x1bc" in one piece would not be ESC and c. The check must print control bytes as
             // visible text, the byte 9b as the four characters \x9b.
             p.SendLine("-ERR \x9b" "31m\xc2\x9b" "2J\x9d" "0;x\xc2\x9c\x1b" "c");
         },
         Target::Peer,
         false,
         1,
         {},
         "-ERR \\x9b31m\\xc2\\x9b2J\\x9d0;x\\xc2\\x9c\\x1bc"},
        {"TLS cut without close_notify inside the STAT reply",
         [](CScriptedPeer& p) {
             // Must come before the greeting, since the row's last flag makes the check speak TLS
             // from the first byte.
             p.StartTls();
             LogIn(p);
             // "+OK 1" could be the start of "+OK 12 900", so the row forbids reporting one
             // message.
             p.ExpectLine("STAT").Send("+OK 1").Cut();
         },
         Target::Peer,
         false,
         2,
         {},
         "The secure connection to {peer} failed: the connection was cut without the TLS "
         "close_notify, so the last reply may be incomplete.",
         0,
         10,
         false,
         true},
        {"unresolvable host",
         {},
         Target::UnresolvableHost,
         false,
         1,
         {},
         "POP3 server name is incorrect."},
        {"refused port", {}, Target::RefusedPort, false, 1, {}, "POP3 server name is incorrect."},
        {"IMAP: accepts and never speaks",
         silent([](CScriptedPeer&) {}),
         Target::Peer,
         false,
         2,
         {},
         kNoAnswer,
         59,
         70,
         true},
        {"IMAP: silent after LOGIN",
         silent([](CScriptedPeer& p) {
             p.SendLine("* OK [CAPABILITY IMAP4rev1] ready");
             p.ExpectLine("p1 LOGIN \"fault\" \"secret\"");
         }),
         Target::Peer,
         false,
         2,
         {},
         kNoAnswer,
         59,
         70,
         true},
        {"IMAP: silent in the middle of a literal",
         silent([](CScriptedPeer& p) {
             ImapLogInAndSearch(p, "* SEARCH 1");
             // The literal promises 100 bytes and brings the four of "Subj", which leaves the
             // check waiting for 96.
             p.ExpectLine("p4 FETCH 1 (BODY.PEEK[])").Send("* 1 FETCH (BODY[] {100}\r\nSubj");
         }),
         Target::Peer,
         true,
         2,
         {},
         kNoAnswer,
         59,
         70,
         true},
        {"IMAP: untagged noise, then the count",
         [](CScriptedPeer& p) {
             // The extra untagged lines must not disturb the count. The 9 of EXISTS is not the
             // number of unseen messages, and the 4 after SEARCH is a message's number: one number
             // listed gives "1 message".
             p.SendLine("* OK [CAPABILITY IMAP4rev1] ready").SendLine("* OK [ALERT] hello");
             p.ExpectLine("p1 LOGIN \"fault\" \"secret\"").SendLine("* 9 EXISTS");
             p.SendLine("p1 OK Logged in").ExpectLine("p2 EXAMINE INBOX");
             p.SendLine("* 1 FETCH (FLAGS ())").SendLine("p2 OK [READ-ONLY] done");
             p.ExpectLine("p3 SEARCH UNSEEN").SendLine("* 2 EXPUNGE").SendLine("* SEARCH 4");
             // Without the pet check no FETCH follows, so p4 is already LOGOUT.
             p.SendLine("p3 OK done").ExpectLine("p4 LOGOUT");
         },
         Target::Peer,
         false,
         0,
         "1 message\n",
         {},
         0,
         10,
         true},
        {"IMAP: BYE mid-session",
         [](CScriptedPeer& p) {
             p.SendLine("* OK [CAPABILITY IMAP4rev1] ready");
             p.ExpectLine("p1 LOGIN \"fault\" \"secret\"").SendLine("p1 OK Logged in");
             // The text after BYE must win over the close that follows it: the expected error
             // quotes "shutting down".
             p.ExpectLine("p2 EXAMINE INBOX").SendLine("* BYE shutting down").Close();
         },
         Target::Peer,
         false,
         2,
         {},
         "The server {peer} ended the session: shutting down",
         0,
         10,
         true},
        {"IMAP: 20 MiB literal announced",
         [](CScriptedPeer& p) {
             ImapLogInAndSearch(p, "* SEARCH 1");
             // No byte of the literal follows, so the check must refuse on the announced 20 * 1024
             // * 1024 alone; waiting for data would overrun the 10 seconds.
             p.ExpectLine("p4 FETCH 1 (BODY.PEEK[])").SendLine("* 1 FETCH (BODY[] {20971520}");
         },
         Target::Peer,
         true,
         2,
         {},
         "The server {peer} sent a literal longer than 16 MiB.",
         0,
         10,
         true},
        {"IMAP: reset mid-SEARCH",
         [](CScriptedPeer& p) {
             p.SendLine("* OK [CAPABILITY IMAP4rev1] ready");
             p.ExpectLine("p1 LOGIN \"fault\" \"secret\"").SendLine("p1 OK Logged in");
             p.ExpectLine("p2 EXAMINE INBOX").SendLine("p2 OK done");
             // The line is unfinished and its 2 might be the start of 25, so no count may be
             // printed.
             p.ExpectLine("p3 SEARCH UNSEEN").Send("* SEARCH 1 2").Reset();
         },
         Target::Peer,
         false,
         2,
         {},
         kSocketError,
         0,
         10,
         true},
        {"IMAP: NO to LOGIN",
         [](CScriptedPeer& p) {
             p.SendLine("* OK [CAPABILITY IMAP4rev1] ready");
             p.ExpectLine("p1 LOGIN \"fault\" \"secret\"");
             // The expected error starts at NO, without the tag.
             p.SendLine("p1 NO [AUTHENTICATIONFAILED] Authentication failed.");
         },
         Target::Peer,
         false,
         1,
         {},
         "NO [AUTHENTICATIONFAILED] Authentication failed.",
         0,
         10,
         true},
        {"IMAP: LOGINDISABLED in clear",
         [](CScriptedPeer& p) { p.SendLine("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready"); },
         Target::Peer,
         false,
         1,
         {},
         "The server {peer} takes no password over an unsecured connection (LOGINDISABLED): "
         "choose starttls or tls for security.",
         0,
         10,
         true},
        {"IMAP: a line a second inside a message (scan on)",
         [trickle](CScriptedPeer& p) {
             ImapLogInAndSearch(p, "* SEARCH 1");
             p.ExpectLine("p4 FETCH 1 (BODY.PEEK[])").SendLine("* 1 FETCH (BODY[] {100000}");
             // Same trickle as in the POP3 row, but inside a literal, so the floor has to hold for
             // both ways of reading a message.
             trickle(p);
         },
         Target::Peer,
         true,
         2,
         {},
         "The server {peer} sent less than 1 KiB in 60 seconds.",
         59,
         70,
         true},
        {"IMAP: hangs up before answering",
         [](CScriptedPeer& p) { p.Close(); },
         Target::Peer,
         false,
         2,
         {},
         "The connection to {peer} closed before the server answered.",
         0,
         10,
         true},
        {"IMAP: C1 controls in a BYE",
         [](CScriptedPeer& p) { p.SendLine("* BYE \xc2\x9b" "2J\x9d" "0;x\x9c"); },
         Target::Peer,
         false,
         2,
         {},
         "The server {peer} ended the session: \\xc2\\x9b2J\\x9d0;x\\x9c",
         0,
         10,
         true},
        {"IMAP: unresolvable host",
         {},
         Target::UnresolvableHost,
         false,
         1,
         {},
         "IMAP server name is incorrect.",
         0,
         10,
         true},
    };
}
