// The envelope's view: shows one mailbox and each of its checks' results (sweep, popup, sound),
// runs the mail program and shows the count cursor.
#pragma once

#include "mailbox/CheckCycle.h"
#include "mailbox/Mailbox.h"
#include "sheet/Choosers.h"
#include "app/CountPopup.h"
#include "app/NewMailNotice.h"
#include "app/PopupMenu.h"
#include "graphics/Animation.h"
#include "sheet/SheetContext.h"
#include "mail/MailCheck.h"
#include "settings/Settings.h"

#include <QBasicTimer>
#include <QCursor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CDrawContext;
class CSettingSheet;
class QMenu;
class CSoundPlayer;
class CLauncher;

// What the view reaches outside the program through; tests replace any of them.
struct CViewServices
{
    // How long each step of the sweep stands, asked before each step is shown.
    std::function<int()> sweepStepMs;
    std::function<void(const QString& path)> playSound;     // never interrupts a playing sound
    std::function<void()> stopSound;
    std::function<bool(const QByteArray& commandLine)> launch;
    // Lowers the notifier to the idle priority once it runs (the mail program keeps the user's).
    std::function<void()> lowerPriority;
    // Shows a message box. With `closed`, the box leaves everything else running and `closed`
    // runs once the user has closed it; without, it returns once the box is closed.
    std::function<void(const QByteArray& text, bool stopIcon, std::function<void()> closed)>
        showMessage;
    std::function<std::optional<QString>(QWidget* pParent, const CFileChooser&)> chooseFile;
    std::function<std::optional<COLORREF>(QWidget* pParent, COLORREF initial)> chooseColor;
    // Start at login: whether the desktop's autostart entry is there, and writing or removing it.
    std::function<bool()> isAutostartEnabled;
    // Writing or removing may fail; `pError`, when given, may then say why.
    std::function<bool(bool enable, QString* pError)> setAutostart;
    // Whether the program was told to end while no event could say so yet (the keyring's wait
    // holds the event loop). Empty: never.
    std::function<bool()> isExitSignalled;
    // Shows the new-mail notification in place of one still shown; `onDefaultAction` (empty:
    // the notification has no action) runs when the user clicks it. Empty: no notifications.
    std::function<void(const CMailNotice& notice, std::function<void()> onDefaultAction)>
        notifyNewMail;
    // Whether the user has more than one mailbox open; the envelope then says which one it
    // is (menu, sheet, popup, notification). Empty: one.
    std::function<bool()> hasSeveralMailboxes;
    // Asks the user for a line of text under `prompt`; nothing when the box was cancelled.
    std::function<std::optional<QString>(QWidget* pParent, const QString& prompt)> askText;
    // Asks the user a question to answer yes or no; true for yes.
    std::function<bool(QWidget* pParent, const QString& question)> askYesNo;
};

// The real outside world: libcanberra, process launch, message boxes, the desktop's
// notification server, the autostart entry (which starts this program, with `--config explicitConfigPath` when given).
CViewServices DefaultViewServices(QWidget* pMessageParent, CSoundPlayer* pSound,
                                  CLauncher* pLauncher,
                                  const QString& explicitConfigPath = QString());

