// The notifier as a user meets it: the real binary on an X display with a window manager,
// checking a real Dovecot, looked at through screenshots and driven with the real mouse.
#include "graphics/Shade.h"
#include "core/SecretStore.h"
#include "tests/graphics/EnvelopeFixture.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace TestSupport;

namespace {

QImage GrabScreen()
{
    QProcess import;
    import.start(QStringLiteral("import"), {"-window", "root", "png:-"});
    if (!import.waitForFinished(20000))
        return QImage();
    return QImage::fromData(import.readAllStandardOutput(), "PNG").convertToFormat(
        QImage::Format_RGB32);
}

// The output of a command, or nothing when it did not end in time.
QByteArray Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) ? process.readAllStandardOutput() : QByteArray();
}

// The number after `label` in xwininfo's report, or -1.
int Field(const QByteArray& report, const QByteArray& label)
{
    const qsizetype at = report.indexOf(label);
    if (at < 0)
        return -1;
    const qsizetype end = report.indexOf('\n', at);
    return report.mid(at + label.size(), end - at - label.size()).trimmed().toInt();
}

bool Xdotool(const QStringList& arguments)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    return xdotool.waitForFinished(10000) && xdotool.exitCode() == 0;
}

// The _NET_WM_STATE atoms of the visible windows named by `pattern`.
QByteArray WindowStates(const QString& pattern)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", pattern});
    search.waitForFinished(10000);
    QByteArray states;
    for (const QByteArray& id : search.readAllStandardOutput().split('\n')) {
        if (id.isEmpty())
            continue;
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {"-id", QString::fromLatin1(id), "_NET_WM_STATE"});
        xprop.waitForFinished(10000);
        states += xprop.readAllStandardOutput();
    }
    return states;
}

// The first place where the screen differs from the envelope drawn in `color` with the frame's
// corner at `frame`; the desktop's colour must show wherever the picture is cut away.
QString CompareEnvelope(const QImage& screen, QPoint frame, COLORREF color, QRgb desktop)
{
    CEnvelopeFixture fixture;
    if (!fixture.Load())
        return fixture.Error();
    for (int y = -2; y < 98; ++y) {
        for (int x = -2; x < 98; ++x) {
            const char code = fixture.CodeAt(x, y);
            const COLORREF pixel = code == 'a'   ? ShadeColor(color, kShadeLight)
                                   : code == 'b' ? ShadeColor(color, kShadeDark)
                                                 : color;
            const QRgb expected = code == '.' ? desktop : qRgb(RedOf(pixel), GreenOf(pixel),
                                                               BlueOf(pixel));
            const QPoint at = frame + QPoint(x + 2, y + 2);
            if (screen.pixel(at) != expected)
                return QStringLiteral("view (%1, %2): %3 instead of %4")
                    .arg(x).arg(y).arg(screen.pixel(at), 8, 16).arg(expected, 8, 16);
        }
    }
    return QString();
}

// Runs IMAP commands as a second client of the mailbox ("a1 LOGIN ..." and so on, each waited
// for up to its tagged answer); true when every one was answered OK.
bool ImapCommands(quint16 port, const QByteArrayList& commands)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000) || !socket.waitForReadyRead(10000))
        return false;
    socket.readAll();  // the greeting
    for (const QByteArray& command : commands) {
        const QByteArray tag = command.left(command.indexOf(' ') + 1);
        socket.write(command + "\r\n");
        QByteArray line;
        while (!line.startsWith(tag)) {
            if (!socket.canReadLine() && !socket.waitForReadyRead(10000))
                return false;
            line = socket.readLine();
        }
        if (!line.startsWith(tag + "OK"))
            return false;
    }
    return true;
}

}  // namespace

class TestNotifierEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void FirstRunChecksShowsAndSaves();
    void MailColourAndClampedPosition();
    void PushFollowsTheMailbox();
    void FirstStartAsksForTheAccount();

