// The envelope's view: shows one mailbox and each of its checks' results (sweep, popup, sound),
// runs the mail program and shows the count cursor.
#include "app/PelmoraView.h"

#include "app/Cursors.h"
#include "sheet/MessageBox.h"
#include "app/PopupMenu.h"
#include "sheet/SettingSheet.h"
#include "graphics/Animation.h"
#include "graphics/DrawContext.h"
#include "graphics/Envelope.h"
#include "desktop/Autostart.h"
#include "desktop/ExitSignals.h"
#include "desktop/Launch.h"
#include "desktop/MailNotification.h"
#include "desktop/Priority.h"
#include "desktop/Sound.h"
#include "core/Translate.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>
#include <QTimerEvent>

#include <cstdio>
#include <limits>

namespace {

constexpr int kPopupWidth = 70;
constexpr int kPopupHeight = 17;
constexpr int kPopupBelowTop = 20;
// What input a check cycle holds at most: moves beyond it are dropped.
constexpr std::size_t kMostHeld = 1000;

const char* const kNoStoreMessage = N_(
    "No secret store (Secret Service) is available on this desktop, so Pelmora cannot keep the "
    "POP3 password securely. It is used for this session only and is not written anywhere.");
const char* const kLockedMessage = N_(
    "The keyring stayed locked, so the POP3 password was not saved. It is used for this "
    "session only; what the keyring already holds is unchanged.");

}  // namespace

CViewServices DefaultViewServices(QWidget* pMessageParent, CSoundPlayer* pSound,
                                  CLauncher* pLauncher, const QString& explicitConfigPath)
{
    CViewServices services;
    services.sweepStepMs = [] { return kArrivalStepMs; };
    services.playSound = [pSound](const QString& path) { pSound->Play(path); };
    services.stopSound = [pSound] { pSound->Stop(); };
    services.launch = [pLauncher](const QByteArray& commandLine) {
        return pLauncher->Launch(commandLine);
    };
    services.lowerPriority = [pLauncher] { LowerProcessPriority(pLauncher->ThreadId()); };
    services.showMessage = [pMessageParent](const QByteArray& text, bool stopIcon,
                                            std::function<void()> closed) {
        // Over the settings sheet while it is open, so the box is never hidden behind it.
        QWidget* pModal = QApplication::activeModalWidget();
        QWidget* pParent = pModal ? pModal : pMessageParent;
        const MessageIcon icon = stopIcon ? MessageIcon::Stop : MessageIcon::Exclamation;
        if (closed)
            OpenMessageBox(pParent, text, icon, std::move(closed));
        else
            ShowMessageBox(pParent, text, icon);
    };
    services.askText = AskTextBox;
    services.askYesNo = AskYesNoBox;
    services.chooseFile = ChooseFile;
    services.chooseColor = ChooseColor;
    services.isAutostartEnabled = IsAutostartEnabled;
    services.setAutostart = [explicitConfigPath](bool enable, QString* pError) {
        return SetAutostart(enable, QCoreApplication::applicationFilePath(), explicitConfigPath,
                            pError);
    };
    services.isExitSignalled = CExitSignals::Received;
    auto* pNotification = new CMailNotification(QDBusConnection::sessionBus(), pMessageParent);
    services.notifyNewMail = [pNotification](const CMailNotice& notice,
                                             std::function<void()> onDefaultAction) {
        QObject::disconnect(pNotification, &CMailNotification::DefaultAction, nullptr, nullptr);
        const bool bWithAction = bool(onDefaultAction);
        if (bWithAction)
            QObject::connect(pNotification, &CMailNotification::DefaultAction, pNotification,
                             std::move(onDefaultAction));
        pNotification->Show(notice, bWithAction,
                            QString::fromUtf8(Tr("Start the mail program")));
    };
    return services;
}

CPelmoraView::CPelmoraView(QWidget* pFrame, CMailbox& mailbox, CViewServices services)
    : QWidget(pFrame), m_mailbox(mailbox), m_services(std::move(services)),
      m_picture(kViewSize, kViewSize, QImage::Format_RGB32), m_countPopup(pFrame)
{
    m_bFirstDraw = 1;
    CCheckCycle& cycle = m_mailbox.Cycle();
    cycle.m_checkDue = [this] { CheckNow(); };
    cycle.m_exchangeOver = [this] { ExitIfPending(); };
    cycle.m_tell = [this](const std::string& text) {
        m_services.showMessage(QByteArray::fromStdString(text), false, [] {});
    };

    setGeometry(kViewOffset, kViewOffset, kViewSize, kViewSize);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    for (int i = 0; i < 5; ++i)
        m_hCursors[i] = LoadCountCursor(i);
    m_picture.fill(Qt::white);
    // The popup's menu is the envelope's: its commands reach this view.
    connect(&m_countPopup, &CCountPopup::RightButtonUp, this,
            [this](Qt::MouseButtons, const QPoint& point) {
                TrackMailMenu(m_countPopup.geometry().topLeft() + point);
            });
    // Input to the envelope waits while its check cycle runs.
    installEventFilter(this);
    m_countPopup.installEventFilter(this);
    if (pFrame)
        pFrame->installEventFilter(this);
}