// The mailbox holds the settings, the check cycle and the count; the view shows them.
class CPelmoraView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int IDT_CHECK = CCheckCycle::IDT_CHECK;
    static constexpr int IDT_POPUP = 2;
    static constexpr int kPopupMs = 1000;

    // Shows `mailbox`, which must outlive the view. `pFrame` is the envelope window that holds
    // the view and owns the count popup.
    CPelmoraView(QWidget* pFrame, CMailbox& mailbox, CViewServices services);
    ~CPelmoraView() override;

    void OnInitialUpdate();
    // Starts a check cycle: the check, its box when it failed, the sweep, the popup, the sound
    // and the notification, one after the other while the event loop goes on. Input to the
    // envelope meanwhile is held and handled once the cycle is over; a check asked for
    // meanwhile follows then.
    void CheckNow();
    void OnTimer(int nIDEvent);
    void OnLButtonDblClk();
    void OnSetCursor();
    void OnMailCheck() { CheckNow(); }
    void OnMailExit();
    // Runs the settings sheet (on page nStartPage, its first unless told); OK runs one check
    // once it has closed.
    void OnMailSetting(int nStartPage = 0);
    // A command of the menu: ID_MAIL_CHECK, ID_MAIL_SETTING, ID_MAIL_ADD, ID_MAIL_REMOVE or
    // ID_APP_EXIT.
    void OnCommand(int nID);
    // Asks for a new mailbox's name, makes its settings file and asks for it to be opened.
    void OnMailAdd();
    // Asks whether to remove this mailbox; yes asks the owner to close and remove it.
    void OnMailRemove();
    // What this envelope's menu holds beyond its fixed items.
    [[nodiscard]] CMailMenuOptions MenuOptions() const;
    // What the settings sheet works on: this view's mailbox, and the view for the rest.
    [[nodiscard]] CSheetContext SheetContext();

    // The drag, from points on the screen: a press (or the first move with the left button
    // held) takes the mouse, every move takes the frame along, the release stores the place.
    void OnLButtonDown(const QPoint& screenPoint);
    void OnMouseMove(Qt::MouseButtons buttons, const QPoint& screenPoint);
    void OnLButtonUp(const QPoint& screenPoint);
    // Hides the count popup and opens the menu at the point.
    void OnRButtonUp(const QPoint& screenPoint);
    [[nodiscard]] bool HasCapture() const { return m_bCapture; }
    // The frame's left and top edges as the end of a drag stores them: a left edge beyond 2000
    // or a top edge beyond 1500 is stored as 0 (the frame stays where it was dropped).
    [[nodiscard]] static QPoint PositionToStore(QPoint frameTopLeft);
    // The same on today's screens: a place where some part of the frame lies on one of
    // `screenAreas` is stored as it is, whatever its size; any other as above.
    [[nodiscard]] static QPoint PositionToStore(QPoint frameTopLeft,
                                                const QList<QRect>& screenAreas);

    // Writes every setting; tells the user once when the password could not be kept securely.
    void SaveSettings();
    // The save as the program ends: no timer runs and nothing new starts afterwards; a failure
    // goes to standard error, never to a message box (it may be the session ending).
    void SaveForExit();
    // The save when the display went away under the program, from whatever state the view is
    // in (a check, a box or the sweep may be running further up the stack): the settings only;
    // nothing is closed, stopped or served, and nothing of it runs afterwards.
    void SaveAfterDisplayLoss();
    // Draws the envelope in the mailbox's colour and shows it at once.
    void RedrawNow();
    // Starts IDT_CHECK afresh from m_nUpdateMinutes.
    void RestartCheckTimer() { m_mailbox.Cycle().RestartCheckTimer(); }
    [[nodiscard]] const CViewServices& Services() const { return m_services; }
    [[nodiscard]] CSettingSheet* OpenSheet() const;

    // Draws the envelope in the mailbox's colour; the first draw also starts the first check cycle, or,
    // when no POP3 server is set yet (a first start), opens the sheet on its POP3 page.
    void OnDraw(CDrawContext& dc);

    // Which of the five cursors a count shows: 0, 1, 2, 3, or 4 for more than three.
    [[nodiscard]] static int CursorIndex(qint32 nMessages);
    // The sound rule: sound on, the count rose, and the new count is above 0.
    [[nodiscard]] static bool ShouldPlaySound(qint32 bPlaySound, qint32 nPrevious, qint32 nNew);

    [[nodiscard]] const QImage& Picture() const { return m_picture; }
    [[nodiscard]] CCountPopup& CountPopup() { return m_countPopup; }
    // The frame now stands at `topLeft`: a popup on show goes with it, unless the user has
    // taken the envelope since the popup came (a drag leaves the popup where it showed). The
    // window manager may tell a frame it has just placed of a place on the way first (its own
    // frame's corner), and the popup must not stay there.
    void OnFrameMoved(QPoint topLeft);
    [[nodiscard]] bool IsTimerActive(int nIDEvent) const;
    [[nodiscard]] int TimerInterval(int nIDEvent) const;
    [[nodiscard]] bool IsCycleRunning() const { return m_bCycleRunning; }
    [[nodiscard]] CMailbox& Mailbox() const { return m_mailbox; }
    // The mailbox's name where the envelope shows it: empty while it is the only one.
    [[nodiscard]] QString ShownName() const;
    [[nodiscard]] const std::string& SettingsPath() const { return m_mailbox.SettingsPath(); }
    [[nodiscard]] CCheckCycle& Cycle() const { return m_mailbox.Cycle(); }
    // Where the password is kept, as the last load or save found.
    [[nodiscard]] PasswordStorage PasswordKept() const { return m_mailbox.PasswordKept(); }

    // Where the frame is on the screen; the popup is placed from it.
    std::function<QPoint()> m_framePosition;
    // Moves the frame to a new top-left corner on the screen, keeping it above other windows.
    std::function<void(QPoint)> m_moveFrame;

