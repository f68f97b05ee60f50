// The rows of the fault matrix that bound what a server can make a check wait for and keep:
// untagged lines without end, literals trickled in, answers and texts far beyond any mailbox.
#include "tests/endurance/FaultRows.h"

namespace {

const QByteArray kNoAnswer = "No answer from {peer} for 60 seconds.";
// One character in three bytes. It ends the shortened texts below at 300 characters: "NO " and 296
// x make 299, as do "-ERR " and 294 x.
const QByteArray kEllipsis = "\xe2\x80\xa6";

// Stops before EXAMINE, so the rows can script the answer to p2 themselves.
void ImapLogIn(CScriptedPeer& peer)
{
    peer.SendLine("* OK [CAPABILITY IMAP4rev1] ready");
    peer.ExpectLine("p1 LOGIN \"fault\" \"secret\"").SendLine("p1 OK Logged in");
}

// SEARCH answers naming `count` different messages, in lines of about 1 MB.
QByteArray SearchFlood(int count)
{
    QByteArray flood;
    QByteArray line = "* SEARCH";
    for (int number = 1; number <= count; ++number) {
        line += ' ' + QByteArray::number(number);
        // The last number flushes the unfinished line: 3 gives "* SEARCH 1 2 3", and 0 gives
        // nothing. Such lines stay below the 16 MiB limit, which leaves the number of messages to
        // be refused.
        if (line.size() >= 1000000 || number == count) {
            flood += line + "\r\n";
            line = "* SEARCH";
        }
    }
    return flood;
}

} // namespace

