// Several mailboxes in one notifier: the real binary on a display of its own, one Dovecot with
// two users (POP3 for one, IMAP with IDLE for the other), the session's keyring. Two envelopes
// at their stored places from one process; mail to one changes that envelope only, and
// `pelmora --watch --json` tells it; a later `pelmora --config` hands its file over (a third
// envelope; the same file again through a link: still three); SIGTERM with the settings sheet
// open in one envelope saves every file. A server that never answers holds no other mailbox;
// mailboxes are added and removed through the menu.
#include "tests/support/DovecotServer.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>

using namespace TestSupport;

namespace {

const QRgb kNormal = qRgb(220, 220, 255);
const QRgb kMail = qRgb(128, 128, 255);
// A pixel drawn in the envelope's own colour, from the frame's corner.
const QPoint kFill(12, 11);

QByteArray Account(quint16 port, const QByteArray& protocol, const QByteArray& user,
                   QPoint place)
{
    return "[POSITION]\nX=" + QByteArray::number(place.x()) + "\nY=" +
           QByteArray::number(place.y()) + "\n[POP3]\nprotocol=" + protocol +
           "\npop3 server=127.0.0.1\nport number=" + QByteArray::number(port) +
           "\nuser name=" + user + "\npassword=secret\nupdate=999\n";
}

struct CShownWindow
{
    QByteArray m_name;
    QRect m_rect; // on the screen
};

// The process's visible windows.
QList<CShownWindow> ShownWindows(const CPrivateDisplay& display, qint64 pid)
{
    QList<CShownWindow> windows;
    const QByteArray ids =
        display.Run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--pid",
                                                QString::number(pid)});
    for (const QByteArray& id : ids.split('\n')) {
        if (id.trimmed().isEmpty())
            continue;
        // Where the window is on the screen (xdotool would give its place in the frame the
        // window manager put around it).
        const QByteArray info =
            display.Run(QStringLiteral("xwininfo"), {"-id", QString::fromLatin1(id.trimmed())});
        QMap<QByteArray, int> values;
        for (const QByteArray& line : info.split('\n')) {
            const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
            if (line.contains("Absolute upper-left X"))
                values["X"] = value.toInt();
            else if (line.contains("Absolute upper-left Y"))
                values["Y"] = value.toInt();
            else if (line.trimmed().startsWith("Width:"))
                values["WIDTH"] = value.toInt();
            else if (line.trimmed().startsWith("Height:"))
                values["HEIGHT"] = value.toInt();
        }
        windows.append({display.Run(QStringLiteral("xdotool"),
                                    {"getwindowname", QString::fromLatin1(id.trimmed())})
                             .trimmed(),
                        QRect(values.value("X"), values.value("Y"), values.value("WIDTH"),
                              values.value("HEIGHT"))});
    }
    return windows;
}

// The top-left corners of the process's visible envelopes (100 x 100 windows).
QList<QPoint> Envelopes(const CPrivateDisplay& display, qint64 pid)
{
    QList<QPoint> places;
    for (const CShownWindow& window : ShownWindows(display, pid))
        if (window.m_rect.size() == QSize(100, 100))
            places << window.m_rect.topLeft();
    std::sort(places.begin(), places.end(),
              [](QPoint a, QPoint b) { return std::pair(a.x(), a.y()) < std::pair(b.x(), b.y()); });
    return places;
}

// Whether a visible window of the process has a name starting with `title`.
bool WindowShown(const CPrivateDisplay& display, qint64 pid, const QByteArray& title)
{
    const QList<CShownWindow> windows = ShownWindows(display, pid);
    return std::any_of(windows.begin(), windows.end(), [&](const CShownWindow& window) {
        return window.m_name.startsWith(title);
    });
}

