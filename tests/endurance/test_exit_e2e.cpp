// Ending the notifier as users do, at any moment: the real binary on the test display, told to
// end by a signal (logout, Ctrl+C, a closed terminal) or by its own "exit" while a message box,
// the menu, the settings sheet, a chooser, the sweep, a check or the keyring's unlock prompt is
// running, with and without a secret store; and the display going away under it. Every way
// must end with status 0, the settings written exactly once, and Qt's settings file, which
// every Qt program of the user shares, left as it was.
#include "core/SecretStore.h"
#include "tests/endurance/FaultRows.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestKeyring.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>

#include <sys/inotify.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

const QPoint kFrame(200, 150);
const QPoint kOnTheEnvelope = kFrame + QPoint(30, 12);
// Places inside the settings sheet (from its top-left corner): the normal colour's "setting..."
// button on the Style page, the Other page's tab and its mail program's "file..." button.
const QPoint kNormalColorButton(215, 61);
const QPoint kOtherTab(144, 23);
const QPoint kProgramFileButton(363, 53);

struct CWindow
{
    QString m_strId;
    QString m_strName;
    QRect m_rect;
};

QByteArray Run(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return QByteArray();
    return process.readAllStandardOutput();
}

bool Xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

// The shown windows of a process on the display `environment` names: name and place.
QList<CWindow> Windows(qint64 pid,
                       const QProcessEnvironment& environment =
                           QProcessEnvironment::systemEnvironment())
{
    QList<CWindow> windows;
    const QByteArray ids = Run(QStringLiteral("xdotool"),
                               {"search", "--onlyvisible", "--pid", QString::number(pid)},
                               environment);
    for (const QByteArray& id : ids.split('\n')) {
        if (id.trimmed().isEmpty())
            continue;
        CWindow window;
        window.m_strId = QString::fromLatin1(id.trimmed());
        window.m_strName =
            QString::fromUtf8(
                Run(QStringLiteral("xdotool"), {"getwindowname", window.m_strId}, environment))
                .trimmed();
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        const QByteArray info =
            Run(QStringLiteral("xwininfo"), {"-id", window.m_strId}, environment);
        for (const QByteArray& line : info.split('\n')) {
            const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
            if (line.contains("Absolute upper-left X"))
                x = value.toInt();
            else if (line.contains("Absolute upper-left Y"))
                y = value.toInt();
            else if (line.trimmed().startsWith("Width:"))
                width = value.toInt();
            else if (line.trimmed().startsWith("Height:"))
                height = value.toInt();
        }
        window.m_rect = QRect(x, y, width, height);
        windows.append(window);
    }
    return windows;
}

// The first shown window of the process that `match` accepts.
std::optional<CWindow> WaitForWindow(qint64 pid, const std::function<bool(const CWindow&)>& match,
                                     int timeoutMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        for (const CWindow& window : Windows(pid))
            if (match(window))
                return window;
        QTest::qWait(100);
    }
    return std::nullopt;
}

bool WaitUntilGone(qint64 pid, const QString& name, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const QList<CWindow> windows = Windows(pid);
        if (std::none_of(windows.begin(), windows.end(),
                         [&](const CWindow& window) { return window.m_strName == name; }))
            return true;
        QTest::qWait(100);
    }
    return false;
}

bool IsCountPopup(const CWindow& window)
{
    return window.m_rect.size() == QSize(70, 17);
}

// A message box: a window named like the envelope, of neither the envelope's nor the popup's size.
bool IsMessageBox(const CWindow& window)
{
    return window.m_strName == QLatin1String("Pelmora") && window.m_rect.width() > 100 &&
           window.m_rect.height() < 200;
}

bool ClickIn(const CWindow& window, QPoint at, const char* button = "1")
{
    const QPoint point = window.m_rect.topLeft() + at;
    return Xdotool({"mousemove", QString::number(point.x()), QString::number(point.y())}) &&
           Xdotool({"click", QString::fromLatin1(button)});
}

