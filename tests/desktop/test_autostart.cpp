// The start-at-login entry: written so the desktop runs exactly our program and file, removed
// again, and valid as a desktop entry whatever the paths hold.
#include "desktop/Autostart.h"
#include "tests/support/TestSupport.h"

#include <QDir>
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
    void cleanup();
    void WritesAndRemovesTheEntry_data();
    void WritesAndRemovesTheEntry();
    void TakesOverTheEarlierEntry_data();
    void TakesOverTheEarlierEntry();

private:
    QTemporaryDir m_config;
};

void TestAutostart::init()
{
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
}

void TestAutostart::cleanup()
{
    QVERIFY(QDir(m_config.filePath("autostart")).removeRecursively());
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
    // A line break must not end the Exec line: the rest would be keys of its own.
    QTest::newRow("line breaks, tab and CR in the settings path")
        << "/usr/bin/pelmora" << "/tmp/a\nExec=/bin/evil\n[Desktop Entry]\tb\r.ini"
        << QByteArray("\"/usr/bin/pelmora\" --config "
                      "\"/tmp/a\\nExec=/bin/evil\\n[Desktop Entry]\\tb\\r.ini\"");
    QTest::newRow("other control character refused")
        << "/usr/bin/pelmora" << "/tmp/a\x01.ini" << QByteArray();
    QTest::newRow("DEL in the program refused")
        << "/usr/bin/pel\x7fmora" << QString() << QByteArray();
}

void TestAutostart::WritesAndRemovesTheEntry()
{
    QFETCH(QString, program);
    QFETCH(QString, config);
    QFETCH(QByteArray, exec);
    // Named like the launcher, so the desktop's startup settings show it as Pelmora's.
    const QString path = m_config.filePath("autostart/" PELMORA_APP_ID ".desktop");
    QCOMPARE(AutostartEntryPath(), path);
    QVERIFY(!IsAutostartEnabled());

    QString error;
    if (exec.isEmpty()) {
        QVERIFY(!SetAutostart(true, program, config, &error));
        QVERIFY(error.contains("control character"));
        QVERIFY(!IsAutostartEnabled());
        return;
    }
    QVERIFY(SetAutostart(true, program, config, &error));
    QVERIFY(error.isEmpty());
    QVERIFY(IsAutostartEnabled());
    const QByteArray entry = ReadFile(path);
    QVERIFY2(entry.contains("\nExec=" + exec + "\n"), entry.constData());
    QCOMPARE(entry.count("\nExec="), 1);
    QCOMPARE(entry.count("[Desktop Entry]\n"), 1);
    QProcess validate;
    validate.start("desktop-file-validate", {path});
    QVERIFY(validate.waitForFinished());
    QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());

    QVERIFY(SetAutostart(false, program));
    QVERIFY(!IsAutostartEnabled());
    QVERIFY(SetAutostart(false, program));  // removing what is not there is fine
}

void TestAutostart::TakesOverTheEarlierEntry_data()
{
    QTest::addColumn<bool>("alsoNewEntry");
    QTest::addColumn<bool>("enable");
    QTest::newRow("earlier entry alone, kept on") << false << true;
    QTest::newRow("earlier entry alone, turned off") << false << false;
    QTest::newRow("both entries, kept on") << true << true;
    QTest::newRow("both entries, turned off") << true << false;
}

// Earlier versions named the entry pelmora.desktop: a user who turned "Start at login" on then
// still sees it on, and the next change leaves exactly one entry, or none.
void TestAutostart::TakesOverTheEarlierEntry()
{
    QFETCH(bool, alsoNewEntry);
    QFETCH(bool, enable);
    const QString oldPath = m_config.filePath("autostart/pelmora.desktop");
    const QString newPath = m_config.filePath("autostart/" PELMORA_APP_ID ".desktop");
    QCOMPARE(OldAutostartEntryPath(), oldPath);
    QVERIFY(QDir().mkpath(m_config.filePath("autostart")));
    QVERIFY(WriteFile(oldPath, "[Desktop Entry]\nType=Application\nName=Pelmora\nExec=pelmora\n"));
    if (alsoNewEntry)
        QVERIFY(WriteFile(newPath, ReadFile(oldPath)));
    QVERIFY(IsAutostartEnabled());

    QVERIFY(SetAutostart(enable, "/usr/bin/pelmora"));
    QCOMPARE(IsAutostartEnabled(), enable);
    QVERIFY(!QFile::exists(oldPath));
    QCOMPARE(QFile::exists(newPath), enable);
    if (enable)
        QVERIFY(ReadFile(newPath).contains("\nExec=\"/usr/bin/pelmora\"\n"));
}

QTEST_GUILESS_MAIN(TestAutostart)
#include "test_autostart.moc"
