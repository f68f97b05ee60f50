// The rows of the fault matrix that run pelmora --check: what the scripted server does, and
// how the check must end.
#pragma once

#include "tests/support/ScriptedPeer.h"

#include <QByteArray>
#include <QList>

#include <functional>

constexpr int kPeerStepMs = 90000;  // longer than the binary's idle time-out

// Helpers the notifier rows share.
void LogIn(CScriptedPeer& peer);
void LogInAndStat(CScriptedPeer& peer, const QByteArray& stat);
// IMAP: the greeting, LOGIN, EXAMINE and SEARCH answered with `search`.
void ImapLogInAndSearch(CScriptedPeer& peer, const QByteArray& search);

enum class Target
{
    Peer,
    RefusedPort,
    UnresolvableHost,
};

// One row of the --check matrix. `m_err` is the whole of standard error, {peer} standing for
// "127.0.0.1 port N"; an empty `m_err` with a failure asks only for one printable line.
struct CCheckRow
{
    const char* m_szName;
    std::function<void(CScriptedPeer&)> m_script;
    Target m_target = Target::Peer;
    bool m_bPetCheck = false;
    int m_nExit = 0;
    QByteArray m_out;
    QByteArray m_err;
    int m_nMinSeconds = 0;
    int m_nMaxSeconds = 10;
    bool m_bImap = false; // the settings choose IMAP
    bool m_bTls = false;  // TLS from the first byte, with the test CA trusted
    bool m_bRemember = false; // --check --remember, with a state folder of its own
    int m_nMaxMiB = 0;        // the most resident memory the process may take; 0: not measured
};

[[nodiscard]] QList<CCheckRow> CheckRows();
// The rows of what a server may make a check wait for and keep (LimitRows.cpp).
[[nodiscard]] QList<CCheckRow> LimitRows();