// Counts what is written in a folder: files closed after writing and files renamed into it.
class CWriteCounter
{
public:
    explicit CWriteCounter(const QString& folder)
        : m_nDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_nDescriptor >= 0)
            (void)::inotify_add_watch(m_nDescriptor, qPrintable(folder),
                                      IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    ~CWriteCounter()
    {
        if (m_nDescriptor >= 0)
            ::close(m_nDescriptor);
    }
    CWriteCounter(const CWriteCounter&) = delete;
    CWriteCounter& operator=(const CWriteCounter&) = delete;

    // How often `name` was written (in place or by a rename onto it) since the last call.
    [[nodiscard]] int WritesOf(const QByteArray& name)
    {
        int writes = 0;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t size = ::read(m_nDescriptor, buffer, sizeof buffer);
            if (size <= 0)
                return writes;
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && QByteArray(event->name) == name)
                    ++writes;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_nDescriptor;
};

// Starts the real notifier on `settings`, with a folder of its own in `dir` for Qt's settings.
bool StartNotifier(QProcess& notifier, const QString& settings,
                   QProcessEnvironment environment, const QTemporaryDir& dir)
{
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    notifier.setProcessEnvironment(environment);
    notifier.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    notifier.start(QStringLiteral(PELMORA_BINARY), {"--config", settings});
    return notifier.waitForStarted();
}

} // namespace

class TestExitEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void EndsCleanlyAtAnyMoment_data();
    void EndsCleanlyAtAnyMoment();
    void SavesWhenTheDisplayGoes_data();
    void SavesWhenTheDisplayGoes();
    void cleanup();

private:
    // Brings the running notifier to `moment`; false (with a message) when it did not get there.
    bool ReachMoment(QProcess& notifier, const QString& moment, bool bStore, CScriptedPeer* pPeer,
                     QString& error);

    CDovecotServer m_server;
    // A keyring of the test's own, locked, and the default keyring it stands in for.
    QDBusObjectPath m_lockedKeyring;
    QDBusObjectPath m_formerDefault;
};

void TestExitEndToEnd::initTestCase()
{
    if (!qEnvironmentVariableIsSet("PELMORA_TEST_DESKTOP"))
        QSKIP("needs the desktop of tests/with-desktop");
    TestKeyring::RegisterTypes();
    QVERIFY(TestKeyring::ShowPromptsOnTestDisplay());
    QString error;
    QVERIFY2(m_server.Start(error), qPrintable(error));
    QVERIFY(m_server.AddUser("alice", "secret"));
    QVERIFY(m_server.AddMessage("alice", ReadFile(DataPath("pop3/plain.eml"))));
}

void TestExitEndToEnd::cleanupTestCase()
{
    m_server.Stop();
}

void TestExitEndToEnd::cleanup()
{
    // A prompt given up stays for the user, who dismisses it.
    if (TestKeyring::WaitForPrompt(0) &&
        Xdotool({"search", "--onlyvisible", "--class", "gcr-prompter", "windowactivate", "--sync"}))
        (void)Xdotool({"key", "Escape"});
    (void)TestKeyring::WaitForPrompt(5000, true);
    if (!m_formerDefault.path().isEmpty())
        (void)TestKeyring::SetDefaultKeyring(m_formerDefault);
    if (!m_lockedKeyring.path().isEmpty())
        (void)TestKeyring::Delete(m_lockedKeyring);
    m_formerDefault = QDBusObjectPath();
    m_lockedKeyring = QDBusObjectPath();
}