// Whether one of the program's boxes is shown: its caption is the envelope's, and it is wider
// than the envelope (and than the count popup).
bool BoxShown(const CPrivateDisplay& display, qint64 pid)
{
    const QList<CShownWindow> windows = ShownWindows(display, pid);
    return std::any_of(windows.begin(), windows.end(), [](const CShownWindow& window) {
        return window.m_name == "Pelmora" && window.m_rect.width() > 150;
    });
}

bool Within(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(200);
    }
    return true;
}

// A copy of the program with the notifier module beside it in `home`/bin: the default settings
// file is the one beside the program, which the test owns.
bool CopyProgram(const QTemporaryDir& home)
{
    return QDir().mkpath(home.filePath("bin")) &&
           QFile::copy(QStringLiteral(PELMORA_BINARY), home.filePath("bin/pelmora")) &&
           QFile::copy(QFileInfo(QStringLiteral(PELMORA_BINARY)).dir().filePath(
                           "pelmora-notifier.so"),
                       home.filePath("bin/pelmora-notifier.so"));
}

QProcessEnvironment NotifierEnvironment(const CPrivateDisplay& display, const QTemporaryDir& home)
{
    QProcessEnvironment environment = display.Environment();
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_STATE_HOME", home.filePath("state"));
    environment.insert("LANG", "C");
    return environment;
}

// Opens the envelope's menu at `place` and chooses the item `downs` presses of Down away.
bool ChooseFromMenu(const CPrivateDisplay& display, QPoint place, int downs)
{
    const QPoint on = place + QPoint(30, 12);
    if (!display.Xdotool({"mousemove", QString::number(on.x()), QString::number(on.y())}) ||
        !display.Xdotool({"click", "3"}))
        return false;
    QTest::qWait(1000);
    QStringList keys{"key"};
    for (int i = 0; i < downs; ++i)
        keys << "Down";
    keys << "Return";
    return display.Xdotool(keys);
}

}  // namespace

class TestMailboxesEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void OneProcessForEveryMailbox();
    void AServerThatNeverAnswersHoldsNoOtherMailbox();
    void MailboxesAreAddedAndRemovedThroughTheMenu();
};