Q_SIGNALS:
    // The program is to end: the owner destroys the frame (and this view) and quits.
    void ExitRequested();
    // A mailbox's settings file is to be opened beside the others.
    void OpenRequested(const QString& settingsPath);
    // This view's mailbox is to be closed and removed; the owner does it from a queued call,
    // never from inside the view's own handler.
    void RemoveRequested();

protected:
    bool eventFilter(QObject* pWatched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    // The stages of a check cycle, in their order.
    void OnChecked(const CQueryResult& result);
    void StartSweep();
    void SweepStep();
    void ShowResult();
    void EndCycle();
    // Runs `action` once the check cycle is over, after what was held before it.
    void Defer(std::function<void()> action);
    void PresentNow();
    // Tells the desktop about the new messages the check found.
    void AnnounceNewMail(const CQueryResult& result);
    void TrackMailMenu(const QPoint& screenPoint);
    [[nodiscard]] QPoint FramePosition() const;
    // A check cycle, the sheet or the menu is running: the program ends once they are over.
    [[nodiscard]] bool IsBusy() const;
    // Whether the program is ending, by "exit" or by a signal not yet served.
    [[nodiscard]] bool IsEnding();
    void EndForExit();
    void ExitIfPending();
    // Writes the settings; a failure goes to standard error.
    void SaveToStderr();
    // Tells once per run that the password could not be kept in the store, and why.
    void TellPasswordKept();

    CMailbox& m_mailbox;
    CViewServices m_services;
    QImage m_picture;
    CCountPopup m_countPopup;
    CNewMailAnnouncer m_announcer;
    QBasicTimer m_popupTimer;
    int m_bFirstDraw = 1;
    bool m_bCycleRunning = false;
    bool m_bInSweep = false;      // the sweep is drawing: only it draws the picture
    bool m_bCheckHeld = false;    // a check follows the running cycle
    qint32 m_nPrevious = 0;       // the count before the running cycle's check
    CQueryResult m_result;        // the running cycle's check's result
    std::optional<CArrivalSweep> m_sweep;
    QBasicTimer m_sweepTimer;
    std::vector<std::function<void()>> m_held; // what waits for the cycle's end
    bool m_bPresentOnly = false;  // a paint that only shows the picture as it stands
    bool m_bExitPending = false;
    bool m_bToldNoStore = false;
    bool m_bToldLocked = false;
    QCursor m_hCursors[5];
    int m_nShownCursor = -1;
    int m_nCursorScale = 1;  // the screen scale the cursors were made for
    qint32 m_nDragX = 0;
    qint32 m_nDragY = 0;
    bool m_bCapture = false;
    // The popup on show goes with the frame's moves (see OnFrameMoved).
    bool m_bPopupFollowsFrame = false;
    QPointer<CSettingSheet> m_pSheet;
    QPointer<QMenu> m_pMenu;
};