void TestExitEndToEnd::EndsCleanlyAtAnyMoment_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<bool>("bStore");
    QTest::addColumn<int>("nSignal"); // 0: the menu's "exit"

    QTest::newRow("idle, SIGTERM") << "idle" << true << int(SIGTERM);
    QTest::newRow("idle, SIGINT") << "idle" << true << int(SIGINT);
    QTest::newRow("idle, SIGHUP") << "idle" << true << int(SIGHUP);
    QTest::newRow("idle, exit") << "idle" << true << 0;
    QTest::newRow("no store, notice open, SIGTERM") << "notice" << false << int(SIGTERM);
    QTest::newRow("no store, notice open, SIGHUP") << "notice" << false << int(SIGHUP);
    QTest::newRow("no store, sweep, SIGTERM") << "sweep" << false << int(SIGTERM);
    QTest::newRow("sweep, SIGTERM") << "sweep" << true << int(SIGTERM);
    QTest::newRow("failed check's box, SIGTERM") << "failed check" << true << int(SIGTERM);
    QTest::newRow("no store, failed check's box, SIGINT") << "failed check" << false << int(SIGINT);
    QTest::newRow("check, SIGTERM") << "check" << true << int(SIGTERM);
    QTest::newRow("no store, check, SIGTERM") << "check" << false << int(SIGTERM);
    QTest::newRow("menu, SIGTERM") << "menu" << true << int(SIGTERM);
    QTest::newRow("sheet, SIGTERM") << "sheet" << true << int(SIGTERM);
    QTest::newRow("no store, sheet, SIGHUP") << "sheet" << false << int(SIGHUP);
    QTest::newRow("colour chooser, SIGTERM") << "colour chooser" << true << int(SIGTERM);
    QTest::newRow("colour chooser OK, then exit") << "colour chooser OK" << true << 0;
    QTest::newRow("colour chooser Cancel, then SIGTERM")
        << "colour chooser Cancel" << true << int(SIGTERM);
    QTest::newRow("file chooser, SIGTERM") << "file chooser" << true << int(SIGTERM);
    // The password sits in a locked keyring: reading it at start brings up the unlock prompt.
    QTest::newRow("keyring prompt at start, SIGTERM")
        << "keyring prompt at start" << true << int(SIGTERM);
    QTest::newRow("keyring prompt at start, SIGHUP")
        << "keyring prompt at start" << true << int(SIGHUP);
    // The same with a password written into the file by hand, which the exit would store, and
    // the default keyring the locked one: the ending program does not ask the keyring again.
    QTest::newRow("keyring prompt at start, password in the file, SIGTERM")
        << "keyring prompt at start, password in the file" << true << int(SIGTERM);
    // The default keyring is locked: storing the hand-written password at exit prompts, and
    // the session, ending, sends SIGTERM.
    QTest::newRow("keyring prompt at exit, SIGTERM")
        << "keyring prompt at exit" << true << int(SIGTERM);
}

