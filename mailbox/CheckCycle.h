// The check cycle's clock and connection: the periodic check timer, one query at a time on a
// thread of its own while the event loop goes on, and (IMAP) the push connection that asks for
// a check as soon as INBOX changes.
#pragma once

#include "mailbox/CheckState.h"
#include "mail/MailCheck.h"
#include "settings/Settings.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <thread>

class CImapPush;
class QSocketNotifier;

// While the keyring is waited for, windows are repainted and nothing else runs: clicks, keys
// and timers stay queued and are handled after the wait.
void ServePaintingOnly();
// True while such a wait serves events: a socket handler or posted call that finds itself
// reached from one must not touch the connection being waited for, and comes back later.
[[nodiscard]] bool InPaintingOnlyWait();
// From now on the waits serve nothing at all: the display is gone and the process is ending.
void StopServingEvents();

// Runs one query of the mailbox with the given settings: the count the check before left,
// where to tell the facts as they come in, and what is asked beyond the count (QueryServer of
// mail/MailCheck.h).
using CQueryFunction =
    std::function<CQueryResult(const CSettings&, std::int32_t nKnownMessages,
                               const CChannelOptions&, const CMailProgress&, const CMailQuery&)>;
// Hears a query's result once it is over, on the thread that started it.
using CQueryDone = std::function<void(const CQueryResult&)>;

class CCheckCycle : public QObject
{
    Q_OBJECT

public:
    static constexpr int IDT_CHECK = 1;

    // Where the push connection stands.
    enum class PushState
    {
        Off,     // POP3, or IMAP before its first counted check
        Idling,  // connected, waiting for news
        Ending,  // DONE sent, waiting for the server to end IDLE
        Waiting, // dropped or silent: reopened after the back-off
        Refused, // the login was refused: tried again at the next interval or settings change
        Polling, // the server has no IDLE: checks follow the update interval
    };

    // `settings` are the view's, read afresh at every check and timer start.
    CCheckCycle(const CSettings& settings, CQueryFunction query, QObject* pParent = nullptr);
    ~CCheckCycle() override;

    // A check is due (the periodic timer, or news from the push connection): the view runs
    // its check cycle, which calls StartQuery.
    std::function<void()> m_checkDue;
    // Tells the user something once (the push connection's refused login).
    std::function<void(const std::string& text)> m_tell;

    // Starts the periodic checks.
    void Start();
    // Stops everything for good: the program ends.
    void Stop();
    // The settings changed: the next periodic check comes one full interval from now, and the
    // push connection starts afresh with them.
    void RestartCheckTimer();
    // The periodic timer's tick: no tick while the check runs, the interval counted from its end.
    void OnTimer();

    // Starts one query (IMAP: the push connection is opened first when it is not up). Its
    // session runs on a thread of its own while the event loop goes on; `state` (which must
    // outlive the query) follows the facts as they come in, on this thread and in their order
    // (the colours by the envelope's rule), `stateChanged`, when given, hears of each, and
    // `done` gets the result. False, and nothing starts, while the cycle's connection work
    // already runs or once the cycle has stopped.
    bool StartQuery(CCheckState& state, std::function<void()> stateChanged, CQueryDone done);
    [[nodiscard]] bool IsQueryRunning() const { return m_bInQuery; }
    // A query, the opening of the push connection or an exchange on it is under way (the
    // program must not end under it); m_exchangeOver is called when one is over.
    [[nodiscard]] bool IsBusy() const { return m_pJob != nullptr || m_bInPush; }
    std::function<void()> m_exchangeOver;
    // The program is ending: what runs on the connection's thread ends at its next wait,
    // through the broken-connection route. The cycle itself goes on.
    void CancelRunning();

    [[nodiscard]] bool IsTimerActive() const { return m_checkTimer.isActive(); }
    [[nodiscard]] int TimerInterval() const { return m_nCheckIntervalMs; }
    [[nodiscard]] PushState Push() const { return m_pushState; }
    // The back-off before the push connection is reopened (0 while it is up).
    [[nodiscard]] int BackoffMs() const { return m_nBackoffMs; }

