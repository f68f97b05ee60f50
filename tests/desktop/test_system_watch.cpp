// The machine's sleep and network as the notifier hears them from the system bus: logind's
// resume from its owner only, NetworkManager's state, and silence where neither is there.
#include "desktop/NetworkWatch.h"
#include "desktop/SleepWatch.h"
#include "tests/support/PrivateSystemBus.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>

class TestSystemWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void ResumeFromLogindOnly();
    void NoLogindNoSystemBus();
    void NetworkDownAndBack();
};

void TestSystemWatch::init()
{
    // Nothing printed: a desktop without logind or NetworkManager is no fault.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void TestSystemWatch::ResumeFromLogindOnly()
{
    CPrivateSystemBus bus;
    QString error;
    QVERIFY2(bus.Start(error), qPrintable(error));
    // The watch comes first, logind after it: the owner is followed as it changes.
    QDBusConnection connection = QDBusConnection::connectToBus(bus.Address(), "resume");
    QVERIFY(connection.isConnected());
    {
        CSleepWatch watch(connection);
        QVERIFY(watch.IsListening());
        QSignalSpy resumed(&watch, &CSleepWatch::Resumed);
        QVERIFY2(bus.StartServices({"--logind"}, error), qPrintable(error));

        // Anyone may send logind's signal; only logind's own counts.
        QVERIFY(bus.Forge());
        QVERIFY(bus.Say("sleep"));
        QVERIFY(bus.Forge());
        QVERIFY(bus.Say("wake"));
        QTRY_COMPARE_WITH_TIMEOUT(resumed.size(), 1, 10000);
        QVERIFY(bus.Forge());
        QTest::qWait(500);
        QCOMPARE(resumed.size(), 1);
    }
    QDBusConnection::disconnectFromBus("resume");
}

void TestSystemWatch::NoLogindNoSystemBus()
{
    CPrivateSystemBus bus;
    QString error;
    QVERIFY2(bus.Start(error), qPrintable(error));
    QDBusConnection withoutLogind = QDBusConnection::connectToBus(bus.Address(), "empty");
    CSleepWatch quiet(withoutLogind);
    QSignalSpy resumed(&quiet, &CSleepWatch::Resumed);
    QVERIFY(bus.Forge());
    QTest::qWait(300);
    QCOMPARE(resumed.size(), 0);
    QDBusConnection::disconnectFromBus("empty");

    QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none");
    QVERIFY(!none.isConnected());
    CSleepWatch absent(none);
    QVERIFY(!absent.IsListening());
    QDBusConnection::disconnectFromBus("none");
}

void TestSystemWatch::NetworkDownAndBack()
{
    CPrivateSystemBus bus;
    QString error;
    QVERIFY2(bus.Start(error), qPrintable(error));
    QDBusConnection connection = QDBusConnection::connectToBus(bus.Address(), "network");
    {
        // NetworkManager starts disconnected: the first answer already says so.
        QVERIFY2(bus.StartServices({"--network-manager", "20"}, error), qPrintable(error));
        CNetworkWatch watch(connection);
        QSignalSpy changes(&watch, &CNetworkWatch::ReachabilityChanged);
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 10000);
        QCOMPARE(changes.at(0).at(0).toBool(), false);
        QVERIFY(!watch.IsReachable());
        // Connecting says nothing either way; connected again is back.
        QVERIFY(bus.Say("state 40"));
        QVERIFY(bus.Say("state 70"));
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, 10000);
        QCOMPARE(changes.at(1).at(0).toBool(), true);
        QVERIFY(bus.Say("state 20"));
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 3, 10000);
        QCOMPARE(changes.at(2).at(0).toBool(), false);
    }
    {
        // Without NetworkManager: the network counts as reachable, and nothing is said.
        CPrivateSystemBus bare;
        QVERIFY2(bare.Start(error), qPrintable(error));
        QDBusConnection empty = QDBusConnection::connectToBus(bare.Address(), "no-manager");
        CNetworkWatch watch(empty);
        QSignalSpy changes(&watch, &CNetworkWatch::ReachabilityChanged);
        QTest::qWait(300);
        QVERIFY(watch.IsReachable());
        QCOMPARE(changes.size(), 0);
        QDBusConnection::disconnectFromBus("no-manager");
    }
    QDBusConnection::disconnectFromBus("network");
}

QTEST_GUILESS_MAIN(TestSystemWatch)
#include "test_system_watch.moc"