CPelmoraView::~CPelmoraView()
{
    // The mailbox outlives its envelope: its cycle no longer reaches this view.
    CCheckCycle& cycle = m_mailbox.Cycle();
    cycle.m_checkDue = nullptr;
    cycle.m_exchangeOver = nullptr;
    cycle.m_tell = nullptr;
}

void CPelmoraView::SaveForExit()
{
    // Saving waits for the secret store, serving events meanwhile: no timer or queued call may
    // start a check or open a window now.
    m_mailbox.Cycle().Stop();
    m_popupTimer.stop();
    m_bExitPending = true;
    SaveToStderr();
}

void CPelmoraView::SaveAfterDisplayLoss()
{
    m_bExitPending = true;
    SaveToStderr();
}

void CPelmoraView::SaveToStderr()
{
    m_mailbox.Save();
    if (!m_mailbox.SaveError().empty())
        std::fprintf(stderr, "pelmora: %s\n", m_mailbox.SaveError().c_str());
}

void CPelmoraView::SaveSettings()
{
    const bool failedBefore = !m_mailbox.SaveError().empty();
    m_mailbox.Save();
    // Told once for a run of failed saves, so one press of OK is one message.
    if (!m_mailbox.SaveError().empty() && !failedBefore)
        m_services.showMessage(
            QByteArray::fromStdString(m_mailbox.SaveError()) + "\n\n" +
                Tr("The settings stay in force until Pelmora ends."),
            false, {});
    TellPasswordKept();
}

void CPelmoraView::TellPasswordKept()
{
    const PasswordStorage kept = m_mailbox.PasswordKept();
    bool& bTold = kept == PasswordStorage::Locked ? m_bToldLocked : m_bToldNoStore;
    if (kept == PasswordStorage::Secure || bTold)
        return;
    bTold = true;
    // Told after a check too, where the envelopes go on meanwhile.
    m_services.showMessage(
        Tr(kept == PasswordStorage::Locked ? kLockedMessage : kNoStoreMessage), false, [] {});
}

void CPelmoraView::OnInitialUpdate()
{
    update();
    if (m_services.lowerPriority)
        m_services.lowerPriority();
    m_countPopup.hide();
    m_mailbox.Cycle().Start();
}

int CPelmoraView::CursorIndex(qint32 nMessages)
{
    return nMessages > 3 ? 4 : std::max(nMessages, 0);
}

bool CPelmoraView::ShouldPlaySound(qint32 bPlaySound, qint32 nPrevious, qint32 nNew)
{
    return bPlaySound != 0 && nPrevious < nNew && nNew > 0;
}

bool CPelmoraView::IsTimerActive(int nIDEvent) const
{
    return nIDEvent == IDT_CHECK ? m_mailbox.Cycle().IsTimerActive() : m_popupTimer.isActive();
}

int CPelmoraView::TimerInterval(int nIDEvent) const
{
    return nIDEvent == IDT_CHECK ? m_mailbox.Cycle().TimerInterval() : kPopupMs;
}

void CPelmoraView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_popupTimer.timerId())
        OnTimer(IDT_POPUP);
    else if (event->timerId() == m_sweepTimer.timerId())
        SweepStep();
    else
        QWidget::timerEvent(event);
}

void CPelmoraView::OnTimer(int nIDEvent)
{
    if (nIDEvent == IDT_CHECK) {
        m_mailbox.Cycle().OnTimer();
        return;
    }
    m_countPopup.hide();
    m_popupTimer.stop();
    // A sweep running now draws the envelope itself when it is over.
    if (!m_bInSweep)
        RedrawNow();
}

void CPelmoraView::CheckNow()
{
    if (IsEnding())
        return;
    if (m_bCycleRunning) {
        // One check at a time: this one follows the running cycle.
        if (!m_bCheckHeld) {
            m_bCheckHeld = true;
            Defer([this] {
                m_bCheckHeld = false;
                CheckNow();
            });
        }
        return;
    }
    const CSettings& settings = m_mailbox.m_settings;
    m_nPrevious = m_mailbox.State().m_nMessages;
    m_bCycleRunning = true;
    // With notifications on, every check keeps the memory of seen messages current; the
    // headers are fetched only when the news can be announced.
    const bool bStarted = m_mailbox.StartCheck(
        settings.m_bNotify != 0, m_announcer.WantsHeaders(settings),
        [pView = QPointer<CPelmoraView>(this)](const CQueryResult& result) {
            if (pView)
                pView->OnChecked(result);
        });
    // Not started: the push connection is being opened, and a check follows it.
    if (!bStarted)
        EndCycle();
}

