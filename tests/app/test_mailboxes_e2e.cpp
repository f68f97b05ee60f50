// Several mailboxes in one notifier: the real binary on a display of its own, one Dovecot with
// two users (POP3 for one, IMAP with IDLE for the other), the session's keyring. Two envelopes
// at their stored places from one process; mail to one changes that envelope only, and
// `pelmora --watch --json` tells it; a later `pelmora --config` hands its file over (a third
// envelope; the same file again through a link: still three); SIGTERM with the settings sheet
// open in one envelope saves every file.
#include "tests/support/DovecotServer.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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

// The top-left corners of the process's visible 100 x 100 windows.
QList<QPoint> Envelopes(const CPrivateDisplay& display, qint64 pid)
{
    QList<QPoint> places;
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
        if (values.value("WIDTH") == 100 && values.value("HEIGHT") == 100)
            places << QPoint(values.value("X"), values.value("Y"));
    }
    std::sort(places.begin(), places.end(),
              [](QPoint a, QPoint b) { return std::pair(a.x(), a.y()) < std::pair(b.x(), b.y()); });
    return places;
}

// Whether a window of the process called "Setting..." (the settings sheet) is shown.
bool SheetShown(const CPrivateDisplay& display, qint64 pid)
{
    const QByteArray ids = display.Run(QStringLiteral("xdotool"),
                                       {"search", "--onlyvisible", "--pid", QString::number(pid)});
    for (const QByteArray& id : ids.split('\n')) {
        if (!id.trimmed().isEmpty() &&
            display.Run(QStringLiteral("xdotool"), {"getwindowname", QString::fromLatin1(id.trimmed())})
                .startsWith("Setting"))
            return true;
    }
    return false;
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

}  // namespace

class TestMailboxesEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void OneProcessForEveryMailbox();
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
    // A copy of the program with the notifier module beside it: the default settings file is
    // the one beside the program, which the test owns.
    const QString program = home.filePath("bin/pelmora");
    QVERIFY(QDir().mkpath(home.filePath("bin")));
    QVERIFY(QFile::copy(QStringLiteral(PELMORA_BINARY), program));
    QVERIFY(QFile::copy(QFileInfo(QStringLiteral(PELMORA_BINARY)).dir().filePath(
                            "pelmora-notifier.so"),
                        home.filePath("bin/pelmora-notifier.so")));
    const QString annFile = home.filePath("bin/Pelmora.ini");
    const QString bobFile = config + "/mailboxes/work.ini";
    QVERIFY(WriteFile(annFile, Account(server.Port(), "pop3", "ann", annPlace)));
    QVERIFY(WriteFile(bobFile, Account(server.ImapPort(), "imap", "bob", bobPlace)));
    // A settings file of its own elsewhere, and a link to it.
    const QString otherFile = home.filePath("elsewhere/other.ini");
    QVERIFY(QDir().mkpath(home.filePath("elsewhere")));
    QVERIFY(WriteFile(otherFile, Account(server.Port(), "pop3", "ann", {500, 100})));
    QVERIFY(QFile::link(otherFile, home.filePath("link.ini")));

    QProcessEnvironment environment = display.Environment();
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_STATE_HOME", home.filePath("state"));
    environment.insert("LANG", "C");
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

    // The settings sheet open in bob's envelope, through its menu ("setting...").
    const QPoint onBob = bobPlace + QPoint(30, 12);
    QVERIFY(display.Xdotool({"mousemove", QString::number(onBob.x()), QString::number(onBob.y())}));
    QVERIFY(display.Xdotool({"click", "3"}));
    QTest::qWait(1000);
    // "setting...": the second item that can be chosen (the name above it cannot).
    QVERIFY(display.Xdotool({"key", "Down", "Down", "Return"}));
    QVERIFY2(Within([&] { return SheetShown(display, notifier.processId()); }, 20000),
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

QTEST_GUILESS_MAIN(TestMailboxesEndToEnd)
#include "test_mailboxes_e2e.moc"
