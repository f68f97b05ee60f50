// The check cycle's push connection (IMAP): opened before a check, it asks for a check as soon
// as INBOX changes, is renewed and watched for a stall, and is reopened on a back-off after it
// drops, at once after a resume or when the network comes back.
#include "mailbox/CheckCycle.h"

#include "mailbox/CheckCycleJob.h"

#include "mail/ImapPush.h"

#include <QSocketNotifier>

#include <algorithm>
#include <functional>

namespace {

constexpr int kFirstBackoffMs = 1000;
constexpr int kQuickBackoffMs = 4000;
constexpr int kQuickRetriesMs = 60 * 1000;

} // namespace

void CCheckCycle::TakeOpenedPush(CJob& job)
{
    // Closed meanwhile (the settings changed, or the program is ending): what the job opened
    // belongs to no one.
    if (job.nPushGeneration != m_nPushGeneration || m_bStopped || m_pPush) {
        job.pPush->Close();
        return;
    }
    m_pPushSettings = std::move(job.pPushSettings);
    m_pPush = std::move(job.pPush);
    switch (job.opened) {
    case CImapPush::Opened::Idling:
        m_nBackoffMs = 0;
        m_bToldRefusal = false;
        WatchPush();
        SetPushState(PushState::Idling);
        m_renewTimer.start(m_nRenewMs, Qt::CoarseTimer, this);
        // News that came with the go-ahead, or while the query ran, is waiting: read it now.
        m_readAgainTimer.start(0, this);
        break;
    case CImapPush::Opened::NoIdle:
        ClosePush();
        SetPushState(PushState::Polling);
        break;
    case CImapPush::Opened::Refused:
        ClosePush();
        SetPushState(PushState::Refused);
        if (job.bTellRefusal && !m_bToldRefusal && m_tell) {
            m_bToldRefusal = true;
            m_tell(job.strOpenMessage);
        }
        break;
    case CImapPush::Opened::Broken:
        ClosePush();
        ScheduleReopen();
        break;
    }
}

void CCheckCycle::WatchPush()
{
    m_pNotifier = new QSocketNotifier(qintptr(m_pPush->Descriptor()), QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CCheckCycle::OnPushReadable);
}

void CCheckCycle::ClosePush()
{
    // Possibly inside the notifier's own signal: it goes once that is over.
    if (m_pNotifier) {
        m_pNotifier->setEnabled(false);
        m_pNotifier->deleteLater();
        m_pNotifier = nullptr;
    }
    m_renewTimer.stop();
    m_stallTimer.stop();
    m_readAgainTimer.stop();
    if (m_pPush)
        m_pPush->Close();
    m_pPush.reset();
    m_pPushSettings.reset();
    m_bRecount = false;
    // A connection being opened meanwhile is not taken.
    ++m_nPushGeneration;
}

void CCheckCycle::SetPushState(PushState state)
{
    if (m_pushState == state)
        return;
    m_pushState = state;
    Q_EMIT PushStateChanged(state);
}

// 1 s, 2 s, 4 s, then every 4 s for the first minute, then doubling up to the update interval,
// without a word to the user. While the network
// is known to be down a failed reopen leaves the back-off as it was and the next try waits for
// the network to come back, or for the update interval at the latest.
void CCheckCycle::ScheduleReopen()
{
    const int ceiling = CheckIntervalMs(m_settings.m_nUpdateMinutes);
    SetPushState(PushState::Waiting);
    if (m_bNetworkDown) {
        m_reopenTimer.start(ceiling, Qt::CoarseTimer, this);
        return;
    }
    if (m_nBackoffMs == 0)
        m_droppedClock.start();
    // A server restarting is back within seconds: the first minute is tried every few.
    const int most = m_droppedClock.elapsed() < kQuickRetriesMs ? kQuickBackoffMs : ceiling;
    m_nBackoffMs = m_nBackoffMs == 0 ? kFirstBackoffMs : std::min(m_nBackoffMs * 2, most);
    m_nBackoffMs = std::min(m_nBackoffMs, ceiling);
    m_reopenTimer.start(m_nBackoffMs, Qt::CoarseTimer, this);
}

void CCheckCycle::OnResumed()
{
    if (!m_bStopped)
        m_refreshTimer.start(0, this);
}

void CCheckCycle::OnNetworkReachable(bool bReachable)
{
    const bool bWasDown = m_bNetworkDown;
    m_bNetworkDown = !bReachable;
    if (bWasDown && bReachable && !m_bStopped)
        m_refreshTimer.start(0, this);
}

