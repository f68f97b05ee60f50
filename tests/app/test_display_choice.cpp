// Which display the notifier asks Qt for: X11 (XWayland) inside a Wayland session when one is
// reachable, and a clear word about what will not work when none is.
#include "app/DisplayChoice.h"
#include "tests/support/PrivateDisplay.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A socket file that nothing listens on, as a compositor that ended leaves behind.
bool MakeStaleSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path in the file system's encoding, as the socket address takes bytes.
    const QByteArray name = QFile::encodeName(path);
    // The name must leave room for a closing zero, which the zeroed address supplies: with Linux's
    // 108 bytes for sun_path, a name of 107 bytes fits and one of 108 is refused.
    if (fd < 0 || std::size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::copy(name.begin(), name.end(), address.sun_path);
    // Binding creates the file. The socket never listens, and closing it does not remove the file,
    // so a later connection finds the path but is refused.
    const bool bBound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bBound;
}

}  // namespace

// Tests the choice on two levels. Chooses and ScalesByWholeFactors call the functions in this
// process with an environment built from the row, so the tester's own desktop plays no part. The
// other two start the real program with a prepared environment and judge it by its exit status,
// its standard error and its window.
class TestDisplayChoice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void Chooses_data();
    void Chooses();
    void WithoutDisplaySaysSoAndEnds_data();
    void WithoutDisplaySaysSoAndEnds();
    void UsesTheDisplayThatAnswers_data();
    void UsesTheDisplayThatAnswers();
    void ScalesByWholeFactors_data();
    void ScalesByWholeFactors();
};

void TestDisplayChoice::Chooses_data()
{
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QStringList>("answering");  // the displays that answer, "wayland" or "x"
    // The Qt platform to ask for; empty when the choice names none, either because Qt is left to
    // itself or because no display answered.
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<bool>("warns");
    QTest::addColumn<QString>("failure");  // the line said before ending, empty: none
    const QStringList both{"wayland", "x"};
    QTest::newRow("X11 session") << QStringList{"DISPLAY=:0", "XDG_SESSION_TYPE=x11"} << both
                                 << QByteArray() << false << QString();
    QTest::newRow("Wayland with XWayland")
        << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"} << both << QByteArray("xcb")
        << false << QString();
    // Only the session type tells of Wayland here, as WAYLAND_DISPLAY is not set.
    QTest::newRow("Wayland by session type")
        << QStringList{"XDG_SESSION_TYPE=wayland", "DISPLAY=:1"} << both << QByteArray("xcb")
        << false << QString();
    // The X probe would say yes, but no DISPLAY is named, so X must not be chosen.
    QTest::newRow("Wayland without X") << QStringList{"WAYLAND_DISPLAY=wayland-0"} << both
                                       << QByteArray("wayland") << true << QString();
    // Nothing answers in this row, yet there is neither warning nor failure: a platform the user
    // has set is left alone.
    QTest::newRow("the user's own choice")
        << QStringList{"WAYLAND_DISPLAY=wayland-0", "QT_QPA_PLATFORM=wayland"} << QStringList{}
        << QByteArray() << false << QString();
    QTest::newRow("Wayland gone, X there")
        << QStringList{"WAYLAND_DISPLAY=wayland-9", "DISPLAY=:0"} << QStringList{"x"}
        << QByteArray("xcb") << false << QString();
    // DISPLAY is set but does not answer, so the result is the same as without X: Wayland, with
    // the warning.
    QTest::newRow("X gone, Wayland there")
        << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"} << QStringList{"wayland"}
        << QByteArray("wayland") << true << QString();
    // Both displays tried are named, Wayland first; the next row, with only DISPLAY set, names X
    // alone.
    QTest::newRow("neither there")
        << QStringList{"WAYLAND_DISPLAY=wayland-9", "DISPLAY=:99"} << QStringList{}
        << QByteArray() << false << QString("Wayland \"wayland-9\", X \":99\"");
    QTest::newRow("X gone in an X11 session") << QStringList{"DISPLAY=:99"} << QStringList{}
                                              << QByteArray() << false << QString("X \":99\"");
}

