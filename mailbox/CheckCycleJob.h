// What one run of the check cycle's connection thread does and finds (the cycle's own files
// only).
#pragma once

#include "mailbox/CheckCycle.h"
#include "mail/ImapPush.h"

#include <atomic>
#include <memory>
#include <string>

struct CCheckCycle::CJob
{
    // Set on this thread before the job starts.
    bool bQuery = false;
    bool bTellRefusal = false;    // a refused push login is told
    bool bCheckAfterOpen = false; // once the push connection is up, a check follows
    int nPushGeneration = 0;
    CQueryDone done;
    // Set here, read by the job's thread: the job ends at its next wait.
    std::atomic<bool> bStop = false;
    // The push connection to open, with the settings it reads.
    std::unique_ptr<CSettings> pPushSettings;
    std::unique_ptr<CImapPush> pPush;
    // Written by the job's thread, read here once it is over.
    CImapPush::Opened opened = CImapPush::Opened::Broken;
    std::string strOpenMessage;
    CQueryResult result;
};
