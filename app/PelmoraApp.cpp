// The notifier program: one envelope for each of the user's mailboxes in one process, the one
// notifier of its display, the status line on the bus, and the way out that saves them all.
#include "app/PelmoraApp.h"

#include "sheet/Choosers.h"
#include "app/DisplayChoice.h"
#include "app/MainFrame.h"
#include "app/PelmoraView.h"
#include "app/QtTranslations.h"
#include "app/SingleInstance.h"
#include "app/StatusPublisher.h"
#include "graphics/Envelope.h"
#include "desktop/DesktopQuiet.h"
#include "desktop/DesktopWindow.h"
#include "desktop/ExitSignals.h"
#include "desktop/Launch.h"
#include "desktop/NetworkWatch.h"
#include "desktop/SleepWatch.h"
#include "desktop/Sound.h"
#include "mailbox/Mailbox.h"
#include "mailbox/MailboxRemoval.h"
#include "settings/MailboxList.h"
#include "settings/Settings.h"
#include "core/SecretStore.h"
#include "core/Translate.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFile>
#include <QScreen>
#include <QSessionManager>
#include <QTimer>

#include <algorithm>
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
    for (CPelmoraView* pView : pApp->Views())
        pView->SaveAfterDisplayLoss();
    std::fflush(nullptr);
    std::_Exit(0);
}

EnvelopeState ShownState(const CMailbox& mailbox)
{
    const CCheckState& state = mailbox.State();
    if (state.m_crCurrent == mailbox.m_settings.m_crPet && state.m_nMessages != 0)
        return EnvelopeState::Pet;
    return state.m_nMessages != 0 ? EnvelopeState::Mail : EnvelopeState::Normal;
}

}  // namespace

CPelmoraApp::CPelmoraApp(CLauncher& launcher) : m_launcher(launcher)
{
}

CPelmoraApp::~CPelmoraApp()
{
    // Each envelope goes before its mailbox.
    for (CEnvelope& envelope : m_envelopes)
        envelope.m_pFrame.reset();
    m_envelopes.clear();
}

std::vector<CPelmoraView*> CPelmoraApp::Views() const
{
    std::vector<CPelmoraView*> views;
    for (const CEnvelope& envelope : m_envelopes)
        if (envelope.m_pFrame && envelope.m_pFrame->View())
            views.push_back(envelope.m_pFrame->View());
    return views;
}

bool CPelmoraApp::InitInstance(const CCommandLine& commandLine)
{
    // First of all, so that a signal while the keyring is asked for the password at start ends
    // the program the same way as any other.
    m_pExitSignals = std::make_unique<CExitSignals>([this] { RequestExit(); });
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { RequestExit(); });
    m_strExplicitConfig = commandLine.m_strConfigPath;

    m_pSound = std::make_unique<CSoundPlayer>();
    // No arrival sound while the desktop asks for quiet; the notification still goes out.
    m_pSound->FollowQuiet(new CDesktopQuiet(QDBusConnection::sessionBus(), m_pSound.get()));
    // The keyring may ask the user for its password meanwhile; the envelope keeps painting. A
    // signal to end gives up the wait (the prompt stays for the user): at start the program
    // then ends at once, and at exit the settings file is already written.
    m_pSecretStore = std::make_unique<CKeychainSecretStore>(
        kSecretStoreTimeoutMs, ServePaintingOnly, CExitSignals::Count);
    m_pPublisher = std::make_unique<CStatusPublisher>();
    QString publishError;
    if (!m_pPublisher->Register(QDBusConnection::sessionBus(), publishError))
        std::fprintf(stderr, "pelmora: %s\n", qPrintable(publishError));
    // The checks follow the machine waking up and the network coming back.
    m_pWatchParent = new QObject(this);

    if (!m_strExplicitConfig.empty()) {
        const std::string path = GetSettingsFilePath(m_strExplicitConfig);
        OpenMailbox(path, MailboxNameOf(path, GetSettingsFilePath()), false);
    } else {
        for (const CMailboxFile& mailbox : ListMailboxes(GetSettingsFilePath())) {
            OpenMailbox(mailbox.m_strPath, mailbox.m_strName, false);
            if (CExitSignals::Received())
                break;
        }
    }
    if (CExitSignals::Received()) {
        // Told to end while the settings were read: no event loop will run.
        m_bExitRequested = true;
        return true;
    }
    for (CEnvelope& envelope : m_envelopes)
        ShowEnvelope(envelope);
    m_bInitialized = true;
    return true;
}