void TestDisplayChoice::Chooses()
{
    QFETCH(QStringList, variables);
    QFETCH(QStringList, answering);
    QFETCH(QByteArray, platform);
    QFETCH(bool, warns);
    QFETCH(QString, failure);
    QProcessEnvironment environment;
    for (const QString& variable : variables)
        environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    const CDisplayProbes probes{
        [&](const QProcessEnvironment&) { return answering.contains("wayland"); },
        [&](const QString&) { return answering.contains("x"); }};
    const CDisplayChoice choice = ChooseDisplay(environment, probes);
    QCOMPARE(choice.m_strQpaPlatform, platform);
    // Checked both ways: a warning where none is expected fails as well.
    QCOMPARE(!choice.m_strWarning.isEmpty(), warns);
    if (warns)
        QVERIFY(choice.m_strWarning.contains("above other windows"));
    if (failure.isEmpty())
        QCOMPARE(choice.m_strFailure, QString());
    else
        QCOMPARE(choice.m_strFailure, "pelmora: the envelope needs a desktop session, and no "
                                      "display answered (" + failure +
                                          "); 'pelmora --check' works without one.");
}

void TestDisplayChoice::WithoutDisplaySaysSoAndEnds_data()
{
    QTest::addColumn<QStringList>("variables");  // $RUNTIME: a folder with a stale socket in it
    QTest::addColumn<QByteArray>("tried");       // the displays named, empty: none
    QTest::newRow("no display named") << QStringList{} << QByteArray();
    QTest::newRow("a display that does not open")
        << QStringList{"DISPLAY=:9999"} << QByteArray("X \":9999\"");
    // A platform set by the user is not replaced, but the program must still end with its own
    // message when that platform has no display to open.
    QTest::newRow("X11 asked for, none named") << QStringList{"QT_QPA_PLATFORM=xcb"} << QByteArray();
    // The session type alone names no display, so the message lists none as tried.
    QTest::newRow("Wayland session without either display")
        << QStringList{"XDG_SESSION_TYPE=wayland"} << QByteArray();
    // The runtime folder exists but has no such socket; the next row has the socket file with
    // nobody behind it. Both must count as not answering.
    QTest::newRow("a Wayland display that is gone")
        << QStringList{"WAYLAND_DISPLAY=wayland-9", "XDG_RUNTIME_DIR=$RUNTIME"}
        << QByteArray("Wayland \"wayland-9\"");
    QTest::newRow("a Wayland socket nobody listens on")
        << QStringList{"WAYLAND_DISPLAY=stale-0", "XDG_RUNTIME_DIR=$RUNTIME"}
        << QByteArray("Wayland \"stale-0\"");
    // WAYLAND_DISPLAY may hold an absolute path, which needs no runtime folder; the folder given
    // here does not exist, so only the path can lead to the socket.
    QTest::newRow("a Wayland socket by its path, nobody listening")
        << QStringList{"WAYLAND_DISPLAY=$RUNTIME/stale-0", "XDG_RUNTIME_DIR=/nonexistent"}
        << QByteArray("Wayland \"$RUNTIME/stale-0\"");
    // A plain name is looked up in XDG_RUNTIME_DIR, so without that variable there is no socket to
    // try. The display is still named in the message.
    QTest::newRow("a Wayland display without its runtime folder")
        << QStringList{"WAYLAND_DISPLAY=wayland-0"} << QByteArray("Wayland \"wayland-0\"");
    QTest::newRow("neither the Wayland nor the X display answers")
        << QStringList{"WAYLAND_DISPLAY=stale-0", "XDG_RUNTIME_DIR=$RUNTIME", "DISPLAY=:9999"}
        << QByteArray("Wayland \"stale-0\", X \":9999\"");
}