    // The interval IDT_CHECK runs with for an update setting: the minutes as milliseconds,
    // with values the settings sheet would refuse brought into 1 to 35791 minutes (the most
    // that fits a 32-bit count of milliseconds).
    [[nodiscard]] static int CheckIntervalMs(std::int32_t nUpdateMinutes);

    // The machine woke from suspend: the push connection is dropped without a word to the
    // server (it is most likely gone), the back-off starts afresh and a check runs at once.
    // Acted on from the event loop, never inside a wait.
    void OnResumed();
    // The desktop says whether the network is reachable. Back after being down: as after a
    // resume. While down, failed reopens do not lengthen the back-off.
    void OnNetworkReachable(bool bReachable);
    // The desktop said the network is down (a check that cannot connect is then no news).
    [[nodiscard]] bool IsNetworkDown() const { return m_bNetworkDown; }

    // How often IDLE is renewed: every 10 minutes (real servers and middleboxes drop a silent
    // IDLE well before RFC 2177's 29), or what PELMORA_TEST_IDLE_RENEW_MS says, an environment
    // variable for tests only, read once.
    [[nodiscard]] static int DefaultRenewMs();
    // IDLE is renewed this often, and the server has this long to answer DONE or IDLE: a
    // silent server past it is a dead connection. Tests shorten them.
    int m_nRenewMs = DefaultRenewMs();
    int m_nStallMs = 30 * 1000;
    // What every check asks for beyond the count (the memory of the settings file, the new
    // messages' headers); the view fills it.
    CMailQuery m_mailQuery;
    // Channel options for the push connection on top of painting while it waits (tests add
    // their certificate authority).
    CChannelOptions m_pushOptions;

Q_SIGNALS:
    // The push connection changed state (tests and the benchmark watch it).
    void PushStateChanged(CCheckCycle::PushState state);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // What one run of the connection's thread does and finds.
    struct CJob;

    void StartTimer();
    // Runs the job on a thread of its own; OnJobOver() hears of its end on this thread.
    void RunJob(const std::shared_ptr<CJob>& pJob, std::int32_t nKnownMessages,
                const CMailProgress& progress);
    void OnJobOver();
    // Takes the push connection a job opened, unless the cycle moved on meanwhile.
    void TakeOpenedPush(CJob& job);
    [[nodiscard]] bool UsesImap() const;
    // Opens the push connection off this thread; once it is up, a check follows (mail may have
    // come while it was down). `bTellRefusal`: a refused login is told (once).
    void OpenPush(bool bTellRefusal);
    void ClosePush();
    void SetPushState(PushState state);
    void ScheduleReopen();
    void OnPushReadable();
    void EndIdle();
    void RecountAndIdle();
    // Sends IDLE again after a recount.
    void IdleAgain();
    void WatchPush();
    // Starts the push connection and a check afresh (after a resume, or the network back).
    void Refresh();

    const CSettings& m_settings;
    CQueryFunction m_query;
    std::shared_ptr<CJob> m_pJob; // the one running, if any
    std::thread m_worker;
    std::function<void()> m_afterJob; // the push connection goes back to IDLE after its check
    int m_nPushGeneration = 0;        // counts the push connections closed
    bool m_bReopenAfterJob = false;
    bool m_bCheckAfterJob = false;
    bool m_bRefreshAfterJob = false;
    QBasicTimer m_checkTimer;
    QBasicTimer m_renewTimer;
    QBasicTimer m_stallTimer;
    QBasicTimer m_reopenTimer;
    QBasicTimer m_readAgainTimer; // the push connection is read again once the event loop ran
    QBasicTimer m_refreshTimer;   // Refresh() once the event loop runs
    int m_nCheckIntervalMs = 0;
    int m_nBackoffMs = 0;
    QElapsedTimer m_droppedClock; // since the back-off started from nothing
    bool m_bInQuery = false;
    bool m_bStopped = false;
    bool m_bRecount = false;
    bool m_bToldRefusal = false;
    bool m_bInPush = false; // the push connection is in an exchange: no reentry
    bool m_bNetworkDown = false;
    PushState m_pushState = PushState::Off;
    std::unique_ptr<CSettings> m_pPushSettings; // what the push connection was opened with
    std::unique_ptr<CImapPush> m_pPush;
    QPointer<QSocketNotifier> m_pNotifier;
};
