// The check cycle's clock: the periodic check timer, and the connection's thread that runs one
// query (or opening of the push connection) at a time. The push connection is in
// CheckCyclePush.cpp.
#include "mailbox/CheckCycle.h"

#include "mailbox/CheckCycleJob.h"

#include "mail/ImapPush.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <thread>

namespace {

constexpr std::int32_t kMaxIntervalMinutes = std::numeric_limits<std::int32_t>::max() / 60000;
constexpr int kRenewMs = 10 * 60 * 1000;

std::atomic<bool> g_bServeEvents = true;
// How deep the waits that serve painting only are nested at this moment (GUI thread only).
int g_nPaintingOnlyDepth = 0;

}  // namespace

void ServePaintingOnly()
{
    if (!g_bServeEvents)
        return;
    // Qt's GLib dispatcher runs socket notifiers and posted calls in spite of the flags: every
    // handler that may be reached from here asks InPaintingOnlyWait() and comes back later.
    ++g_nPaintingOnlyDepth;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::ExcludeSocketNotifiers |
                                    QEventLoop::X11ExcludeTimers);
    --g_nPaintingOnlyDepth;
}

bool InPaintingOnlyWait()
{
    return g_nPaintingOnlyDepth > 0;
}

void StopServingEvents()
{
    g_bServeEvents = false;
}

CCheckCycle::CCheckCycle(const CSettings& settings, CQueryFunction query, QObject* pParent)
    : QObject(pParent), m_settings(settings), m_query(std::move(query))
{
}

CCheckCycle::~CCheckCycle()
{
    // A job still running ends at its next wait; what it found is of no use now.
    CancelRunning();
    if (m_worker.joinable())
        m_worker.join();
    ClosePush();
}

int CCheckCycle::CheckIntervalMs(std::int32_t nUpdateMinutes)
{
    return std::clamp(nUpdateMinutes, 1, kMaxIntervalMinutes) * 60000;
}

int CCheckCycle::DefaultRenewMs()
{
    static const int renewMs = [] {
        const char* value = std::getenv("PELMORA_TEST_IDLE_RENEW_MS");
        const long ms = value ? std::strtol(value, nullptr, 10) : 0;
        return ms > 0 && ms < kRenewMs ? int(ms) : kRenewMs;
    }();
    return renewMs;
}

bool CCheckCycle::UsesImap() const
{
    return m_settings.SpeaksImap();
}

void CCheckCycle::Start()
{
    if (m_bStopped)
        return;
    StartTimer();
}

void CCheckCycle::Stop()
{
    m_bStopped = true;
    CancelRunning();
    m_checkTimer.stop();
    m_reopenTimer.stop();
    m_refreshTimer.stop();
    ClosePush();
}

void CCheckCycle::RestartCheckTimer()
{
    m_checkTimer.stop();
    Start();
    // The account may have changed: the push connection starts afresh at the next check.
    ClosePush();
    m_reopenTimer.stop();
    m_bToldRefusal = false;
    m_nBackoffMs = 0;
    SetPushState(PushState::Off);
}

void CCheckCycle::StartTimer()
{
    m_nCheckIntervalMs = CheckIntervalMs(m_settings.m_nUpdateMinutes);
    m_checkTimer.start(m_nCheckIntervalMs, Qt::CoarseTimer, this);
}

void CCheckCycle::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    if (id == m_checkTimer.timerId()) {
        OnTimer();
    } else if (id == m_renewTimer.timerId()) {
        m_renewTimer.stop();
        if (m_pushState == PushState::Idling)
            EndIdle();
    } else if (id == m_readAgainTimer.timerId()) {
        m_readAgainTimer.stop();
        if (m_pNotifier)
            m_pNotifier->setEnabled(true);
        OnPushReadable();
    } else if (id == m_stallTimer.timerId()) {
        // DONE or IDLE went unanswered: the connection is as good as gone.
        m_stallTimer.stop();
        ClosePush();
        ScheduleReopen();
    } else if (id == m_refreshTimer.timerId()) {
        m_refreshTimer.stop();
        Refresh();
    } else if (id == m_reopenTimer.timerId()) {
        m_reopenTimer.stop();
        // Mail may have come while the connection was down: a check follows once it is up.
        OpenPush(true);
    } else {
        QObject::timerEvent(event);
    }
}

void CCheckCycle::OnTimer()
{
    m_checkTimer.stop();
    // A live push connection keeps the envelope current, and a dropped one is reopened on its
    // own; a refused login is tried again quietly, and a check follows once it is taken.
    if (m_pushState == PushState::Refused) {
        OpenPush(true);
    } else if (m_pushState != PushState::Idling && m_pushState != PushState::Ending &&
               m_pushState != PushState::Waiting && m_checkDue) {
        m_checkDue();
    }
    // Also after a check that ended with a network error: the periodic checks go on.
    Start();
}