// One `row` is changed and appended as a copy again and again, so a field keeps its value until it
// is set anew. Moving or inserting a row can alter those after it: the second takes its error text
// from the first.
QList<CCheckRow> LimitRows()
{
    QList<CCheckRow> rows;
    CCheckRow row;
    row.m_bImap = true;
    row.m_nExit = 2;
    row.m_nMinSeconds = 59;
    row.m_nMaxSeconds = 70;

    row.m_szName = "IMAP: an untagged line a second after EXAMINE";
    row.m_script = [](CScriptedPeer& p) {
        ImapLogIn(p);
        p.ExpectLine("p2 EXAMINE INBOX");
        // These 85 seconds outlast the 70 allowed, so steady untagged lines must not put off the
        // time-out.
        for (int i = 0; i < 85; ++i)
            p.SendLine("* OK noise " + QByteArray::number(i)).Sleep(1000);
    };
    row.m_err = kNoAnswer;
    rows << row;

    row.m_szName = "IMAP: an untagged line every 50 s during SEARCH";
    row.m_script = [](CScriptedPeer& p) {
        ImapLogIn(p);
        p.ExpectLine("p2 EXAMINE INBOX").SendLine("p2 OK [READ-ONLY] done");
        p.ExpectLine("p3 SEARCH UNSEEN");
        // The answer comes after 100 seconds. A clock restarted by the line at 50 would run to 110
        // and accept it; the row wants the end at 60.
        p.Sleep(50000).SendLine("* OK still searching").Sleep(50000).SendLine("* SEARCH 1");
    };
    rows << row;

    row.m_szName = "IMAP: a byte every 20 s inside a literal of the scan by UID (--remember)";
    row.m_script = [](CScriptedPeer& p) {
        ImapLogIn(p);
        p.ExpectLine("p2 EXAMINE INBOX").SendLine("* 1 EXISTS");
        p.SendLine("* OK [UIDVALIDITY 7] UIDs valid").SendLine("p2 OK [READ-ONLY] done");
        p.ExpectLine("p3 UID SEARCH UNSEEN").SendLine("* SEARCH 5").SendLine("p3 OK done");
        p.ExpectLine("p4 UID FETCH 5 (BODY.PEEK[])").SendLine("* 1 FETCH (UID 5 BODY[] {100000}");
        // Gaps of 20 seconds stay under the idle limit, but about three bytes in 60 seconds miss
        // the floor of 1 KiB.
        for (int i = 0; i < 5; ++i)
            p.Sleep(20000).Send("x");
    };
    row.m_bPetCheck = true;
    row.m_bRemember = true;
    row.m_err = "The server {peer} sent less than 1 KiB in 60 seconds.";
    rows << row;

    row.m_bPetCheck = false;
    row.m_bRemember = false;
    row.m_nMinSeconds = 0;
    row.m_nMaxSeconds = 20;
    // Stays set for the rest of the rows.
    row.m_nMaxMiB = 100;
    const QByteArray search = SearchFlood(12000000);
    row.m_szName = "IMAP: SEARCH names 12 million messages (100 MB) under a made-up EXISTS";
    row.m_script = [search](CScriptedPeer& p) {
        ImapLogIn(p);
        // The largest 32-bit number makes the mailbox's own claim useless as a bound; the expected
        // error names 1000000.
        p.ExpectLine("p2 EXAMINE INBOX").SendLine("* 4294967295 EXISTS");
        p.SendLine("p2 OK [READ-ONLY] done").ExpectLine("p3 SEARCH UNSEEN");
        p.Send(search).SendLine("p3 OK done");
    };
    row.m_err = "The server {peer} named more messages than the mailbox holds (more than 1000000).";
    rows << row;

    row.m_szName = "IMAP: 5.5 million empty literals in the greeting";
    row.m_script = [](CScriptedPeer& p) {
        // No line or literal here is long, but together they form one response of 27.5 million
        // bytes, above 16777216.
        p.Send("* OK [CAPABILITY IMAP4rev1] ready {0}\r\n" +
               QByteArray("{0}\r\n").repeated(5500000) + "\r\n");
    };
    row.m_err = "The server {peer} sent a response larger than 16 MiB.";
    rows << row;

    row.m_szName = "IMAP: NO with 16 MB of text to LOGIN";
    row.m_script = [](CScriptedPeer& p) {
        p.SendLine("* OK [CAPABILITY IMAP4rev1] ready");
        p.ExpectLine("p1 LOGIN \"fault\" \"secret\"");
        // This fits under the 16 MiB line limit, so the text is read and the printed error must be
        // shortened.
        p.SendLine("p1 NO " + QByteArray(16000000, 'x'));
    };
    row.m_nExit = 1;
    row.m_err = "NO " + QByteArray(296, 'x') + kEllipsis;
    rows << row;

    row.m_bImap = false;
    row.m_szName = "-ERR with 16 MB of text to PASS";
    row.m_script = [](CScriptedPeer& p) {
        p.SendLine("+OK ready").ExpectLine("USER fault").SendLine("+OK");
        p.ExpectLine("PASS secret").SendLine("-ERR " + QByteArray(16000000, 'x'));
    };
    row.m_err = "-ERR " + QByteArray(294, 'x') + kEllipsis;
    rows << row;

    // About 93 MB of lines such as "7 id7", built once for two rows.
    QByteArray uidl;
    for (int number = 1; number <= 5000000; ++number)
        uidl += QByteArray::number(number) + " id" + QByteArray::number(number) + "\r\n";
    row.m_szName = "STAT 2000000000 (--remember)";
    // Not listed at all: a listing that long is no mailbox's.
    row.m_script = [](CScriptedPeer& p) {
        LogInAndStat(p, "+OK 2000000000 0");
        p.ExpectLine("QUIT");
    };
    row.m_bRemember = true;
    row.m_nExit = 0;
    row.m_out = "2000000000 messages\n";
    row.m_err = {};
    rows << row;

    row.m_szName = "STAT 3, then 5 million UIDL lines (--remember)";
    row.m_script = [uidl](CScriptedPeer& p) {
        LogInAndStat(p, "+OK 3 300");
        p.ExpectLine("UIDL").SendLine("+OK").Send(uidl + ".\r\n").ExpectLine("QUIT");
    };
    row.m_nExit = 2;
    // Clears the count that the row before expects.
    row.m_out = {};
    row.m_err = "The server {peer} named more messages than the mailbox holds (more than 3).";
    rows << row;

    row.m_szName = "STAT 1000000, then 5 million UIDL lines (--remember)";
    row.m_script = [uidl](CScriptedPeer& p) {
        // A million messages are still listed, unlike the 2000000000 above; the next line is one
        // too many.
        LogInAndStat(p, "+OK 1000000 300");
        p.ExpectLine("UIDL").SendLine("+OK").Send(uidl + ".\r\n").ExpectLine("QUIT");
    };
    row.m_err = "The server {peer} named more messages than the mailbox holds (more than "
                "1000000).";
    rows << row;
    return rows;
}
