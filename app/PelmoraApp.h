// The notifier program: builds the envelope window and its view, and ends them cleanly.
#pragma once

#include "app/CommandLine.h"

#include <QObject>

#include <memory>

class CMainFrame;
class CSoundPlayer;
class CExitSignals;

class CPelmoraApp : public QObject
{
    Q_OBJECT

public:
    CPelmoraApp();
    ~CPelmoraApp() override;

    // Creates the frame and the view, shows the envelope; false when the program must end.
    [[nodiscard]] bool InitInstance(const CCommandLine& commandLine);
    [[nodiscard]] CMainFrame* MainFrame() const { return m_pFrame.get(); }

private:
    // Destroys the frame (the view saves the settings) and ends the event loop.
    void OnExit();

    std::unique_ptr<CSoundPlayer> m_pSound;
    std::unique_ptr<CMainFrame> m_pFrame;
    std::unique_ptr<CExitSignals> m_pExitSignals;
};

// Runs the notifier until it is told to exit; returns the process's exit status.
int RunNotifier(int& argc, char** argv, const CCommandLine& commandLine);