void TestMailboxesEndToEnd::OneProcessForEveryMailbox()
{
    CDovecotServer server;
    QString error;
    QVERIFY2(server.Start(error), qPrintable(error));
    QVERIFY(server.AddUser("ann", "secret"));
    QVERIFY(server.AddUser("bob", "secret"));
    CPrivateDisplay display;
    QVERIFY2(display.Start(error, {"-screen", "0", "1024x768x24"}), qPrintable(error));

    QTemporaryDir home;
    const QString config = home.filePath("config/pelmora");
    QVERIFY(QDir().mkpath(config + "/mailboxes"));
    const QPoint annPlace(100, 100);
    const QPoint bobPlace(300, 100);
    QVERIFY(CopyProgram(home));
    const QString program = home.filePath("bin/pelmora");
    const QString annFile = home.filePath("bin/Pelmora.ini");
    const QString bobFile = config + "/mailboxes/work.ini";
    QVERIFY(WriteFile(annFile, Account(server.Port(), "pop3", "ann", annPlace)));
    QVERIFY(WriteFile(bobFile, Account(server.ImapPort(), "imap", "bob", bobPlace)));
    // A settings file of its own elsewhere, and a link to it.
    const QString otherFile = home.filePath("elsewhere/other.ini");
    QVERIFY(QDir().mkpath(home.filePath("elsewhere")));
    QVERIFY(WriteFile(otherFile, Account(server.Port(), "pop3", "ann", {500, 100})));
    QVERIFY(QFile::link(otherFile, home.filePath("link.ini")));

    const QProcessEnvironment environment = NotifierEnvironment(display, home);
    QProcess notifier;
    notifier.setProcessEnvironment(environment);
    notifier.setWorkingDirectory(home.path());
    notifier.start(program, {});
    QVERIFY(notifier.waitForStarted());

    // Two envelopes at their stored places, from the one process.
    const QList<QPoint> stored{annPlace, bobPlace};
    QList<QPoint> places;
    QVERIFY2(Within([&] { return (places = Envelopes(display, notifier.processId())) == stored; },
                    30000),
             qPrintable(QStringLiteral("%1 envelopes, the first at (%2, %3); %4")
                            .arg(places.size())
                            .arg(places.value(0).x())
                            .arg(places.value(0).y())
                            .arg(QString::fromLocal8Bit(notifier.readAllStandardError()))));
    const auto colourAt = [&](QPoint place) {
        return display.Grab().pixel(place + kFill) & 0xffffff;
    };
    QVERIFY(Within([&] { return colourAt(annPlace) == (kNormal & 0xffffff) &&
                                 colourAt(bobPlace) == (kNormal & 0xffffff); }, 30000));

    // The status line follows; mail to bob changes his envelope only.
    QProcess watch;
    watch.setProcessEnvironment(environment);
    watch.start(program, {"--watch", "--json"});
    QVERIFY(watch.waitForStarted());
    QVERIFY(Within([&] { return watch.canReadLine(); }, 10000));
    const QByteArray first = watch.readLine();
    QVERIFY2(first.contains(R"("mailboxes":[{"mailbox":"Pelmora","messages":0,)"), first.constData());
    QVERIFY2(first.contains(R"({"mailbox":"work","messages":0,)"), first.constData());
    QVERIFY(server.AddMessage("bob", ReadFile(DataPath("pop3/plain.eml"))));
    QByteArray lines;
    QVERIFY2(Within([&] {
                 lines += watch.readAll();
                 return lines.contains(R"({"mailbox":"work","messages":1,)");
             }, 30000),
             lines.constData());
    QVERIFY2(lines.contains(R"("messages":1,)") && lines.contains(R"("state":"mail")"),
             lines.constData());
    QVERIFY(Within([&] { return colourAt(bobPlace) == (kMail & 0xffffff); }, 10000));
    QCOMPARE(colourAt(annPlace), kNormal & 0xffffff);

    // A later pelmora hands its file over and ends; the same file through a link opens nothing.
    // The link is named relative to the later pelmora's own folder.
    for (const QString& file : {otherFile, QStringLiteral("link.ini")}) {
        QProcess second;
        second.setProcessEnvironment(environment);
        second.setWorkingDirectory(home.path());
        QElapsedTimer clock;
        clock.start();
        second.start(program, {"--config", file});
        QVERIFY(second.waitForFinished(20000));
        qInfo("handed over in %lld ms", clock.elapsed());
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(second.readAllStandardError().isEmpty(), "the second pelmora complained");
        QVERIFY(Within([&] { return Envelopes(display, notifier.processId()).size() == 3; },
                        20000));
    }
    QTest::qWait(1000);
    QCOMPARE(Envelopes(display, notifier.processId()).size(), 3);

    // The settings sheet open in bob's envelope, through its menu: "setting...", the second
    // item that can be chosen (the name above it cannot).
    QVERIFY(ChooseFromMenu(display, bobPlace, 2));
    QVERIFY2(Within([&] { return WindowShown(display, notifier.processId(), "Setting"); }, 20000),
             "the settings sheet did not open");

    // SIGTERM: every mailbox's file written, status 0; the watcher ends with it.
    for (const QString& file : {annFile, bobFile, otherFile})
        QVERIFY(!ReadFile(file).contains("sound file="));
    ::kill(pid_t(notifier.processId()), SIGTERM);
    QVERIFY(notifier.waitForFinished(30000));
    QCOMPARE(notifier.exitStatus(), QProcess::NormalExit);
    QCOMPARE(notifier.exitCode(), 0);
    for (const QString& file : {annFile, bobFile, otherFile}) {
        const QByteArray saved = ReadFile(file);
        QVERIFY2(saved.contains("sound file=") && !saved.contains("password"), qPrintable(file));
    }
    QVERIFY(watch.waitForFinished(10000));
    QCOMPARE(watch.exitCode(), 0);
    server.Stop();
}

