// The notifier program: builds the envelope window and its view, and ends them cleanly.
#pragma once

#include "cli/CommandLine.h"

#include <QObject>

#include <memory>

class CMailbox;
class CMainFrame;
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

    // Creates the frame and the view, shows the envelope; false when the program must end.
    [[nodiscard]] bool InitInstance(const CCommandLine& commandLine);
    // Saves the settings and destroys the frame; the process's exit status.
    [[nodiscard]] int ExitInstance();
    // The program is to end (a signal, "exit", the session ending): see above.
    void RequestExit();
    // Qt ends the process with exit(1) when the connection to the X server breaks, as at the
    // end of a session whose display goes before its programs are told to end. From then on
    // until ExitInstance(), that exit saves the settings first and ends with status 0.
    void SaveIfTheDisplayGoes();
    [[nodiscard]] bool IsExitRequested() const { return m_bExitRequested; }
    [[nodiscard]] CMainFrame* MainFrame() const { return m_pFrame.get(); }

private:
    CLauncher& m_launcher;
    std::unique_ptr<CExitSignals> m_pExitSignals;
    std::unique_ptr<CSoundPlayer> m_pSound;
    std::unique_ptr<ISecretStore> m_pSecretStore;
    // The mailbox outlives its envelope.
    std::unique_ptr<CMailbox> m_pMailbox;
    std::unique_ptr<CMainFrame> m_pFrame;
    bool m_bExitRequested = false;
};

// Runs the notifier until it is told to exit; returns the process's exit status.
int RunNotifier(int& argc, char** argv, const CCommandLine& commandLine);
