// The check cycle's clock: the periodic check timer and one query at a time with the envelope
// still painting. The push connection is in CheckCyclePush.cpp.
#include "mailbox/CheckCycle.h"

#include "mail/ImapPush.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::int32_t kMaxIntervalMinutes = std::numeric_limits<std::int32_t>::max() / 60000;
constexpr int kRenewMs = 10 * 60 * 1000;
// While a check runs, painting is served at least this often.
constexpr int kServeIntervalMs = 50;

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

void CCheckCycle::WakeEventLoop()
{
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
}

CCheckCycle::CCheckCycle(const CSettings& settings, CQueryFunction query, QObject* pParent)
    : QObject(pParent), m_settings(settings), m_query(std::move(query))
{
}

CCheckCycle::~CCheckCycle()
{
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
    return m_settings.m_strProtocol == "imap";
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
        OpenPush(true);
        // Mail may have come while the connection was down.
        if (m_pushState == PushState::Idling && m_checkDue)
            m_checkDue();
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
        if (m_pushState == PushState::Idling && m_checkDue)
            m_checkDue();
    } else if (m_pushState != PushState::Idling && m_pushState != PushState::Ending &&
               m_pushState != PushState::Waiting && m_checkDue) {
        m_checkDue();
    }
    // Also after a check that ended with a network error: the periodic checks go on.
    Start();
}

CQueryResult CCheckCycle::QueryServer(CCheckState& state, const std::function<void()>& stateChanged)
{
    // The push connection is opened before the count, so that nothing arriving after the
    // count can pass unseen. A refusal is the check's to tell: it meets the same one.
    if (UsesImap() && !m_bStopped &&
        (m_pushState == PushState::Off || m_pushState == PushState::Refused))
        OpenPush(false);
    CMailProgress progress = FollowCheck(state, m_settings);
    if (stateChanged) {
        progress.m_onCounted = [counted = progress.m_onCounted, &stateChanged](
                                   std::int32_t nMessages, const std::string& strCountText) {
            counted(nMessages, strCountText);
            stateChanged();
        };
        progress.m_onPetFound = [petFound = progress.m_onPetFound, &stateChanged] {
            petFound();
            stateChanged();
        };
    }
    m_bInQuery = true;
    CQueryResult result = RunOnWorker(state.m_nMessages, progress);
    m_bInQuery = false;
    WakeEventLoop();
    return result;
}

CQueryResult CCheckCycle::RunOnWorker(std::int32_t nKnownMessages, const CMailProgress& progress)
{
    // The session blocks on a thread of its own; this thread serves painting meanwhile and
    // applies the facts the session tells, in their order, as they come.
    struct CRun
    {
        std::mutex mutex;
        std::condition_variable told;
        std::vector<std::function<void()>> facts;
        bool bDone = false;
        std::atomic<bool> bStop = false;

        void Tell(std::function<void()> fact)
        {
            const std::lock_guard lock(mutex);
            facts.push_back(std::move(fact));
            told.notify_one();
        }
    } run;
    CMailProgress relayed;
    relayed.m_onCounted = [&run, &progress](std::int32_t nMessages, const std::string& text) {
        run.Tell([&progress, nMessages, text] { progress.m_onCounted(nMessages, text); });
    };
    relayed.m_onPetFound = [&run, &progress] {
        run.Tell([&progress] { progress.m_onPetFound(); });
    };
    CChannelOptions options;
    // Asked on the session's thread, answered from here, where the program's state is known.
    options.m_stopRequested = [&run] { return run.bStop.load(); };
    // The session reads copies: nothing it reads changes under it.
    const CSettings settings = m_settings;
    const CMailQuery query = m_mailQuery;
    CQueryResult result;
    std::thread session([&] {
        result = m_query(settings, nKnownMessages, options, relayed, query);
        const std::lock_guard lock(run.mutex);
        run.bDone = true;
        run.told.notify_one();
    });
    // Served at once too: what the window system said meanwhile (the frame's place, say) is
    // taken in before the check's result is shown, however quick the check.
    for (bool bDone = false; !bDone;) {
        ServePaintingOnly();
        std::vector<std::function<void()>> facts;
        {
            std::unique_lock lock(run.mutex);
            run.told.wait_for(lock, std::chrono::milliseconds(kServeIntervalMs),
                              [&run] { return run.bDone || !run.facts.empty(); });
            facts.swap(run.facts);
            bDone = run.bDone;
        }
        for (const auto& fact : facts)
            fact();
        if (m_stopRequested && m_stopRequested())
            run.bStop = true;
    }
    session.join();
    return result;
}
