// The notifier program: builds the envelope window and its view, and ends them cleanly.
#include "app/PelmoraApp.h"

#include "app/DisplayChoice.h"
#include "app/MainFrame.h"
#include "app/PelmoraView.h"
#include "app/QtTranslations.h"
#include "desktop/DesktopWindow.h"
#include "desktop/ExitSignals.h"
#include "desktop/Sound.h"
#include "settings/Settings.h"
#include "core/Translate.h"

#include <QApplication>
#include <QFile>
#include <QScreen>

#include <cstdio>

CPelmoraApp::CPelmoraApp() = default;

CPelmoraApp::~CPelmoraApp()
{
    m_pFrame.reset();
}

bool CPelmoraApp::InitInstance(const CCommandLine& commandLine)
{
    const std::string settingsPath = GetSettingsFilePath(commandLine.m_strConfigPath);
    QScreen* pScreen = QGuiApplication::primaryScreen();
    const QRect workArea = pScreen ? pScreen->availableGeometry() : QRect(0, 0, 1024, 768);

    m_pSound = std::make_unique<CSoundPlayer>();
    m_pFrame = std::make_unique<CMainFrame>(settingsPath, workArea, CMainFrame::ScreenWorkAreas());
    m_pFrame->OnCreate(settingsPath, DefaultViewServices(m_pFrame.get(), m_pSound.get(),
                                              commandLine.m_strConfigPath.empty()
                                                  ? QString()
                                                  : QFile::decodeName(settingsPath.c_str())));
    CPelmoraView* pView = m_pFrame->View();
    connect(pView, &CPelmoraView::ExitRequested, this, &CPelmoraApp::OnExit,
            Qt::QueuedConnection);
    m_pExitSignals = std::make_unique<CExitSignals>([pView] { pView->OnMailExit(); });

    pView->OnInitialUpdate();
    m_pFrame->winId();
    SetSkipTaskbar(m_pFrame->windowHandle());
    pView->CountPopup().winId();
    SetSkipTaskbar(pView->CountPopup().windowHandle());
    m_pFrame->show();
    SetSkipTaskbar(m_pFrame->windowHandle());
    return true;
}

void CPelmoraApp::OnExit()
{
    m_pExitSignals.reset();
    m_pFrame.reset();
    QCoreApplication::quit();
}

int RunNotifier(int& argc, char** argv, const CCommandLine& commandLine)
{
    // Pixel-exact drawing needs one device pixel per window pixel.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    const CDisplayChoice display = ChooseDisplay(QProcessEnvironment::systemEnvironment());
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
    // The envelope is a tool window, which does not keep the program alive by itself.
    QApplication::setQuitOnLastWindowClosed(false);
    CPelmoraApp app;
    if (!app.InitInstance(commandLine))
        return 1;
    return QApplication::exec();
}
