// Which display the notifier asks Qt for: X11 (XWayland) inside a Wayland session when one is
// reachable, and a clear word about what will not work when none is.
#include "app/DisplayChoice.h"

#include <QTest>

class TestDisplayChoice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void Chooses_data();
    void Chooses();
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

QTEST_GUILESS_MAIN(TestDisplayChoice)
#include "test_display_choice.moc"