void CPelmoraApp::OpenMailbox(const std::string& settingsPath, const std::string& name,
                              bool bShow)
{
    const std::string file = SameFileKey(settingsPath);
    for (CEnvelope& envelope : m_envelopes) {
        if (envelope.m_strFile == file) {
            envelope.m_pFrame->raise();
            return;
        }
    }
    QScreen* pScreen = QGuiApplication::primaryScreen();
    const QRect workArea = pScreen ? pScreen->availableGeometry() : QRect(0, 0, 1024, 768);
    CEnvelope envelope;
    envelope.m_strFile = file;
    envelope.m_pMailbox =
        std::make_unique<CMailbox>(settingsPath, name, QueryServer, *m_pSecretStore);
    envelope.m_pFrame =
        std::make_unique<CMainFrame>(settingsPath, workArea, CMainFrame::ScreenWorkAreas());
    // The autostart entry starts this program as it was started: with --config when given.
    CViewServices services =
        DefaultViewServices(envelope.m_pFrame.get(), m_pSound.get(), &m_launcher,
                            m_strExplicitConfig.empty()
                                ? QString()
                                : QFile::decodeName(GetSettingsFilePath(m_strExplicitConfig).c_str()));
    services.hasSeveralMailboxes = [this] { return m_envelopes.size() > 1; };
    envelope.m_pFrame->OnCreate(*envelope.m_pMailbox, std::move(services));
    PlaceBesideOthers(*envelope.m_pFrame);
    CPelmoraView* pView = envelope.m_pFrame->View();
    connect(pView, &CPelmoraView::ExitRequested, this, &CPelmoraApp::RequestExit);
    // From the event loop proper (a timer), once the view's command has returned.
    connect(pView, &CPelmoraView::OpenRequested, this, [this](const QString& path) {
        QTimer::singleShot(0, this, [this, path] {
            OnOpenRequested(QFile::encodeName(path).toStdString());
        });
    });
    connect(pView, &CPelmoraView::RemoveRequested, this, [this, pView] {
        QTimer::singleShot(0, this, [this, pView] { RemoveMailbox(pView); });
    });
    CMailbox* pMailbox = envelope.m_pMailbox.get();
    CCheckCycle* pCycle = &pMailbox->Cycle();
    auto* pSleep = new CSleepWatch(QDBusConnection::systemBus(), pMailbox);
    connect(pSleep, &CSleepWatch::Resumed, pCycle, &CCheckCycle::OnResumed);
    auto* pNetwork = new CNetworkWatch(QDBusConnection::systemBus(), pMailbox);
    pCycle->OnNetworkReachable(pNetwork->IsReachable());
    connect(pNetwork, &CNetworkWatch::ReachabilityChanged, pCycle,
            &CCheckCycle::OnNetworkReachable);
    connect(pMailbox, &CMailbox::StateChanged, this, [this, pMailbox] { Publish(*pMailbox); });
    Publish(*pMailbox);
    m_envelopes.push_back(std::move(envelope));
    if (bShow)
        ShowEnvelope(m_envelopes.back());
}

void CPelmoraApp::ShowEnvelope(CEnvelope& envelope)
{
    CMainFrame& frame = *envelope.m_pFrame;
    CPelmoraView* pView = frame.View();
    pView->OnInitialUpdate();
    frame.winId();
    SetSkipTaskbar(frame.windowHandle());
    pView->CountPopup().winId();
    SetSkipTaskbar(pView->CountPopup().windowHandle());
    frame.show();
    SetSkipTaskbar(frame.windowHandle());
}

void CPelmoraApp::PlaceBesideOthers(CMainFrame& frame) const
{
    const auto taken = [this](QPoint place) {
        for (const CEnvelope& envelope : m_envelopes)
            if ((envelope.m_pFrame->Position() - place).manhattanLength() < kFrameSize / 2)
                return true;
        return false;
    };
    QPoint place = frame.Position();
    if (!taken(place))
        return;
    // To the right of the others, then the next row down, on the screen the frame is on.
    QScreen* pScreen = QGuiApplication::screenAt(place + QPoint(kFrameSize / 2, kFrameSize / 2));
    if (!pScreen)
        pScreen = QGuiApplication::primaryScreen();
    const QRect area = pScreen ? pScreen->availableGeometry() : QRect(0, 0, 1024, 768);
    for (int nTries = 0; taken(place) && nTries < 1000; ++nTries) {
        place.rx() += kFrameSize;
        if (place.x() + kFrameSize > area.right() + 1) {
            place.setX(area.left());
            place.ry() += kFrameSize;
            if (place.y() + kFrameSize > area.bottom() + 1)
                place.setY(area.top());
        }
    }
    frame.MoveFrame(place);
}