// One mailbox's server accepts the connection and never says a word (its check would wait a
// minute): the other's mail, pushed over IDLE, is shown meanwhile and its envelope answers a
// double click. SIGTERM still ends the notifier at once.
void TestMailboxesEndToEnd::AServerThatNeverAnswersHoldsNoOtherMailbox()
{
    CDovecotServer server;
    QString error;
    QVERIFY2(server.Start(error), qPrintable(error));
    QVERIFY(server.AddUser("bob", "secret"));
    QVERIFY(server.AddMessage("bob", ReadFile(DataPath("pop3/plain.eml"))));
    QTcpServer silent; // connections wait in its backlog, never greeted
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    CPrivateDisplay display;
    QVERIFY2(display.Start(error, {"-screen", "0", "1024x768x24"}), qPrintable(error));

    QTemporaryDir home;
    QVERIFY(CopyProgram(home));
    const QString program = home.filePath("bin/pelmora");
    const QString config = home.filePath("config/pelmora");
    QVERIFY(QDir().mkpath(config + "/mailboxes"));
    const QPoint annPlace(100, 100);
    const QPoint bobPlace(300, 100);
    const QString clicked = home.filePath("clicked");
    QVERIFY(WriteFile(home.filePath("bin/Pelmora.ini"),
                      Account(silent.serverPort(), "pop3", "ann", annPlace)));
    QVERIFY(WriteFile(config + "/mailboxes/work.ini",
                      Account(server.ImapPort(), "imap", "bob", bobPlace) +
                          "[OTHER]\non double click=1\napplication=touch " +
                          QFile::encodeName(clicked) + "\n"));
    const QProcessEnvironment environment = NotifierEnvironment(display, home);
    QProcess notifier;
    notifier.setProcessEnvironment(environment);
    notifier.setWorkingDirectory(home.path());
    QElapsedTimer sinceStart;
    sinceStart.start();
    notifier.start(program, {});
    QVERIFY(notifier.waitForStarted());
    QVERIFY(Within([&] { return Envelopes(display, notifier.processId()).size() == 2; }, 30000));
    const auto colourAt = [&](QPoint place) {
        return display.Grab().pixel(place + kFill) & 0xffffff;
    };
    // Bob's first check counted while ann's still waits for its greeting.
    QVERIFY(Within([&] { return colourAt(bobPlace) == (kMail & 0xffffff); }, 30000));

    QProcess watch;
    watch.setProcessEnvironment(environment);
    watch.start(program, {"--watch", "--json"});
    QVERIFY(watch.waitForStarted());
    QVERIFY(Within([&] { return watch.canReadLine(); }, 10000));
    QByteArray lines = watch.readLine();
    QVERIFY2(lines.contains(R"({"mailbox":"work","messages":1,)"), lines.constData());
    QElapsedTimer sinceDelivery;
    sinceDelivery.start();
    QVERIFY(server.AddMessage("bob", ReadFile(DataPath("pop3/plain.eml"))));
    QVERIFY2(Within([&] {
                 lines += watch.readAll();
                 return lines.contains(R"({"mailbox":"work","messages":2,)");
             }, 20000),
             lines.constData());
    qInfo("the second mail shown %lld ms after its delivery, %lld ms after the start",
          sinceDelivery.elapsed(), sinceStart.elapsed());

    // A double click on bob's envelope runs his mail program.
    const QPoint onBob = bobPlace + QPoint(30, 12);
    QVERIFY(display.Xdotool({"mousemove", QString::number(onBob.x()), QString::number(onBob.y())}));
    QVERIFY(display.Xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
    QVERIFY(Within([&] { return QFile::exists(clicked); }, 20000));
    // All of it while ann's check still waited for its server (a minute).
    QVERIFY2(sinceStart.elapsed() < 55000, qPrintable(QString::number(sinceStart.elapsed())));
    QVERIFY(!BoxShown(display, notifier.processId()));

    ::kill(pid_t(notifier.processId()), SIGTERM);
    QVERIFY(notifier.waitForFinished(10000));
    QCOMPARE(notifier.exitStatus(), QProcess::NormalExit);
    QCOMPARE(notifier.exitCode(), 0);
    QVERIFY(watch.waitForFinished(10000));
    server.Stop();
}

// "Add a mailbox..." makes mailboxes/NAME.ini and opens its envelope with its sheet on the POP3
// page; "Remove this mailbox..." with yes closes it and sets its file aside.
void TestMailboxesEndToEnd::MailboxesAreAddedAndRemovedThroughTheMenu()
{
    CDovecotServer server;
    QString error;
    QVERIFY2(server.Start(error), qPrintable(error));
    QVERIFY(server.AddUser("ann", "secret"));
    CPrivateDisplay display;
    QVERIFY2(display.Start(error, {"-screen", "0", "1024x768x24"}), qPrintable(error));
    QTemporaryDir home;
    QVERIFY(CopyProgram(home));
    const QString config = home.filePath("config/pelmora");
    const QPoint annPlace(100, 100);
    QVERIFY(WriteFile(home.filePath("bin/Pelmora.ini"),
                      Account(server.Port(), "pop3", "ann", annPlace)));
    QProcess notifier;
    notifier.setProcessEnvironment(NotifierEnvironment(display, home));
    notifier.setWorkingDirectory(home.path());
    notifier.start(home.filePath("bin/pelmora"), {});
    QVERIFY(notifier.waitForStarted());
    QVERIFY(Within([&] { return Envelopes(display, notifier.processId()).size() == 1; }, 30000));
    // The first check's popup is gone before the menu opens.
    QTest::qWait(3000);

    // One mailbox: no name in the menu; "Add a mailbox..." is the third item.
    QVERIFY(ChooseFromMenu(display, annPlace, 3));
    QVERIFY(Within([&] { return BoxShown(display, notifier.processId()); }, 20000));
    QVERIFY(display.Xdotool({"type", "travel"}));
    QVERIFY(display.Xdotool({"key", "Return"}));
    const QString added = config + "/mailboxes/travel.ini";
    QVERIFY(Within([&] { return QFile::exists(added); }, 20000));
    QList<QPoint> places;
    QVERIFY(Within([&] { return (places = Envelopes(display, notifier.processId())).size() == 2; },
                   20000));
    // Its sheet opened by itself: it has no server yet.
    QVERIFY(Within([&] { return WindowShown(display, notifier.processId(), "Setting"); },
                   20000));
    QVERIFY(display.Xdotool({"key", "Escape"}));
    QVERIFY(Within([&] { return !WindowShown(display, notifier.processId(), "Setting"); },
                   20000));
    places.removeAll(annPlace);
    QCOMPARE(places.size(), 1);
    const QPoint travelPlace = places.first();

    // Two mailboxes: the name heads the menu; "Remove this mailbox..." is the fourth item.
    QVERIFY(ChooseFromMenu(display, travelPlace, 4));
    QVERIFY(Within([&] { return BoxShown(display, notifier.processId()); }, 20000));
    QVERIFY(display.Xdotool({"key", "alt+y"}));
    QVERIFY(Within([&] { return Envelopes(display, notifier.processId()).size() == 1; }, 20000));
    QCOMPARE(Envelopes(display, notifier.processId()), QList<QPoint>{annPlace});
    QVERIFY(Within([&] { return !QFile::exists(added); }, 10000));
    QVERIFY(QFile::exists(config + "/mailboxes/removed/travel.ini"));

    ::kill(pid_t(notifier.processId()), SIGTERM);
    QVERIFY(notifier.waitForFinished(30000));
    QCOMPARE(notifier.exitCode(), 0);
    server.Stop();
}

QTEST_GUILESS_MAIN(TestMailboxesEndToEnd)
#include "test_mailboxes_e2e.moc"
