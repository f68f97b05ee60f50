// The notifier program: builds the envelope window and its view, and ends them cleanly.
#include "app/PelmoraApp.h"

#include "app/Choosers.h"
#include "app/DisplayChoice.h"
#include "app/MainFrame.h"
#include "app/PelmoraView.h"
#include "app/QtTranslations.h"
#include "desktop/DesktopQuiet.h"
#include "desktop/DesktopWindow.h"
#include "desktop/ExitSignals.h"
#include "desktop/Launch.h"
#include "desktop/NetworkWatch.h"
#include "desktop/SleepWatch.h"
#include "desktop/Sound.h"
#include "mailbox/Mailbox.h"
#include "settings/MailboxList.h"
#include "settings/Settings.h"
#include "core/SecretStore.h"
#include "core/Translate.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFile>
#include <QScreen>
#include <QSessionManager>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// How long the keyring may take to answer (it may be asking the user for its password).
constexpr int kSecretStoreTimeoutMs = 60000;

// The notifier whose settings an exit() from within Qt must save.
CPelmoraApp* g_pSaveAtExit = nullptr;

// Runs inside exit(), called from Qt's event processing with our stack still in place: the
// settings are saved without serving any event (Qt would exit again), and the process ends
// there, never returning into the code that was running.
void SaveAtUnexpectedExit()
{
    CPelmoraApp* pApp = std::exchange(g_pSaveAtExit, nullptr);
    if (!pApp)
        return;
    StopServingEvents();
    if (pApp->MainFrame() && pApp->MainFrame()->View())
        pApp->MainFrame()->View()->SaveAfterDisplayLoss();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace

CPelmoraApp::CPelmoraApp(CLauncher& launcher) : m_launcher(launcher)
{
}

CPelmoraApp::~CPelmoraApp()
{
    m_pFrame.reset();
    m_pMailbox.reset();
}

bool CPelmoraApp::InitInstance(const CCommandLine& commandLine)
{
    // First of all, so that a signal while the keyring is asked for the password at start ends
    // the program the same way as any other.
    m_pExitSignals = std::make_unique<CExitSignals>([this] { RequestExit(); });
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { RequestExit(); });

    const std::string settingsPath = GetSettingsFilePath(commandLine.m_strConfigPath);
    QScreen* pScreen = QGuiApplication::primaryScreen();
    const QRect workArea = pScreen ? pScreen->availableGeometry() : QRect(0, 0, 1024, 768);

    m_pSound = std::make_unique<CSoundPlayer>();
    // No arrival sound while the desktop asks for quiet; the notification still goes out.
    m_pSound->FollowQuiet(new CDesktopQuiet(QDBusConnection::sessionBus(), m_pSound.get()));
    // The keyring may ask the user for its password meanwhile; the envelope keeps painting. A
    // signal to end gives up the wait (the prompt stays for the user): at start the program
    // then ends at once, and at exit the settings file is already written.
    m_pSecretStore = std::make_unique<CKeychainSecretStore>(
        kSecretStoreTimeoutMs, ServePaintingOnly, CExitSignals::Count);
    m_pMailbox = std::make_unique<CMailbox>(settingsPath, std::string(kDefaultMailboxName),
                                            QueryServer, *m_pSecretStore);
    m_pFrame = std::make_unique<CMainFrame>(settingsPath, workArea, CMainFrame::ScreenWorkAreas());
    m_pFrame->OnCreate(*m_pMailbox,
                       DefaultViewServices(m_pFrame.get(), m_pSound.get(), &m_launcher,
                                           commandLine.m_strConfigPath.empty()
                                               ? QString()
                                               : QFile::decodeName(settingsPath.c_str())));
    CPelmoraView* pView = m_pFrame->View();
    connect(pView, &CPelmoraView::ExitRequested, this, &CPelmoraApp::RequestExit);
    // The checks follow the machine waking up and the network coming back.
    CCheckCycle* pCycle = &pView->Cycle();
    auto* pSleep = new CSleepWatch(QDBusConnection::systemBus(), pView);
    connect(pSleep, &CSleepWatch::Resumed, pCycle, &CCheckCycle::OnResumed);
    auto* pNetwork = new CNetworkWatch(QDBusConnection::systemBus(), pView);
    pCycle->OnNetworkReachable(pNetwork->IsReachable());
    connect(pNetwork, &CNetworkWatch::ReachabilityChanged, pCycle,
            &CCheckCycle::OnNetworkReachable);
    if (CExitSignals::Received()) {
        // Told to end while the settings were read: no event loop will run.
        m_bExitRequested = true;
        return true;
    }

    pView->OnInitialUpdate();
    m_pFrame->winId();
    SetSkipTaskbar(m_pFrame->windowHandle());
    pView->CountPopup().winId();
    SetSkipTaskbar(pView->CountPopup().windowHandle());
    m_pFrame->show();
    SetSkipTaskbar(m_pFrame->windowHandle());
    return true;
}

