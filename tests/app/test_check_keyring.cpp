// pelmora --check beside a secret service that never answers (it owns the service's name on a
// bus of the test's own and swallows every call): with the password in the settings file the
// check never asks it, and no check waits at its end for an answer it no longer needs.
#include "tests/support/DovecotServer.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

class TestCheckKeyring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void LeavesASilentStoreAlone_data();
    void LeavesASilentStoreAlone();

private:
    CDovecotServer m_server;
    QTemporaryDir m_dir;
};

void TestCheckKeyring::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_server.Start(error), qPrintable(error));
    QVERIFY(m_server.AddUser("alice", "secret"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(m_server.AddMessage("alice", ReadFile(DataPath("pop3/plain.eml"))));
}

void TestCheckKeyring::cleanupTestCase()
{
    m_server.Stop();
}

void TestCheckKeyring::LeavesASilentStoreAlone_data()
{
    QTest::addColumn<bool>("passwordInFile");
    QTest::addColumn<bool>("serverThere"); // false: a port nobody listens on
    // The store's service is ended once the check's call reached it (none may reach it otherwise).
    QTest::addColumn<bool>("storeWaited");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("errStart");
    QTest::newRow("password in the file")
        << true << true << false << 0 << QByteArray("3 messages\n") << QByteArray();
    QTest::newRow("password in the file, no server")
        << true << false << false << 1 << QByteArray()
        << QByteArray("POP3 server name is incorrect.");
    // The store is asked while the connection is made; nothing needs its answer any more.
    QTest::newRow("password in the store, no server")
        << false << false << false << 1 << QByteArray()
        << QByteArray("POP3 server name is incorrect.");
    // PASS waits for the store (here until the service goes away: then there is no password).
    QTest::newRow("password in the store")
        << false << true << true << 1 << QByteArray() << QByteArray("-ERR");
}

void TestCheckKeyring::LeavesASilentStoreAlone()
{
    QFETCH(bool, passwordInFile);
    QFETCH(bool, serverThere);
    QFETCH(bool, storeWaited);
    QFETCH(int, exit);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, errStart);

    QProcess bus;
    bus.start("dbus-daemon", {"--config-file=" + DataPath("core/bus-without-services.conf"),
                              "--nofork", "--print-address=1"});
    QVERIFY(bus.waitForReadyRead(10000));
    const QString address = QString::fromUtf8(bus.readLine().trimmed());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
    QProcess service;
    service.setProcessEnvironment(environment);
    service.start(QStringLiteral(SILENT_SECRET_SERVICE));
    QVERIFY(service.waitForReadyRead(10000));
    QCOMPARE(service.readLine(), QByteArray("ready\n"));

    quint16 port = m_server.Port();
    if (!serverThere) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        port = closed.serverPort();
    }
    const QString path =
        m_dir.filePath(QStringLiteral("%1/Pelmora.ini").arg(QTest::currentDataTag()));
    QVERIFY(
        WriteFile(path, "[POP3]\npop3 server=127.0.0.1\nport number=" + QByteArray::number(port) +
                            "\nuser name=alice\n" + (passwordInFile ? "password=secret\n" : "")));

    QElapsedTimer timer;
    timer.start();
    QProcess pelmora;
    pelmora.setProcessEnvironment(environment);
    pelmora.start(QStringLiteral(PELMORA_BINARY), {"--check", "--config", path});
    if (storeWaited) {
        QVERIFY(service.waitForReadyRead(10000));
        QVERIFY(!pelmora.waitForFinished(1000));
        service.terminate();
    }
    const bool bFinished = pelmora.waitForFinished(60000);
    const qint64 elapsed = timer.elapsed();
    qInfo("ended after %lld ms", elapsed);
    service.terminate();
    service.waitForFinished();
    const QByteArray calls = service.readAllStandardOutput();
    bus.terminate();
    bus.waitForFinished();
    QVERIFY(bFinished);
    QCOMPARE(pelmora.exitCode(), exit);
    QCOMPARE(pelmora.readAllStandardOutput(), out);
    const QByteArray err = pelmora.readAllStandardError();
    QVERIFY2(err.startsWith(errStart), err.constData());
    QVERIFY2(elapsed < 5000, QByteArray::number(elapsed).constData());
    if (passwordInFile)
        QCOMPARE(calls, QByteArray());
}

QTEST_GUILESS_MAIN(TestCheckKeyring)
#include "test_check_keyring.moc"