// Reached from the event loop only (a timer).
void CCheckCycle::Refresh()
{
    if (m_bStopped)
        return;
    if (IsBusy()) {
        // What runs now may be of the network that went: this follows once it is over.
        m_bRefreshAfterJob = true;
        return;
    }
    m_nBackoffMs = 0;
    m_reopenTimer.stop();
    // The periodic checks count from this one.
    m_checkTimer.stop();
    Start();
    if (m_pushState == PushState::Refused) {
        // Tried again as at an interval: the refusal was told once, and a check follows only
        // once the login is taken.
        OpenPush(true);
        return;
    }
    // Whatever the old connection says now is of a network that may be gone: it is left
    // without waiting, and the check opens a new one before it counts.
    ClosePush();
    SetPushState(PushState::Off);
    if (m_checkDue)
        m_checkDue();
}

void CCheckCycle::OnPushReadable()
{
    if (!m_pPush || m_bInPush ||
        (m_pushState != PushState::Idling && m_pushState != PushState::Ending))
        return;
    if (InPaintingOnlyWait()) {
        // Reached from inside a wait (a check, the keyring): read once that wait is over.
        if (m_pNotifier)
            m_pNotifier->setEnabled(false);
        m_readAgainTimer.start(0, this);
        return;
    }
    switch (m_pPush->OnReadable()) {
    case CImapPush::News::None:
        break;
    case CImapPush::News::Changed:
        m_bRecount = true;
        if (m_pushState == PushState::Idling)
            EndIdle();
        break;
    case CImapPush::News::IdleStarted:
        m_stallTimer.stop();
        SetPushState(PushState::Idling);
        m_renewTimer.start(m_nRenewMs, Qt::CoarseTimer, this);
        // News that came before the go-ahead: end this IDLE at once and count.
        if (m_bRecount || m_pPush->ChangedSinceIdle()) {
            m_bRecount = true;
            EndIdle();
        }
        break;
    case CImapPush::News::IdleEnded:
        m_stallTimer.stop();
        m_bRecount = m_bRecount || m_pPush->ChangedSinceIdle();
        RecountAndIdle();
        break;
    case CImapPush::News::Ended:
        ClosePush();
        ScheduleReopen();
        break;
    }
    // A flood is read a slice at a time, with the event loop served between the slices.
    if (m_pPush && m_pPush->MoreWaiting() && !m_readAgainTimer.isActive())
        m_readAgainTimer.start(0, this);
}

void CCheckCycle::EndIdle()
{
    m_renewTimer.stop();
    if (!m_pPush->EndIdle()) {
        ClosePush();
        ScheduleReopen();
        return;
    }
    SetPushState(PushState::Ending);
    m_stallTimer.start(m_nStallMs, Qt::CoarseTimer, this);
}

// The check runs on a connection of its own; this one goes back to waiting once the check's
// query is over: IDLE is sent again and its go-ahead read as it comes.
void CCheckCycle::RecountAndIdle()
{
    // Busy until the recount's query is over and IDLE is sent: an exit asked for meanwhile
    // waits for both, and the connection is not read meanwhile.
    m_bInPush = true;
    m_pNotifier->setEnabled(false);
    if (m_pJob) {
        // A query runs already, and may have counted before the news: the recount follows it.
        m_afterJob = [this, pPush = m_pPush.get()] {
            m_bInPush = false;
            if (m_pPush.get() != pPush || m_bStopped)
                return;
            m_pNotifier->setEnabled(true);
            RecountAndIdle();
        };
        return;
    }
    if (m_bRecount && m_checkDue) {
        m_bRecount = false;
        // The view starts the check, or holds it until the envelope's cycle is over; either
        // way it counts after the news.
        m_checkDue();
    }
    const auto idleAgain = [this, pPush = m_pPush.get()] {
        m_bInPush = false;
        // The settings may have changed, or the program be ending, meanwhile.
        if (m_pPush.get() != pPush || m_bStopped)
            return;
        m_pNotifier->setEnabled(true);
        IdleAgain();
    };
    if (m_pJob)
        m_afterJob = idleAgain;
    else
        idleAgain();
}

void CCheckCycle::IdleAgain()
{
    if (!m_pPush->RestartIdle()) {
        ClosePush();
        ScheduleReopen();
        return;
    }
    // Ending until the go-ahead comes through OnPushReadable(); it too must come in time.
    m_stallTimer.start(m_nStallMs, Qt::CoarseTimer, this);
    m_readAgainTimer.start(0, this);
}