void CPelmoraApp::Publish(const CMailbox& mailbox)
{
    if (!m_pPublisher)
        return;
    CMailboxStatus status;
    status.m_strName = mailbox.Name();
    status.m_nMessages = mailbox.State().m_nMessages;
    status.m_nNewMessages = mailbox.NewMessages();
    status.m_state = ShownState(mailbox);
    status.m_strCountText = mailbox.State().m_strCountText;
    m_pPublisher->SetMailbox(status);
}

void CPelmoraApp::OnOpenRequested(const std::string& settingsPath)
{
    if (m_bExitRequested)
        return;
    if (settingsPath.empty()) {
        // Nothing opens twice: the envelopes already open are raised.
        for (CEnvelope& envelope : m_envelopes)
            envelope.m_pFrame->raise();
        return;
    }
    OpenMailbox(settingsPath, MailboxNameOf(settingsPath, GetSettingsFilePath()),
                m_bInitialized);
}

void CPelmoraApp::RemoveMailbox(CPelmoraView* pView)
{
    if (m_bExitRequested)
        return;
    const auto found = std::find_if(m_envelopes.begin(), m_envelopes.end(),
                                    [pView](const CEnvelope& envelope) {
                                        return envelope.m_pFrame && envelope.m_pFrame->View() == pView;
                                    });
    if (found == m_envelopes.end())
        return;
    // A check, a box or the sheet of this view still runs further up the stack: later.
    if (pView->IsCycleRunning() || pView->OpenSheet() || QApplication::activeModalWidget()) {
        QTimer::singleShot(200, this, [this, pView] { RemoveMailbox(pView); });
        return;
    }
    const std::string path = found->m_pMailbox->SettingsPath();
    const std::string name = found->m_pMailbox->Name();
    // The envelope goes before its mailbox, and the mailbox before its files.
    found->m_pFrame.reset();
    found->m_pMailbox.reset();
    m_envelopes.erase(found);
    if (m_pPublisher)
        m_pPublisher->RemoveMailbox(name);
    const CMailboxFileChange moved = RemoveMailboxFiles(path, *m_pSecretStore);
    if (!moved.m_bDone)
        std::fprintf(stderr, "%s\n",
                     FormatText(Tr("pelmora: the settings file %s could not be set aside: %s"),
                                {path, moved.m_strError})
                         .c_str());
    if (m_envelopes.empty())
        RequestExit();
}

void CPelmoraApp::RequestExit()
{
    if (!m_bExitRequested) {
        m_bExitRequested = true;
        // Closes each view's boxes, menu and sheet and keeps it from starting anything new. A
        // view may not be there yet: a signal can come while a password is read at start,
        // from the keyring's wait.
        for (CPelmoraView* pView : Views())
            pView->OnMailExit();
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
    for (CPelmoraView* pView : Views())
        pView->SaveForExit();
    for (CEnvelope& envelope : m_envelopes)
        envelope.m_pFrame.reset();
    m_envelopes.clear();
    m_pPublisher.reset();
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
    // One notifier per display: a later `pelmora` hands its request to this one and ends.
    CSingleInstance instance;
    const CInstanceClaim claim = instance.Claim(
        CSingleInstance::DisplayKey(QProcessEnvironment::systemEnvironment()),
        commandLine.m_strConfigPath);
    if (claim.m_role == InstanceRole::HandedOver)
        return 0;
    if (claim.m_role == InstanceRole::Failed) {
        std::fprintf(stderr, "%s\n", qPrintable(claim.m_strFailure));
        return 1;
    }
    CPelmoraApp app(launcher);
    QObject::connect(&instance, &CSingleInstance::OpenRequested, &app, [&app](const QByteArray& path) {
        // From the event loop proper (a timer): never inside a wait that serves painting only.
        QTimer::singleShot(0, &app, [&app, path] { app.OnOpenRequested(path.toStdString()); });
    });
    if (!app.InitInstance(commandLine))
        return 1;
    app.SaveIfTheDisplayGoes();
    if (!app.IsExitRequested())
        (void)QApplication::exec();
    return app.ExitInstance();
}
