// The start-at-login entry: written so the desktop runs exactly our program and file, removed
// again, and valid as a desktop entry whatever the paths hold.
#include "desktop/Autostart.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

class TestAutostart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void WritesAndRemovesTheEntry_data();
    void WritesAndRemovesTheEntry();

private:
    QTemporaryDir m_config;
};

void TestAutostart::init()
{
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
}

void TestAutostart::WritesAndRemovesTheEntry_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("config");
    QTest::addColumn<QByteArray>("exec");
    QTest::newRow("plain") << "/usr/bin/pelmora" << QString() << QByteArray("\"/usr/bin/pelmora\"");
    QTest::newRow("spaces and a settings file")
        << "/opt/my apps/pelmora" << "/home/u/My Mail.ini"
        << QByteArray("\"/opt/my apps/pelmora\" --config \"/home/u/My Mail.ini\"");
    QTest::newRow("characters a shell or the entry would read")
        << "/opt/$HOME`x`/pel\"mora" << "/tmp/100%\\a.ini"
        << QByteArray("\"/opt/\\\\$HOME\\\\`x\\\\`/pel\\\\\"mora\" --config \"/tmp/100%%\\\\\\\\a.ini\"");
}

void TestAutostart::WritesAndRemovesTheEntry()
{
    QFETCH(QString, program);
    QFETCH(QString, config);
    QFETCH(QByteArray, exec);
    const QString path = m_config.filePath("autostart/pelmora.desktop");
    QCOMPARE(AutostartEntryPath(), path);
    QVERIFY(!IsAutostartEnabled());

    QVERIFY(SetAutostart(true, program, config));
    QVERIFY(IsAutostartEnabled());
    const QByteArray entry = ReadFile(path);
    QVERIFY2(entry.contains("\nExec=" + exec + "\n"), entry.constData());
    QProcess validate;
    validate.start("desktop-file-validate", {path});
    QVERIFY(validate.waitForFinished());
    QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());

    QVERIFY(SetAutostart(false, program));
    QVERIFY(!IsAutostartEnabled());
    QVERIFY(SetAutostart(false, program));  // removing what is not there is fine
}

QTEST_GUILESS_MAIN(TestAutostart)
#include "test_autostart.moc"