void CPelmoraApp::RequestExit()
{
    if (!m_bExitRequested) {
        m_bExitRequested = true;
        // Closes the view's boxes, menu and sheet and keeps it from starting anything new. The
        // view may not be there yet: a signal can come while it reads the password at start,
        // from the keyring's wait.
        if (m_pFrame && m_pFrame->View())
            m_pFrame->View()->OnMailExit();
    }
    // Every running loop returns, the outermost last; loops started from now on return at once.
    QCoreApplication::exit(0);
}

void CPelmoraApp::SaveIfTheDisplayGoes()
{
    static const bool bRegistered = std::atexit(SaveAtUnexpectedExit) == 0;
    if (bRegistered)
        g_pSaveAtExit = this;
}

int CPelmoraApp::ExitInstance()
{
    g_pSaveAtExit = nullptr;
    // Nothing of ours waits for events any more: the windows are about to go, and a display
    // that went away meanwhile must not end the process before the settings are written.
    StopServingEvents();
    if (m_pFrame) {
        m_pFrame->View()->SaveForExit();
        m_pFrame.reset();
    }
    m_pMailbox.reset();
    m_pSecretStore.reset();
    m_pSound.reset();
    // Last: a second signal during the save must not end the process half way.
    m_pExitSignals.reset();
    return 0;
}

int RunNotifier(int& argc, char** argv, const CCommandLine& commandLine)
{
    // Before the notifier sets anything for itself or lowers its priority.
    CLauncher launcher(QProcessEnvironment::systemEnvironment());
    // Qt scales the windows as the desktop asks, by a whole factor only: each of the
    // envelope's pixels then becomes a crisp square of device pixels.
    for (const auto& [name, value] : WholeScaleSettings(QProcessEnvironment::systemEnvironment()))
        qputenv(name.constData(), value);
    const CDisplayChoice display =
        ChooseDisplay(QProcessEnvironment::systemEnvironment(), RealDisplayProbes());
    if (!display.m_strFailure.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(display.m_strFailure));
        return 1;
    }
    if (!display.m_strQpaPlatform.isEmpty())
        qputenv("QT_QPA_PLATFORM", display.m_strQpaPlatform);
    if (!display.m_strWarning.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(display.m_strWarning));
    // Qt would abort without a display, telling the user to reinstall: say what is missing.
    if (display.m_bNeedsX && (qEnvironmentVariableIsEmpty("DISPLAY") || !CanOpenXDisplay())) {
        std::fprintf(stderr, "%s\n",
                     Tr("pelmora: the envelope needs a desktop session, and no display could be "
                        "opened; 'pelmora --check' works without one."));
        return 1;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelmora"));
    InstallQtTranslations(application);
    KeepQtSharedSettingsAside();
    // The envelope is a tool window, which does not keep the program alive by itself.
    QApplication::setQuitOnLastWindowClosed(false);
    CPelmoraApp app(launcher);
    if (!app.InitInstance(commandLine))
        return 1;
    app.SaveIfTheDisplayGoes();
    if (!app.IsExitRequested())
        (void)QApplication::exec();
    return app.ExitInstance();
}