// As over SSH, or after the desktop session ended: one line that says what is missing, which
// displays were tried, and what works without one; status 1, no abort (Qt's own message would
// suggest reinstalling).
void TestDisplayChoice::WithoutDisplaySaysSoAndEnds()
{
    QFETCH(QStringList, variables);
    QFETCH(QByteArray, tried);
    QTemporaryDir dir;
    QTemporaryDir runtime;
    QVERIFY(MakeStaleSocket(runtime.filePath("stale-0")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The tester's own desktop is taken out first. Otherwise a row that sets only some of these
    // variables could open a window on it instead of ending.
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR"})
        environment.remove(QString::fromLatin1(name));
    // A copy of each entry, because the placeholder is replaced in it; the folder's name is known
    // only now.
    for (QString variable : variables) {
        variable.replace("$RUNTIME", runtime.path());
        environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    }
    // The message is compared word for word, so it must not follow the tester's LANG.
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    QProcess pelmora;
    pelmora.setProcessEnvironment(environment);
    pelmora.start(QStringLiteral(PELMORA_BINARY), {"--config", dir.filePath("Pelmora.ini")});
    QVERIFY(pelmora.waitForFinished(60000));
    // An abort inside Qt would show as a crash exit, which the exit code alone would not tell
    // apart.
    QCOMPARE(pelmora.exitStatus(), QProcess::NormalExit);
    QCOMPARE(pelmora.exitCode(), 1);
    tried.replace("$RUNTIME", QFile::encodeName(runtime.path()));
    // The whole of standard error is compared, so an additional line from Qt fails too.
    QCOMPARE(pelmora.readAllStandardError(),
             tried.isEmpty()
                 ? QByteArray("pelmora: the envelope needs a desktop session, and no display could "
                              "be opened; 'pelmora --check' works without one.\n")
                 : "pelmora: the envelope needs a desktop session, and no display answered (" +
                       tried + "); 'pelmora --check' works without one.\n");
    // The program must end before it creates a settings file.
    QVERIFY(!QFile::exists(dir.filePath("Pelmora.ini")));
}

void TestDisplayChoice::UsesTheDisplayThatAnswers_data()
{
    // Both rows run with the stale socket in the runtime folder; the first names a display that
    // has no file there.
    QTest::addColumn<QString>("wayland");
    QTest::newRow("a Wayland display that is gone") << "wayland-9";
    QTest::newRow("a Wayland socket nobody listens on") << "stale-0";
}

// A Wayland display that does not answer beside an X display that does: the envelope comes up
// on X, and ends normally.
void TestDisplayChoice::UsesTheDisplayThatAnswers()
{
    QFETCH(QString, wayland);
    CPrivateDisplay display;
    QString error;
    QVERIFY2(display.Start(error, {"-screen", "0", "1024x768x24"}), qPrintable(error));
    QTemporaryDir dir;
    QTemporaryDir runtime;
    QVERIFY(MakeStaleSocket(runtime.filePath("stale-0")));
    QProcessEnvironment environment = display.Environment();
    // A platform set by the user would be kept as it is, and the choice under test would not be
    // made.
    environment.remove("QT_QPA_PLATFORM");
    environment.insert("WAYLAND_DISPLAY", wayland);
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    environment.insert("XDG_SESSION_TYPE", "wayland");
    // Declared after the X server and so destroyed before it: when a check fails midway, the
    // program is ended while its display still exists.
    QProcess pelmora;
    pelmora.setProcessEnvironment(environment);
    pelmora.start(QStringLiteral(PELMORA_BINARY), {"--config", dir.filePath("Pelmora.ini")});
    QVERIFY(pelmora.waitForStarted());
    const QString pid = QString::number(pelmora.processId());
    const bool bShown = WaitFor(
        [&] {
            // The wait also ends when the program does, so an early exit is not waited out for 30
            // seconds. The check of the state below then tells the two outcomes apart.
            return !display.Run("xdotool", {"search", "--onlyvisible", "--pid", pid}, true).isEmpty() ||
                   pelmora.state() == QProcess::NotRunning;
        },
        30000);
    QVERIFY(bShown);
    QCOMPARE(pelmora.state(), QProcess::Running);
    // On Unix this sends SIGTERM. The program has to handle it and return 0, as dying from the
    // signal would count as a crash exit.
    pelmora.terminate();
    QVERIFY(pelmora.waitForFinished(30000));
    // Read before the checks, so that a wrong exit code can be reported together with what the
    // program said.
    const QByteArray err = pelmora.readAllStandardError();
    QCOMPARE(pelmora.exitStatus(), QProcess::NormalExit);
    QVERIFY2(pelmora.exitCode() == 0, err.constData());
    QVERIFY2(!err.contains("no display"), err.constData());
}

void TestDisplayChoice::ScalesByWholeFactors_data()
{
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QStringList>("settings");
    const QString round = QStringLiteral("QT_SCALE_FACTOR_ROUNDING_POLICY=Round");
    // The rounding policy is set even when nothing was asked, as the desktop itself may ask for a
    // fractional scale.
    QTest::newRow("nothing asked") << QStringList{} << QStringList{round};
    // A factor that is already whole needs no new setting, so only the policy is returned.
    QTest::newRow("whole factor kept") << QStringList{"QT_SCALE_FACTOR=2"} << QStringList{round};
    QTest::newRow("1.5 draws at 2") << QStringList{"QT_SCALE_FACTOR=1.5"}
                                    << QStringList{round, "QT_SCALE_FACTOR=2"};
    QTest::newRow("1.25 draws at 1") << QStringList{"QT_SCALE_FACTOR=1.25"}
                                     << QStringList{round, "QT_SCALE_FACTOR=1"};
    // 0.4 would round to 0, which would leave nothing to see, so the result is held at 1.
    QTest::newRow("never below 1") << QStringList{"QT_SCALE_FACTOR=0.4"}
                                   << QStringList{round, "QT_SCALE_FACTOR=1"};
    // A value that cannot be read as a number is neither replaced nor removed.
    QTest::newRow("no number left to Qt") << QStringList{"QT_SCALE_FACTOR=big"}
                                          << QStringList{round};
    // Each entry is rounded on its own and keeps its place, since the place says which screen it
    // is for: 1.5 gives 2, 1 stays, 2.6 gives 3.
    QTest::newRow("screen factors in order")
        << QStringList{"QT_SCREEN_SCALE_FACTORS=1.5;1;2.6"}
        << QStringList{round, "QT_SCREEN_SCALE_FACTORS=2;1;3"};
    // The screen names before the inner equals signs are kept and only the numbers rounded.
    QTest::newRow("screen factors by name")
        << QStringList{"QT_SCREEN_SCALE_FACTORS=HDMI-1=1.75;DP-1=2"}
        << QStringList{round, "QT_SCREEN_SCALE_FACTORS=HDMI-1=2;DP-1=2"};
    // RoundPreferFloor already gives whole factors, so the user's choice stands and nothing is
    // set. PassThrough in the next row would let fractions through and is overridden.
    QTest::newRow("the user's whole rounding")
        << QStringList{"QT_SCALE_FACTOR_ROUNDING_POLICY=RoundPreferFloor"} << QStringList{};
    QTest::newRow("no fractional pass-through")
        << QStringList{"QT_SCALE_FACTOR_ROUNDING_POLICY=PassThrough"} << QStringList{round};
}

// Whatever the desktop or the user asks for, the envelope's pixels are scaled by a whole
// factor, never blurred by a fractional one.
void TestDisplayChoice::ScalesByWholeFactors()
{
    QFETCH(QStringList, variables);
    QFETCH(QStringList, settings);
    QProcessEnvironment environment;
    // Splits at the first equals sign only: "QT_SCREEN_SCALE_FACTORS=HDMI-1=1.75;DP-1=2" gives the
    // value "HDMI-1=1.75;DP-1=2" with its own equals signs intact.
    for (const QString& variable : variables)
        environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    QStringList actual;
    for (const auto& [name, value] : WholeScaleSettings(environment))
        actual << QString::fromUtf8(name + '=' + value);
    // The lists must match in order and length, so a setting too many fails as well as a missing
    // one.
    QCOMPARE(actual, settings);
}

// This process opens no display itself; only the programs it starts do, so the tests also run
// without a desktop.
QTEST_GUILESS_MAIN(TestDisplayChoice)
#include "test_display_choice.moc"
