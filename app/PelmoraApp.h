// The notifier program: one envelope for each of the user's mailboxes in one process, the one
// notifier of its display, the status line on the bus, and the way out that saves them all.
#pragma once

#include "cli/CommandLine.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

class CMailbox;
class CMainFrame;
class CPelmoraView;
class CStatusPublisher;
class ISecretStore;
class CSoundPlayer;
class CExitSignals;
class CLauncher;

// Ending is two steps. RequestExit() only asks: it closes what the view has open and ends every
// running event loop, so each modal box, menu, sheet or chooser returns to its caller, which
// unwinds. ExitInstance() runs once the outermost loop has returned, when no code of ours is
// inside a loop any more: it saves the settings once and destroys the windows. Nothing is
// deleted while its own loop runs.
class CPelmoraApp : public QObject
{
    Q_OBJECT

public:
    // `launcher` starts the mail program; it outlives the app.
    explicit CPelmoraApp(CLauncher& launcher);
    ~CPelmoraApp() override;

    // Opens an envelope for each of the user's mailboxes (for the one settings file given with
    // --config, only that one) and shows them; false when the program must end.
    [[nodiscard]] bool InitInstance(const CCommandLine& commandLine);
    // Another `pelmora` of this display asked for `settingsPath` (absolute; empty: the user's
    // mailboxes): a mailbox already open is raised, never opened twice; any other is opened.
    void OnOpenRequested(const std::string& settingsPath);
    // Closes the envelope of `pView` and removes its mailbox (RemoveMailboxFiles); the last
    // envelope closed ends the program. Never called from inside the view's own handlers.
    void RemoveMailbox(CPelmoraView* pView);
    // Saves every mailbox's settings and destroys the windows; the process's exit status.
    [[nodiscard]] int ExitInstance();
    // The program is to end (a signal, "exit", the session ending): see above.
    void RequestExit();
    // Qt ends the process with exit(1) when the connection to the X server breaks, as at the
    // end of a session whose display goes before its programs are told to end. From then on
    // until ExitInstance(), that exit saves the settings first and ends with status 0.
    void SaveIfTheDisplayGoes();
    [[nodiscard]] bool IsExitRequested() const { return m_bExitRequested; }
    // Every envelope's view, in the order they were opened.
    [[nodiscard]] std::vector<CPelmoraView*> Views() const;

private:
    // One mailbox and the envelope that shows it; the mailbox outlives its envelope.
    struct CEnvelope
    {
        std::string m_strFile; // the settings file once symbolic links are resolved
        std::unique_ptr<CMailbox> m_pMailbox;
        std::unique_ptr<CMainFrame> m_pFrame;
    };
    // Opens the envelope of one mailbox; it is shown when `bShow`.
    void OpenMailbox(const std::string& settingsPath, const std::string& name, bool bShow);
    void ShowEnvelope(CEnvelope& envelope);
    // Moves a frame that would lie on another envelope to a free place beside them.
    void PlaceBesideOthers(CMainFrame& frame) const;
    void Publish(const CMailbox& mailbox);

    CLauncher& m_launcher;
    std::string m_strExplicitConfig; // --config, as given; empty: none
    std::unique_ptr<CExitSignals> m_pExitSignals;
    std::unique_ptr<CSoundPlayer> m_pSound;
    std::unique_ptr<ISecretStore> m_pSecretStore;
    std::unique_ptr<CStatusPublisher> m_pPublisher;
    QObject* m_pWatchParent = nullptr; // the machine's sleep and network, shared by all
    std::vector<CEnvelope> m_envelopes;
    bool m_bExitRequested = false;
    bool m_bInitialized = false;
};

// Runs the notifier until it is told to exit; returns the process's exit status.
int RunNotifier(int& argc, char** argv, const CCommandLine& commandLine);