bool TestExitEndToEnd::ReachMoment(QProcess& notifier, const QString& moment, bool bStore,
                                   CScriptedPeer* pPeer, QString& error)
{
    const qint64 pid = notifier.processId();
    if (moment == QLatin1String("sweep")) {
        // The sweep starts as soon as the check has ended.
        if (!pPeer->Finish(60000)) {
            error = QStringLiteral("the check did not end: ") + pPeer->Problems().join('\n');
            return false;
        }
        return true;
    }
    if (moment == QLatin1String("check")) {
        // Logged in and waiting for STAT's answer, which never comes.
        const qsizetype loggedIn = QByteArray("USER fault\r\nPASS secret\r\nSTAT\r\n").size();
        QElapsedTimer clock;
        clock.start();
        while (pPeer->ReceivedSoFar() < loggedIn && clock.elapsed() < 60000)
            QTest::qWait(50);
        if (pPeer->ReceivedSoFar() < loggedIn)
            error = QStringLiteral("the check never asked for STAT");
        return error.isEmpty();
    }
    if (moment.startsWith(QLatin1String("keyring prompt at start"))) {
        if (!TestKeyring::WaitForPrompt(60000))
            error = QStringLiteral("the keyring's prompt did not come");
        return error.isEmpty();
    }
    if (moment == QLatin1String("notice") || moment == QLatin1String("failed check")) {
        if (!WaitForWindow(pid, IsMessageBox))
            error = QStringLiteral("no message box came");
        return error.isEmpty();
    }
    // Every other moment starts once the first check has shown its count and hidden it again.
    if (!WaitForWindow(pid, IsCountPopup) ||
        !WaitForWindow(pid, [pid](const CWindow&) {
            const QList<CWindow> windows = Windows(pid);
            return std::none_of(windows.begin(), windows.end(), IsCountPopup);
        })) {
        error = QStringLiteral("the first check never showed its count");
        return false;
    }
    if (!bStore) {
        // Told once that there is no secret store: OK.
        if (!WaitForWindow(pid, IsMessageBox)) {
            error = QStringLiteral("no word that there is no secret store");
            return false;
        }
        (void)Xdotool({"key", "Return"});
        if (!WaitForWindow(pid, [pid](const CWindow&) {
                const QList<CWindow> windows = Windows(pid);
                return std::none_of(windows.begin(), windows.end(), IsMessageBox);
            })) {
            error = QStringLiteral("the notice did not close");
            return false;
        }
    }
    if (moment == QLatin1String("idle") || moment == QLatin1String("keyring prompt at exit"))
        return true;
    if (!Xdotool({"mousemove", QString::number(kOnTheEnvelope.x()),
                  QString::number(kOnTheEnvelope.y())}) ||
        !Xdotool({"click", "3"}) || !WaitForWindow(pid, [](const CWindow& window) {
            return window.m_rect.topLeft() == kOnTheEnvelope;
        })) {
        error = QStringLiteral("the menu did not open");
        return false;
    }
    if (moment == QLatin1String("menu"))
        return true;
    // "setting...", the menu's second item.
    (void)Xdotool({"key", "Down", "Down", "Return"});
    const std::optional<CWindow> sheet = WaitForWindow(
        pid, [](const CWindow& window) { return window.m_strName == QLatin1String("Setting"); });
    if (!sheet) {
        error = QStringLiteral("the settings sheet did not open");
        return false;
    }
    if (moment == QLatin1String("sheet"))
        return true;
    if (moment == QLatin1String("file chooser")) {
        (void)ClickIn(*sheet, kOtherTab);
        QTest::qWait(500);
        (void)ClickIn(*sheet, kProgramFileButton);
        if (!WaitForWindow(pid, [](const CWindow& window) {
                return window.m_strName != QLatin1String("Setting") &&
                       window.m_strName != QLatin1String("Pelmora");
            }))
            error = QStringLiteral("the file chooser did not open");
        return error.isEmpty();
    }
    (void)ClickIn(*sheet, kNormalColorButton);
    const QString chooser = QStringLiteral("Select Color");
    if (!WaitForWindow(pid, [&](const CWindow& window) { return window.m_strName == chooser; })) {
        error = QStringLiteral("the colour chooser did not open");
        return false;
    }
    if (moment == QLatin1String("colour chooser"))
        return true;
    if (moment == QLatin1String("colour chooser OK")) {
        // The current colour becomes one of the custom colours, then OK.
        (void)Xdotool({"key", "alt+a"});
        QTest::qWait(300);
        (void)Xdotool({"key", "Return"});
    } else {
        (void)Xdotool({"key", "Escape"});
    }
    if (!WaitUntilGone(pid, chooser)) {
        error = QStringLiteral("the colour chooser did not close");
        return false;
    }
    // Back on the sheet; it closes with Cancel (Escape), leaving the envelope idle.
    (void)Xdotool({"key", "Escape"});
    if (!WaitUntilGone(pid, QStringLiteral("Setting")))
        error = QStringLiteral("the settings sheet did not close");
    return error.isEmpty();
}