void CPelmoraView::OnChecked(const CQueryResult& result)
{
    m_result = result;
    // While the desktop says the network is down, a check that could not even connect is no
    // news: its box is not shown (the envelope still follows it).
    const bool bTell = result.m_bReached || !m_mailbox.Cycle().IsNetworkDown();
    const auto then = [pView = QPointer<CPelmoraView>(this)](void (CPelmoraView::*next)()) {
        return [pView, next] {
            if (pView)
                (pView->*next)();
        };
    };
    if (IsEnding()) {
        // No message and no sweep on the way out.
        EndCycle();
    } else if (result.m_outcome == QueryOutcome::NetworkError) {
        // A broken connection ends the cycle here and is told like any other, the first
        // check's too: that check runs after the first paint, where a message box can go.
        if (bTell)
            m_services.showMessage(QByteArray::fromStdString(result.m_strMessage), true,
                                   then(&CPelmoraView::EndCycle));
        else
            EndCycle();
    } else if (result.m_outcome == QueryOutcome::Failed && bTell) {
        // The sweep follows once the box is closed.
        m_services.showMessage(QByteArray::fromStdString(result.m_strMessage), false,
                               then(&CPelmoraView::StartSweep));
    } else {
        StartSweep();
    }
}

void CPelmoraView::StartSweep()
{
    if (IsEnding()) {
        EndCycle();
        return;
    }
    const CSettings& settings = m_mailbox.m_settings;
    CDrawContext dc(m_picture);
    m_sweep.emplace(dc, m_mailbox.State().m_crPrevious, settings.m_crNormal, settings.m_crMail);
    m_bInSweep = true;
    SweepStep();
}

void CPelmoraView::SweepStep()
{
    m_sweepTimer.stop();
    CDrawContext dc(m_picture);
    // The program ending cuts the sweep short.
    if (!IsEnding() && m_sweep->Step(dc)) {
        PresentNow();
        m_sweepTimer.start(m_services.sweepStepMs ? m_services.sweepStepMs() : kArrivalStepMs,
                           Qt::PreciseTimer, this);
        return;
    }
    m_sweep.reset();
    m_bInSweep = false;
    CArrivalSweep::Finish(dc, m_mailbox.State().m_crCurrent);
    PresentNow();
    if (IsEnding())
        EndCycle();
    else
        ShowResult();
}

void CPelmoraView::OnFrameMoved(QPoint topLeft)
{
    if (m_bPopupFollowsFrame && m_countPopup.isVisible())
        m_countPopup.move(topLeft.x(), topLeft.y() + kPopupBelowTop);
}

void CPelmoraView::ShowResult()
{
    const CSettings& settings = m_mailbox.m_settings;
    const CCheckState& state = m_mailbox.State();
    m_countPopup.m_strText = QString::fromStdString(state.m_strCountText);
    m_countPopup.UpdateData(false);
    const QPoint frame = m_framePosition ? m_framePosition() : window()->pos();
    m_countPopup.setGeometry(frame.x(), frame.y() + kPopupBelowTop,
                             m_countPopup.WidthFor(m_countPopup.m_strText, kPopupWidth),
                             kPopupHeight);
    // A tooltip that looks like markup is read as markup: the name goes as text.
    const QString name = ShownName();
    m_countPopup.setToolTip(
        name.isEmpty() ? QString() : Qt::convertFromPlainText(name, Qt::WhiteSpaceNoWrap));
    m_countPopup.show();
    m_countPopup.raise();
    m_bPopupFollowsFrame = true;
    m_popupTimer.start(kPopupMs, Qt::PreciseTimer, this);
    if (ShouldPlaySound(settings.m_bPlaySound, m_nPrevious, state.m_nMessages))
        m_services.playSound(QString::fromStdString(settings.m_strSoundFile));
    if (m_announcer.IsNews(settings, m_result))
        AnnounceNewMail(m_result);
    EndCycle();
}

void CPelmoraView::EndCycle()
{
    m_bCycleRunning = false;
    m_result = CQueryResult();
    if (!IsEnding())
        TellPasswordKept();
    // What waited for the cycle runs in its order, each from the event loop.
    for (std::function<void()>& action : std::exchange(m_held, {}))
        QMetaObject::invokeMethod(
            this,
            [this, action = std::move(action)] {
                if (!IsEnding())
                    action();
            },
            Qt::QueuedConnection);
    ExitIfPending();
}

