// Which display the notifier asks Qt for: X11 (XWayland) inside a Wayland session when one is
// reachable, and a clear word about what will not work when none is.
#include "app/DisplayChoice.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestDisplayChoice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void Chooses_data();
    void Chooses();
    void WithoutDisplaySaysSoAndEnds_data();
    void WithoutDisplaySaysSoAndEnds();
    void ScalesByWholeFactors_data();
    void ScalesByWholeFactors();
};

void TestDisplayChoice::Chooses_data()
{
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<bool>("warns");
    QTest::newRow("X11 session") << QStringList{"DISPLAY=:0", "XDG_SESSION_TYPE=x11"}
                                 << QByteArray() << false;
    QTest::newRow("Wayland with XWayland")
        << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"} << QByteArray("xcb") << false;
    QTest::newRow("Wayland by session type") << QStringList{"XDG_SESSION_TYPE=wayland", "DISPLAY=:1"}
                                             << QByteArray("xcb") << false;
    QTest::newRow("Wayland without X") << QStringList{"WAYLAND_DISPLAY=wayland-0"} << QByteArray()
                                       << true;
    QTest::newRow("the user's own choice")
        << QStringList{"WAYLAND_DISPLAY=wayland-0", "QT_QPA_PLATFORM=wayland"} << QByteArray()
        << false;
}

void TestDisplayChoice::Chooses()
{
    QFETCH(QStringList, variables);
    QFETCH(QByteArray, platform);
    QFETCH(bool, warns);
    QProcessEnvironment environment;
    for (const QString& variable : variables)
        environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    const CDisplayChoice choice = ChooseDisplay(environment);
    QCOMPARE(choice.m_strQpaPlatform, platform);
    QCOMPARE(!choice.m_strWarning.isEmpty(), warns);
    if (warns)
        QVERIFY(choice.m_strWarning.contains("above other windows"));
}

void TestDisplayChoice::WithoutDisplaySaysSoAndEnds_data()
{
    QTest::addColumn<QStringList>("variables");
    QTest::newRow("no display named") << QStringList{};
    QTest::newRow("a display that does not open") << QStringList{"DISPLAY=:9999"};
    QTest::newRow("X11 asked for, none named") << QStringList{"QT_QPA_PLATFORM=xcb"};
    QTest::newRow("Wayland session without either display")
        << QStringList{"XDG_SESSION_TYPE=wayland"};
}

// As over SSH: one line that says what is missing and what works without it, status 1, no
// abort (Qt's own message would suggest reinstalling).
void TestDisplayChoice::WithoutDisplaySaysSoAndEnds()
{
    QFETCH(QStringList, variables);
    QTemporaryDir dir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        environment.remove(QString::fromLatin1(name));
    for (const QString& variable : variables)
        environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    QProcess pelmora;
    pelmora.setProcessEnvironment(environment);
    pelmora.start(QStringLiteral(PELMORA_BINARY), {"--config", dir.filePath("Pelmora.ini")});
    QVERIFY(pelmora.waitForFinished(60000));
    QCOMPARE(pelmora.exitStatus(), QProcess::NormalExit);
    QCOMPARE(pelmora.exitCode(), 1);
    QCOMPARE(pelmora.readAllStandardError(),
             QByteArray("pelmora: the envelope needs a desktop session, and no display could be "
                        "opened; 'pelmora --check' works without one.\n"));
    QVERIFY(!QFile::exists(dir.filePath("Pelmora.ini")));
}

void TestDisplayChoice::ScalesByWholeFactors_data()
{
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QStringList>("settings");
    const QString round = QStringLiteral("QT_SCALE_FACTOR_ROUNDING_POLICY=Round");
    QTest::newRow("nothing asked") << QStringList{} << QStringList{round};
    QTest::newRow("whole factor kept") << QStringList{"QT_SCALE_FACTOR=2"} << QStringList{round};
    QTest::newRow("1.5 draws at 2") << QStringList{"QT_SCALE_FACTOR=1.5"}
                                    << QStringList{round, "QT_SCALE_FACTOR=2"};
    QTest::newRow("1.25 draws at 1") << QStringList{"QT_SCALE_FACTOR=1.25"}
                                     << QStringList{round, "QT_SCALE_FACTOR=1"};
    QTest::newRow("never below 1") << QStringList{"QT_SCALE_FACTOR=0.4"}
                                   << QStringList{round, "QT_SCALE_FACTOR=1"};
    QTest::newRow("no number left to Qt") << QStringList{"QT_SCALE_FACTOR=big"}
                                          << QStringList{round};
    QTest::newRow("screen factors in order")
        << QStringList{"QT_SCREEN_SCALE_FACTORS=1.5;1;2.6"}
        << QStringList{round, "QT_SCREEN_SCALE_FACTORS=2;1;3"};
    QTest::newRow("screen factors by name")
        << QStringList{"QT_SCREEN_SCALE_FACTORS=HDMI-1=1.75;DP-1=2"}
        << QStringList{round, "QT_SCREEN_SCALE_FACTORS=HDMI-1=2;DP-1=2"};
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
    for (const QString& variable : variables)
        environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    QStringList actual;
    for (const auto& [name, value] : WholeScaleSettings(environment))
        actual << QString::fromUtf8(name + '=' + value);
    QCOMPARE(actual, settings);
}

QTEST_GUILESS_MAIN(TestDisplayChoice)
#include "test_display_choice.moc"