void TestExitEndToEnd::EndsCleanlyAtAnyMoment()
{
    QFETCH(QString, moment);
    QFETCH(bool, bStore);
    QFETCH(int, nSignal);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString settings = dir.filePath(QStringLiteral("Pelmora.ini"));
    const std::string account = Std(QFileInfo(settings).absoluteFilePath());
    const bool bPromptAtStart = moment.startsWith(QLatin1String("keyring prompt at start"));
    const bool bPromptAtExit = moment == QLatin1String("keyring prompt at exit");
    // The password written into the file by hand, as the user may at any time.
    const bool bHandWritten = moment != QLatin1String("keyring prompt at start");
    if (bPromptAtStart || bPromptAtExit) {
        m_lockedKeyring = TestKeyring::CreateKeyring();
        if (m_lockedKeyring.path().isEmpty())
            QSKIP("needs gnome-keyring");
    }
    if (bPromptAtStart)
        QVERIFY(TestKeyring::CreateQtKeychainItem(m_lockedKeyring.path(), account, "secret"));
    if (bPromptAtExit || (bPromptAtStart && bHandWritten)) {
        m_formerDefault = TestKeyring::DefaultKeyring();
        QVERIFY(TestKeyring::SetDefaultKeyring(m_lockedKeyring));
    }
    if (bPromptAtStart || bPromptAtExit)
        QVERIFY(TestKeyring::Lock(m_lockedKeyring));
    const QString sharedQtSettings = dir.filePath(QStringLiteral("config/QtProject.conf"));
    const QByteArray sharedBefore = ReadFile(DataPath(QStringLiteral("app/QtProject.conf")));
    QVERIFY(WriteFile(sharedQtSettings, sharedBefore));

    // A scripted server only where Dovecot would not do it: a check that never ends, and one
    // that ends at a moment the test knows.
    std::unique_ptr<CScriptedPeer> pPeer;
    QByteArray user = "alice";
    QByteArray password = moment == QLatin1String("failed check") ? "wrong" : "secret";
    quint16 port = m_server.Port();
    if (moment == QLatin1String("check") || moment == QLatin1String("sweep")) {
        pPeer = std::make_unique<CScriptedPeer>();
        pPeer->SetStepTimeout(90000);
        if (moment == QLatin1String("check")) {
            LogIn(*pPeer);
            pPeer->ExpectLine("STAT").StaySilent();
        } else {
            LogInAndStat(*pPeer, "+OK 1 30");
            pPeer->ExpectLine("QUIT").SendLine("+OK");
        }
        QVERIFY(pPeer->Start());
        port = pPeer->Port();
        user = "fault";
        password = "secret";
    }
    QVERIFY(WriteFile(settings, "; written by hand\n[POSITION]\nX=200\nY=150\n[POP3]\n"
                                "pop3 server=127.0.0.1\nport number=" +
                                    QByteArray::number(port) + "\nuser name=" + user +
                                    (bHandWritten ? "\npassword=" + password : "") +
                                    "\nupdate=999\n"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!bStore)
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
    CWriteCounter writes(dir.path());
    QProcess notifier;
    QVERIFY(StartNotifier(notifier, settings, environment, dir));

    QString error;
    const bool bReached = ReachMoment(notifier, moment, bStore, pPeer.get(), error);
    if (!bReached) {
        notifier.kill();
        notifier.waitForFinished();
        QFAIL(qPrintable(error));
    }
    QCOMPARE(writes.WritesOf("Pelmora.ini"), 0);

    QElapsedTimer clock;
    clock.start();
    if (nSignal == 0 || bPromptAtExit) {
        // The menu's last item, "exit".
        QVERIFY(Xdotool({"mousemove", QString::number(kOnTheEnvelope.x()),
                         QString::number(kOnTheEnvelope.y())}));
        QVERIFY(Xdotool({"click", "3"}));
        QVERIFY(WaitForWindow(notifier.processId(), [](const CWindow& window) {
            return window.m_rect.topLeft() == kOnTheEnvelope;
        }));
        QVERIFY(Xdotool({"key", "Up", "Return"}));
    }
    if (bPromptAtExit)
        QVERIFY2(TestKeyring::WaitForPrompt(30000), "storing the password did not prompt");
    if (nSignal != 0)
        QCOMPARE(::kill(pid_t(notifier.processId()), nSignal), 0);
    // A check that went on to its idle time-out (60 s) would end the program long after this.
    const bool bEnded = notifier.waitForFinished(30000);
    const qint64 endedMs = clock.elapsed();
    if (!bEnded) {
        notifier.kill();
        notifier.waitForFinished();
    }
    const QByteArray errors = notifier.readAllStandardError();
    qInfo("| %s | exit %d (%s), %lld ms |", QTest::currentDataTag(), notifier.exitCode(),
          notifier.exitStatus() == QProcess::NormalExit ? "normal" : "crashed", endedMs);
    QVERIFY2(bEnded, "still running 30 s after it was told to end");
    QVERIFY2(notifier.exitStatus() == QProcess::NormalExit, errors.constData());
    QCOMPARE(notifier.exitCode(), 0);

    const QByteArray saved = ReadFile(settings);
    QVERIFY2(saved.startsWith("; written by hand\n[POSITION]\nX=200\nY=150\n[POP3]\n"),
             saved.constData());
    for (const char* key : {"update=999\n", "normal color R=220\n", "sound file=\n"})
        QVERIFY2(saved.contains(key), saved.constData());
    // Saved once; with a store the file is written before the store is asked, and once more
    // without the hand-written password key when the store holds it.
    const QList<QDBusObjectPath> items =
        TestKeyring::ItemsWith(TestKeyring::QtKeychainAttributes(account));
    if (bPromptAtStart) {
        // The stored password was never read: the file is written once, and the keyring keeps
        // its item as it was. A hand-written password stays in the file, for the next run to
        // move into the store.
        QCOMPARE(writes.WritesOf("Pelmora.ini"), 1);
        QCOMPARE(saved.contains("password=" + password + "\n"), bHandWritten);
        QCOMPARE(items.size(), 1);
    } else if (bPromptAtExit) {
        // The keyring stayed locked: the password stays in the file, nothing is lost.
        QCOMPARE(writes.WritesOf("Pelmora.ini"), 1);
        QVERIFY2(saved.contains("password=" + password + "\n"), saved.constData());
        QVERIFY(items.isEmpty());
    } else if (bStore) {
        QCOMPARE(writes.WritesOf("Pelmora.ini"), 2);
        QVERIFY2(!saved.contains("password"), saved.constData());
        CKeychainSecretStore store;
        QCOMPARE(store.Read(account).m_secret, Std(password));
    } else {
        // Without a store the hand-written password stays where the user put it.
        QVERIFY2(saved.contains("password=" + password + "\n"), saved.constData());
    }
    QCOMPARE(ReadFile(sharedQtSettings), sharedBefore);
    if (pPeer)
        (void)pPeer->Finish(10000);
}

void TestExitEndToEnd::SavesWhenTheDisplayGoes_data()
{
    QTest::addColumn<QString>("moment");
    QTest::newRow("idle") << "idle";
    QTest::newRow("failed check's box open") << "failed check";
    QTest::newRow("check under way") << "check";
}

// A session whose display goes before its programs are told to end (a window manager started
// with startx, left without a session manager): Qt ends the process when the connection to
// the X server breaks, from wherever it is. The settings are saved all the same, and the
// status is 0. The notifier runs on a display of its own, which the test ends.
void TestExitEndToEnd::SavesWhenTheDisplayGoes()
{
    QFETCH(QString, moment);
    CPrivateDisplay display;
    QString error;
    QVERIFY2(display.Start(error, {"-screen", "0", "1024x768x24"}), qPrintable(error));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString settings = dir.filePath(QStringLiteral("Pelmora.ini"));
    CScriptedPeer peer;
    quint16 port = m_server.Port();
    QByteArray user = "alice";
    const QByteArray password = moment == QLatin1String("failed check") ? "wrong" : "secret";
    if (moment == QLatin1String("check")) {
        peer.SetStepTimeout(90000);
        LogIn(peer);
        peer.ExpectLine("STAT").StaySilent();
        QVERIFY(peer.Start());
        port = peer.Port();
        user = "fault";
    }
    QVERIFY(WriteFile(settings, "[POSITION]\nX=200\nY=150\n[POP3]\npop3 server=127.0.0.1\n"
                                "port number=" + QByteArray::number(port) + "\nuser name=" +
                                    user + "\npassword=" + password + "\nupdate=999\n"));
    CWriteCounter writes(dir.path());
    QProcess notifier;
    QVERIFY(StartNotifier(notifier, settings, display.Environment(), dir));
    const qint64 pid = notifier.processId();
    // Whether a shown window of the notifier on that display is what `match` looks for.
    const auto shown = [&](const std::function<bool(const CWindow&)>& match) {
        const QList<CWindow> windows = Windows(pid, display.Environment());
        return std::any_of(windows.begin(), windows.end(), match);
    };

    bool bReached = WaitFor([&] { return !display.FindWindowAt(pid, kFrame).isEmpty(); }, 60000);
    if (moment == QLatin1String("check")) {
        const qsizetype loggedIn = QByteArray("USER fault\r\nPASS secret\r\nSTAT\r\n").size();
        bReached = bReached && WaitFor([&] { return peer.ReceivedSoFar() >= loggedIn; }, 60000);
    } else if (moment == QLatin1String("failed check")) {
        bReached = bReached && WaitFor([&] { return shown(IsMessageBox); }, 60000);
    } else {
        // The first check has shown its count and hidden it.
        bReached = bReached && WaitFor([&] { return shown(IsCountPopup); }, 60000) &&
                   WaitFor([&] { return !shown(IsCountPopup); }, 60000);
    }
    if (!bReached) {
        notifier.kill();
        notifier.waitForFinished();
        QFAIL(qPrintable("the notifier did not get to the moment: " + moment));
    }
    QCOMPARE(writes.WritesOf("Pelmora.ini"), 0);

    QElapsedTimer clock;
    clock.start();
    display.Stop();
    const bool bEnded = notifier.waitForFinished(30000);
    qInfo("| display gone, %s | exit %d, %lld ms |", QTest::currentDataTag(), notifier.exitCode(),
          clock.elapsed());
    if (!bEnded) {
        notifier.kill();
        notifier.waitForFinished();
    }
    const QByteArray errors = notifier.readAllStandardError();
    QVERIFY2(bEnded, "still running 30 s after the display went");
    QVERIFY2(notifier.exitStatus() == QProcess::NormalExit, errors.constData());
    QCOMPARE(notifier.exitCode(), 0);

    // Saved as at any other end: the file first, then once more without the password the
    // store now holds.
    const QByteArray saved = ReadFile(settings);
    for (const char* key : {"[POSITION]\nX=200\nY=150\n", "update=999\n", "normal color R=220\n"})
        QVERIFY2(saved.contains(key), saved.constData());
    QVERIFY2(!saved.contains("password"), saved.constData());
    QCOMPARE(writes.WritesOf("Pelmora.ini"), 2);
    CKeychainSecretStore store;
    QCOMPARE(store.Read(Std(QFileInfo(settings).absoluteFilePath())).m_secret, Std(password));
    if (moment == QLatin1String("check"))
        (void)peer.Finish(10000);
}

QTEST_GUILESS_MAIN(TestExitEndToEnd)
#include "test_exit_e2e.moc"