void CPelmoraView::Defer(std::function<void()> action)
{
    m_held.push_back(std::move(action));
}

bool CPelmoraView::eventFilter(QObject* pWatched, QEvent* event)
{
    if (!m_bCycleRunning)
        return QWidget::eventFilter(pWatched, event);
    switch (event->type()) {
    case QEvent::MouseMove:
        // A move without a button only changes the cursor; a drag waits.
        if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton)
            break;
        [[fallthrough]];
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ContextMenu: {
        // Held, and given to its window once the cycle is over. A flood of moves is not kept
        // without end: the clicks are.
        if (m_held.size() >= kMostHeld && event->type() == QEvent::MouseMove)
            return true;
        Defer([pTarget = QPointer<QObject>(pWatched),
               pHeld = std::shared_ptr<QEvent>(event->clone())] {
            if (pTarget)
                QCoreApplication::sendEvent(pTarget, pHeld.get());
        });
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(pWatched, event);
}

void CPelmoraView::AnnounceNewMail(const CQueryResult& result)
{
    // Spam is not news: new mail that is all spam is not announced (it still counts).
    if (!m_services.notifyNewMail || NewsCount(result.m_nNewMessages, result.m_newHeaders) == 0)
        return;
    std::function<void()> onDefaultAction;
    if (m_mailbox.m_settings.m_bLaunchOnDoubleClick != 0)
        onDefaultAction = [pView = QPointer<CPelmoraView>(this)] {
            // A click on the notification is a double click on the envelope, and like one
            // waits while a check or the sweep runs: then it is dropped.
            if (pView && !pView->IsCycleRunning() && !pView->IsEnding())
                pView->OnLButtonDblClk();
        };
    m_services.notifyNewMail(ComposeMailNotice(result.m_nNewMessages, result.m_newHeaders,
                                               ShownName().toStdString()),
                             std::move(onDefaultAction));
}

QString CPelmoraView::ShownName() const
{
    if (!m_services.hasSeveralMailboxes || !m_services.hasSeveralMailboxes())
        return {};
    return QString::fromStdString(m_mailbox.Name());
}

void CPelmoraView::OnDraw(CDrawContext& dc)
{
    DrawEnvelope(dc, m_mailbox.State().m_crCurrent, [this] {
        if (!m_bFirstDraw)
            return;
        m_bFirstDraw = 0;
        // The first cycle starts right after this paint, never inside it. Without a server
        // it could only fail: the user is asked for the account instead, once.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // A check under way already is the first cycle.
                if (IsCycleRunning())
                    return;
                if (m_mailbox.m_settings.m_strServer.empty())
                    OnMailSetting(CSettingSheet::kPop3Page);
                else
                    CheckNow();
            },
            Qt::QueuedConnection);
    });
}

void CPelmoraView::RedrawNow()
{
    CDrawContext dc(m_picture);
    OnDraw(dc);
    PresentNow();
}

void CPelmoraView::PresentNow()
{
    m_bPresentOnly = true;
    repaint();
    m_bPresentOnly = false;
}

void CPelmoraView::paintEvent(QPaintEvent*)
{
    // While the sweep runs, the picture is its own.
    if (!m_bPresentOnly && !m_bInSweep) {
        CDrawContext dc(m_picture);
        OnDraw(dc);
    }
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
}

void CPelmoraView::OnMailExit()
{
    if (IsBusy()) {
        // Close the check's message boxes, the menu and the sheet with its choosers; what runs
        // then finishes, and the program ends.
        m_bExitPending = true;
        EndForExit();
        return;
    }
    Q_EMIT ExitRequested();
}

bool CPelmoraView::IsEnding()
{
    if (!m_bExitPending && m_services.isExitSignalled && m_services.isExitSignalled())
        m_bExitPending = true;
    return m_bExitPending;
}

bool CPelmoraView::IsBusy() const
{
    return m_bCycleRunning || m_pSheet || m_pMenu || m_mailbox.Cycle().IsBusy();
}

void CPelmoraView::ExitIfPending()
{
    if (m_bExitPending && !IsBusy())
        Q_EMIT ExitRequested();
}

void CPelmoraView::EndForExit()
{
    // A check under way ends at its next wait, through the broken-connection route.
    m_mailbox.Cycle().CancelRunning();
    CloseOpenMessageBoxes();
    if (m_pMenu)
        m_pMenu->close();
    if (!m_pSheet)
        return;
    for (QDialog* pDialog : m_pSheet->findChildren<QDialog*>())
        pDialog->reject();
    m_pSheet->reject();
}