bool CCheckCycle::StartQuery(CCheckState& state, std::function<void()> stateChanged,
                             CQueryDone done)
{
    if (m_pJob && !m_pJob->bQuery)
        m_bCheckAfterJob = true; // the push connection is being opened: the check follows
    if (m_pJob || m_bStopped)
        return false;
    auto pJob = std::make_shared<CJob>();
    pJob->bQuery = true;
    pJob->done = std::move(done);
    // The push connection is opened before the count, so that nothing arriving after the
    // count can pass unseen. A refusal is the check's to tell: it meets the same one.
    if (UsesImap() && (m_pushState == PushState::Off || m_pushState == PushState::Refused)) {
        ClosePush();
        pJob->pPushSettings = std::make_unique<CSettings>(m_settings);
    }
    CMailProgress progress = FollowCheck(state, m_settings);
    if (stateChanged) {
        progress.m_onCounted = [counted = progress.m_onCounted, stateChanged](
                                   std::int32_t nMessages, const std::string& strCountText) {
            counted(nMessages, strCountText);
            stateChanged();
        };
        progress.m_onPetFound = [petFound = progress.m_onPetFound, stateChanged] {
            petFound();
            stateChanged();
        };
    }
    m_bInQuery = true;
    RunJob(pJob, state.m_nMessages, progress);
    return true;
}

void CCheckCycle::OpenPush(bool bTellRefusal)
{
    if (m_bStopped || !UsesImap())
        return;
    if (m_pJob) {
        // The connection's thread is busy: tried again once it is free.
        m_bReopenAfterJob = true;
        return;
    }
    ClosePush();
    auto pJob = std::make_shared<CJob>();
    pJob->bTellRefusal = bTellRefusal;
    pJob->bCheckAfterOpen = true;
    pJob->pPushSettings = std::make_unique<CSettings>(m_settings);
    RunJob(pJob, 0, {});
}

void CCheckCycle::RunJob(const std::shared_ptr<CJob>& pJob, std::int32_t nKnownMessages,
                         const CMailProgress& progress)
{
    pJob->nPushGeneration = m_nPushGeneration;
    if (pJob->pPushSettings) {
        CChannelOptions options = m_pushOptions;
        options.m_waitHook = nullptr;
        options.m_stopRequested = [pStop = &pJob->bStop] { return pStop->load(); };
        pJob->pPush = std::make_unique<CImapPush>(*pJob->pPushSettings, options);
    }
    // The facts the session tells are applied here, in their order, as the event loop comes
    // to them; the job's end comes after the last of them.
    CMailProgress relayed;
    if (progress.m_onCounted)
        relayed.m_onCounted = [this, progress](std::int32_t nMessages, const std::string& text) {
            QMetaObject::invokeMethod(
                this, [progress, nMessages, text] { progress.m_onCounted(nMessages, text); },
                Qt::QueuedConnection);
        };
    if (progress.m_onPetFound)
        relayed.m_onPetFound = [this, progress] {
            QMetaObject::invokeMethod(this, [progress] { progress.m_onPetFound(); },
                                      Qt::QueuedConnection);
        };
    CChannelOptions options;
    options.m_stopRequested = [pStop = &pJob->bStop] { return pStop->load(); };
    m_pJob = pJob;
    // The job reads copies: nothing it reads changes under it. It never outlives the cycle:
    // the destructor stops it and waits for it.
    m_worker = std::thread([this, pJob, nKnownMessages, relayed, options,
                            settings = m_settings, query = m_mailQuery] {
        if (pJob->pPush)
            pJob->opened = pJob->pPush->Open(pJob->strOpenMessage);
        if (pJob->bQuery)
            pJob->result = m_query(settings, nKnownMessages, options, relayed, query);
        QMetaObject::invokeMethod(this, [this] { OnJobOver(); }, Qt::QueuedConnection);
    });
}

void CCheckCycle::CancelRunning()
{
    if (m_pJob)
        m_pJob->bStop = true;
}

void CCheckCycle::OnJobOver()
{
    if (m_worker.joinable())
        m_worker.join();
    const std::shared_ptr<CJob> pJob = std::move(m_pJob);
    m_pJob.reset();
    if (!pJob)
        return;
    m_bInQuery = false;
    if (pJob->pPush)
        TakeOpenedPush(*pJob);
    if (pJob->bQuery) {
        if (pJob->done)
            pJob->done(pJob->result);
    } else {
        const bool bAsked = std::exchange(m_bCheckAfterJob, false);
        if ((bAsked || (pJob->bCheckAfterOpen && m_pushState == PushState::Idling)) &&
            m_checkDue && !m_bStopped)
            m_checkDue();
    }
    if (auto after = std::exchange(m_afterJob, nullptr))
        after();
    if (!m_bStopped) {
        if (std::exchange(m_bRefreshAfterJob, false))
            m_refreshTimer.start(0, this);
        if (std::exchange(m_bReopenAfterJob, false) && !m_reopenTimer.isActive() &&
            m_pushState == PushState::Waiting)
            m_reopenTimer.start(0, this);
    }
    if (m_exchangeOver)
        m_exchangeOver();
}
