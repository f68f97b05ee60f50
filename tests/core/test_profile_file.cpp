// The profile file: reading values, integers, and writes that keep every other byte.
#include "core/ProfileFile.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace TestSupport;

class TestProfileFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ReadsValues_data();
    void ReadsValues();
    void ParsesIntegers_data();
    void ParsesIntegers();
    void IntegersFallBackOnlyWhenAbsent();
    void CutsLongValues();
    void WritesKeepOtherLines();
    void WritesIntoMissingFile();
    void SaveKeepsPermissionsAndFailsWithoutHarm();
};

void TestProfileFile::ReadsValues_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("case-insensitive names, blanks and quotes") << QByteArray("POP3")
                                                               << QByteArray("pop3 server")
                                                               << QByteArray("mail.example.org");
    QTest::newRow("single quotes") << QByteArray("pop3") << QByteArray("USER NAME")
                                   << QByteArray("alice smith");
    QTest::newRow("blanks inside quotes kept, outside dropped")
        << QByteArray("POP3") << QByteArray("password") << QByteArray("plain secret");
    QTest::newRow("quotes that do not enclose the value")
        << QByteArray("other") << QByteArray("application")
        << QByteArray("\"/usr/bin/thunderbird\" -mail");
    QTest::newRow("absent key") << QByteArray("POP3") << QByteArray("nothing") << QByteArray();
    QTest::newRow("absent section") << QByteArray("NONE") << QByteArray("X") << QByteArray();
    QTest::newRow("key of another section") << QByteArray("OTHER") << QByteArray("X")
                                            << QByteArray();
}

void TestProfileFile::ReadsValues()
{
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    CProfileFile file(Std(DataPath("settings/hand-edited.ini")));
    QVERIFY(file.Load());
    QCOMPARE(Bytes(file.GetString(Std(section), Std(key))), expected);
}

void TestProfileFile::ParsesIntegers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint32>("expected");
    QTest::newRow("plain") << QByteArray("110") << 110;
    QTest::newRow("blanks and sign") << QByteArray("  -30") << -30;
    QTest::newRow("plus sign") << QByteArray("+7") << 7;
    QTest::newRow("trailing text") << QByteArray("12abc") << 12;
    QTest::newRow("not a number") << QByteArray("abc") << 0;
    QTest::newRow("empty") << QByteArray("") << 0;
    QTest::newRow("lone sign") << QByteArray("-") << 0;
    QTest::newRow("hex prefix is not hex") << QByteArray("0x10") << 0;
    QTest::newRow("beyond 32 bits") << QByteArray("99999999999")
                                    << std::numeric_limits<qint32>::max();
    QTest::newRow("below 32 bits") << QByteArray("-99999999999")
                                   << std::numeric_limits<qint32>::min();
}

void TestProfileFile::ParsesIntegers()
{
    QFETCH(QByteArray, text);
    QFETCH(qint32, expected);
    QCOMPARE(ParseProfileInt(Std(text)), expected);
}

void TestProfileFile::IntegersFallBackOnlyWhenAbsent()
{
    CProfileFile file(Std(DataPath("settings/hand-edited.ini")));
    QVERIFY(file.Load());
    QCOMPARE(file.GetInt("POP3", "port number", 110), 995);
    QCOMPARE(file.GetInt("POP3", "update", 10), 0);
    QCOMPARE(file.GetInt("POP3", "missing", 10), 10);
    QCOMPARE(file.GetInt("POSITION", "y", 0), -30);
}

void TestProfileFile::CutsLongValues()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("long.ini");
    QVERIFY(WriteFile(path, "[OTHER]\napplication=" + QByteArray(2000, 'a') + "\n"));
    CProfileFile file(Std(path));
    QVERIFY(file.Load());
    QCOMPARE(file.GetString("OTHER", "application"), std::string(1023, 'a'));
}

void TestProfileFile::WritesKeepOtherLines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Pelmora.ini");
    const QByteArray original = "; comment\r\n[POP3]\r\nPort Number = 1\r\nunknown=x\r\n\r\n"
                                "[OTHER]\r\nplay sound=1\r\n";
    QVERIFY(WriteFile(path, original));
    CProfileFile file(Std(path));
    QVERIFY(file.Load());
    file.SetInt("pop3", "port number", 995);      // replaced in place
    file.SetString("POP3", "user name", "bob");   // end of its section, before the blank line
    file.SetString("POSITION", "X", "5");         // new section at the end
    file.RemoveKey("other", "PLAY SOUND");
    // A line break in a value would write lines of its own: the value ends there.
    file.SetString("OTHER", "sound file", "/tmp/a\n[POP3]\npassword=x");
    file.SetString("OTHER", "application", "mail\rer");
    QVERIFY(file.Save());
    QCOMPARE(ReadFile(path), QByteArray("; comment\r\n[POP3]\r\nport number=995\r\nunknown=x\r\n"
                                        "user name=bob\r\n\r\n[OTHER]\r\nsound file=/tmp/a\r\n"
                                        "application=mail\r\n[POSITION]\r\nX=5\r\n"));
}

void TestProfileFile::WritesIntoMissingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("new/folder/Pelmora.ini");
    CProfileFile file(Std(path));
    QVERIFY(!file.Load());
    QVERIFY(!CProfileFile(Std(dir.path())).Load());  // a folder is no file
    file.SetString("POP3", "pop3 server", "host");
    file.SetInt("COLOR", "normal color R", 220);
    QVERIFY(file.Save());
    QCOMPARE(ReadFile(path), QByteArray("[POP3]\npop3 server=host\n[COLOR]\nnormal color R=220\n"));
}

void TestProfileFile::SaveKeepsPermissionsAndFailsWithoutHarm()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Pelmora.ini");
    QVERIFY(WriteFile(path, "[POP3]\nupdate=5\n"));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    const QFile::Permissions before = QFile::permissions(path);
    CProfileFile file(Std(path));
    QVERIFY(file.Load());
    file.SetInt("POP3", "update", 7);
    QVERIFY(file.Save());
    QCOMPARE(QFile::permissions(path), before);
    QCOMPARE(ReadFile(path), QByteArray("[POP3]\nupdate=7\n"));

    // A file whose folder cannot hold it: nothing is written, nothing else is touched.
    CProfileFile blocked(Std(path + "/Pelmora.ini"));
    blocked.SetInt("POP3", "update", 9);
    QVERIFY(!blocked.Save());
    QCOMPARE(ReadFile(path), QByteArray("[POP3]\nupdate=7\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Pelmora.ini"});
}

QTEST_GUILESS_MAIN(TestProfileFile)
#include "test_profile_file.moc"