private:
    // Waits until the running notifier's count popup has come and gone; how long it was
    // shown, or -1. Followed by the window's map state, which is cheap enough to ask for every
    // few milliseconds even on a loaded machine, where a picture of the screen can take longer
    // than the popup shows.
    qint64 PopupShownMs(int timeoutMs);
    // How the envelope at `frame` differs from one drawn in `colour` (empty: it does not), once
    // it has settled: the arrival sweep may still run when the popup has gone.
    QString SettledEnvelope(QPoint frame, COLORREF colour, QRgb desktop);
    // Starts the notifier and waits until its first check has shown and hidden the popup;
    // returns how long the popup was seen.
    qint64 StartAndWaitForFirstCheck(QProcess& process, const QString& settings, QPoint frame);

    CDovecotServer m_server;
    QTemporaryDir m_dir;
    QRgb m_desktop = 0;
    // The notifier StartAndWaitForFirstCheck started, and its popup's X window once found.
    qint64 m_nNotifierPid = 0;
    QString m_strPopupWindow;
};

void TestNotifierEndToEnd::initTestCase()
{
    if (!qEnvironmentVariableIsSet("PELMORA_TEST_DESKTOP"))
        QSKIP("needs the desktop of tests/with-desktop");
    QString error;
    QVERIFY2(m_server.Start(error), qPrintable(error));
    QVERIFY(m_server.AddUser("empty", "secret"));
    QVERIFY(m_server.AddUser("three", "secret"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(m_server.AddMessage("three", ReadFile(DataPath("pop3/plain.eml"))));
    const QImage screen = GrabScreen();
    QVERIFY(!screen.isNull());
    m_desktop = screen.pixel(screen.width() - 1, screen.height() - 1);
}

void TestNotifierEndToEnd::cleanupTestCase()
{
    m_server.Stop();
}

qint64 TestNotifierEndToEnd::StartAndWaitForFirstCheck(QProcess& process, const QString& settings,
                                                       QPoint frame)
{
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(PELMORA_BINARY), {"--config", settings});
    if (!process.waitForStarted())
        return -1;
    m_nNotifierPid = process.processId();
    m_strPopupWindow.clear();
    const qint64 shownMs = PopupShownMs(30000);
    // The popup stands below the envelope's top edge, at the frame's left.
    const QByteArray info = Run("xwininfo", {"-id", m_strPopupWindow});
    const QPoint corner(Field(info, "Absolute upper-left X:"),
                        Field(info, "Absolute upper-left Y:"));
    if (shownMs > 0 && corner != frame + QPoint(0, 20)) {
        qWarning("the popup stood at %d,%d", corner.x(), corner.y());
        return -1;
    }
    return shownMs;
}

QString TestNotifierEndToEnd::SettledEnvelope(QPoint frame, COLORREF colour, QRgb desktop)
{
    QString difference;
    (void)WaitFor(
        [&] {
            difference = CompareEnvelope(GrabScreen(), frame, colour, desktop);
            return difference.isEmpty();
        },
        10000);
    return difference;
}

qint64 TestNotifierEndToEnd::PopupShownMs(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 shownAt = -1;
    while (clock.elapsed() < timeoutMs) {
        if (m_strPopupWindow.isEmpty()) {
            // Any window of the process of the popup's size, shown or not.
            const QByteArray ids =
                Run("xdotool", {"search", "--pid", QString::number(m_nNotifierPid)});
            for (const QByteArray& id : ids.split('\n')) {
                // xwininfo without a window waits for a click.
                if (id.trimmed().isEmpty())
                    continue;
                const QByteArray info = Run("xwininfo", {"-id", QString::fromLatin1(id.trimmed())});
                if (Field(info, "Width:") == 70 && Field(info, "Height:") == 17)
                    m_strPopupWindow = QString::fromLatin1(id.trimmed());
            }
        }
        const bool shown = !m_strPopupWindow.isEmpty() &&
                           Run("xwininfo", {"-id", m_strPopupWindow}).contains("IsViewable");
        if (shown && shownAt < 0)
            shownAt = clock.elapsed();
        if (!shown && shownAt >= 0)
            return clock.elapsed() - shownAt;
        QTest::qWait(10);
    }
    return -1;
}

void TestNotifierEndToEnd::FirstRunChecksShowsAndSaves()
{
    const QString settings = m_dir.filePath("first/Pelmora.ini");
    const QString launched = m_dir.filePath("first/mail program ran");
    QVERIFY(WriteFile(settings, "; my notes\n[POSITION]\nX=200\nY=150\n[POP3]\npop3 server=127.0.0.1\n"
                                "port number=" + QByteArray::number(m_server.Port()) +
                                "\nuser name=empty\npassword=secret\nupdate=999\n[OTHER]\n"
                                "application=touch \"" + launched.toUtf8() + "\"\n"));
    QProcess process;
    const qint64 popupMs = StartAndWaitForFirstCheck(process, settings, {200, 150});
    QVERIFY2(popupMs > 0, "the count popup never came and went");
    QVERIFY2(popupMs < 3000, qPrintable(QString::number(popupMs)));

    const QString difference =
        SettledEnvelope({200, 150}, MakeColor(220, 220, 255), m_desktop);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // The window manager keeps it above other windows and out of the taskbar and pager.
    const QByteArray states = WindowStates(QStringLiteral("^Pelmora$"));
    for (const char* state :
         {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        QVERIFY2(states.contains(state), states.constData());

    // A double click on the envelope runs the mail program, without a shell.
    QVERIFY(Xdotool({"mousemove", "210", "160"}));
    QVERIFY(Xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(launched), 10000);

    // Logging out: the program ends cleanly and keeps every setting, the password in the store.
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QByteArray saved = ReadFile(settings);
    QVERIFY2(saved.startsWith("; my notes\n[POSITION]\nX=200\nY=150\n[POP3]\n"), saved.constData());
    for (const char* key : {"user name=empty", "update=999", "normal color B=255", "sound file="})
        QVERIFY2(saved.contains(key), key);
    QVERIFY(!saved.contains("password"));
    CKeychainSecretStore store;
    QCOMPARE(store.Read(Std(QFileInfo(settings).absoluteFilePath())).m_secret, "secret");
}

void TestNotifierEndToEnd::MailColourAndClampedPosition()
{
    const QString settings = m_dir.filePath("second/Pelmora.ini");
    QVERIFY(WriteFile(settings, "[POSITION]\nX=5000\nY=300\n[POP3]\npop3 server=127.0.0.1\n"
                                "port number=" + QByteArray::number(m_server.Port()) +
                                "\nuser name=three\npassword=secret\nupdate=999\n"));
    QProcess process;
    QVERIFY(StartAndWaitForFirstCheck(process, settings, {0, 300}) > 0);
    const QString difference =
        SettledEnvelope({0, 300}, MakeColor(128, 128, 255), m_desktop);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
}

// With IMAP the notifier stays connected and follows the mailbox as it changes elsewhere.
void TestNotifierEndToEnd::PushFollowsTheMailbox()
{
    CDovecotServer server;
    QString error;
    QVERIFY2(server.Start(error), qPrintable(error));
    QVERIFY(server.AddUser("push", "secret"));
    const QString settings = m_dir.filePath("push/Pelmora.ini");
    QVERIFY(WriteFile(settings, "[POSITION]\nX=300\nY=150\n[POP3]\nprotocol=imap\n"
                                "pop3 server=127.0.0.1\nport number=" +
                                    QByteArray::number(server.ImapPort()) +
                                    "\nuser name=push\npassword=secret\nupdate=999\n"));
    const QPoint frame(300, 150);
    const COLORREF normal = MakeColor(220, 220, 255);
    const COLORREF mail = MakeColor(128, 128, 255);
    QProcess process;
    QVERIFY(StartAndWaitForFirstCheck(process, settings, frame) > 0);
    QString difference = SettledEnvelope(frame, normal, m_desktop);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // A message arrives: the envelope takes the mail colour, with the popup, unasked.
    QVERIFY(server.AddMessage("push", ReadFile(DataPath("pop3/plain.eml"))));
    QVERIFY2(PopupShownMs(30000) > 0, "no check followed the new message");
    difference = SettledEnvelope(frame, mail, m_desktop);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // Read in another mail program: the count drops.
    QVERIFY(ImapCommands(server.ImapPort(), {"a1 LOGIN push secret", "a2 SELECT INBOX",
                                             "a3 STORE 1 +FLAGS (\\Seen)", "a4 LOGOUT"}));
    QVERIFY2(PopupShownMs(30000) > 0, "no check followed the message being read");
    difference = SettledEnvelope(frame, normal, m_desktop);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // The server goes away and comes back: the notifier reconnects by itself, without a message
    // box, and follows the next arrival.
    server.Stop();
    QVERIFY2(server.Start(error), qPrintable(error));
    QVERIFY(server.AddMessage("push", ReadFile(DataPath("pop3/plain.eml"))));
    QVERIFY2(PopupShownMs(90000) > 0, "no check after the server came back");
    difference = SettledEnvelope(frame, mail, m_desktop);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
    server.Stop();
}

// A new user's first start: no error box, the sheet on its POP3 page; the account typed there
// is checked at once after OK. On a display of its own, so that no other window takes the keys.
void TestNotifierEndToEnd::FirstStartAsksForTheAccount()
{
    CPrivateDisplay display;
    QString error;
    QVERIFY2(display.Start(error, {"-screen", "0", "1024x768x24"}), qPrintable(error));
    const QString settings = m_dir.filePath("new/Pelmora.ini");
    QVERIFY(WriteFile(settings, QByteArray()));
    QProcessEnvironment environment = display.Environment();
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(PELMORA_BINARY), {"--config", settings});
    QVERIFY(process.waitForStarted());

    const QStringList search{"search", "--onlyvisible", "--pid",
                             QString::number(process.processId())};
    QByteArray sheet;
    QVERIFY2(WaitFor(
                 [&] {
                     sheet = display
                                 .Run(QStringLiteral("xdotool"),
                                      search + QStringList{"--all", "--name", "^Setting$"})
                                 .trimmed()
                                 .split('\n')
                                 .last();
                     return !sheet.isEmpty();
                 },
                 30000),
             "the settings sheet did not open");
    // Its only other windows are the envelope's frame and view: no message box.
    for (const QByteArray& window :
         display.Run(QStringLiteral("xdotool"), search).trimmed().split('\n')) {
        const QString windowId = QString::fromLatin1(window);
        const QByteArray name =
            display.Run(QStringLiteral("xdotool"), {"getwindowname", windowId}).trimmed();
        const QByteArray geometry =
            display.Run(QStringLiteral("xdotool"), {"getwindowgeometry", windowId});
        QVERIFY2(name == "Setting" || geometry.contains("Geometry: 100x100") ||
                     geometry.contains("Geometry: 96x96"),
                 (name + ' ' + geometry).constData());
    }
    // The POP3 page's fields, clicked where they are in the sheet (server, port, user name,
    // and the password under "Sign in with", from top to bottom), then OK.
    const QString id = QString::fromLatin1(sheet);
    const auto type = [&](int y, const QByteArray& text) {
        return display.Xdotool({"mousemove", "--window", id, "174", QString::number(y)}) &&
               display.Xdotool({"click", "1"}) && display.Xdotool({"key", "ctrl+a"}) &&
               display.Xdotool({"type", "--delay", "20", QString::fromLatin1(text)});
    };
    QVERIFY(type(52, "127.0.0.1"));
    QVERIFY(type(101, QByteArray::number(m_server.Port())));
    QVERIFY(type(150, "three"));
    QVERIFY(type(204, "secret"));
    QVERIFY(display.Xdotool({"key", "Return"}));

    // The first check finds the three messages: the envelope turns to the mail colour.
    QVERIFY2(WaitFor(
                 [&] {
                     const QImage screen = display.Grab();
                     return !screen.isNull() &&
                            CompareEnvelope(screen, {0, 0}, MakeColor(128, 128, 255),
                                            screen.pixel(screen.width() - 1, screen.height() - 1))
                                .isEmpty();
                 },
                 30000),
             "the first check did not show the mail colour");
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray saved = ReadFile(settings);
    for (const QByteArray& key : {QByteArray("pop3 server=127.0.0.1"), QByteArray("user name=three"),
                                  "port number=" + QByteArray::number(m_server.Port())})
        QVERIFY2(saved.contains(key), saved.constData());
    QVERIFY(!saved.contains("password"));
    CKeychainSecretStore store;
    QCOMPARE(store.Read(Std(QFileInfo(settings).absoluteFilePath())).m_secret, "secret");
}

QTEST_GUILESS_MAIN(TestNotifierEndToEnd)
#include "test_notifier_e2e.moc"
