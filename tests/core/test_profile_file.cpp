// The profile file: reading values, integers, and writes that keep every other byte.
#include "core/ProfileFile.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#include <sys/stat.h>
#include <unistd.h>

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
    void KeepsLongValues();
    void WritesKeepOtherLines();
    void WritesIntoMissingFile();
    void SaveKeepsPermissionsAndFailsWithoutHarm();
    void ValuesReadBackAsWritten_data();
    void ValuesReadBackAsWritten();
    void SavesThroughSymbolicLinks();
    void RefusesWhatIsNoRegularFile_data();
    void RefusesWhatIsNoRegularFile();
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

void TestProfileFile::KeepsLongValues()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("long.ini");
    QVERIFY(WriteFile(path, "[OTHER]\napplication=" + QByteArray(2000, 'a') + "\n"));
    CProfileFile file(Std(path));
    QVERIFY(file.Load());
    QCOMPARE(file.GetString("OTHER", "application"), std::string(2000, 'a'));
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

    // A new file gets the mode the user's umask gives any new file.
    const mode_t mask = ::umask(027);
    CProfileFile created(Std(dir.filePath("new.ini")));
    created.SetInt("POP3", "update", 1);
    const bool bSaved = created.Save();
    ::umask(mask);
    QVERIFY(bSaved);
    struct stat info{};
    QCOMPARE(::stat(QFile::encodeName(dir.filePath("new.ini")).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0640));
}

void TestProfileFile::ValuesReadBackAsWritten_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("line");  // as it stands in the file
    QTest::newRow("plain") << QByteArray("/usr/bin/mailer -c") << QByteArray("/usr/bin/mailer -c");
    QTest::newRow("quotes inside only")
        << QByteArray("\"/usr/bin/thunderbird\" -mail") << QByteArray("\"/usr/bin/thunderbird\" -mail");
    QTest::newRow("quoted program and argument")
        << QByteArray("\"/opt/My Mail/bin/mailer\" \"--compose\"")
        << QByteArray("\"\"/opt/My Mail/bin/mailer\" \"--compose\"\"");
    QTest::newRow("single quotes around") << QByteArray("'a b'") << QByteArray("\"'a b'\"");
    QTest::newRow("two quotes") << QByteArray("\"\"") << QByteArray("\"\"\"\"");
    QTest::newRow("one quote") << QByteArray("\"") << QByteArray("\"");
    QTest::newRow("mixed quotes") << QByteArray("'a\"") << QByteArray("'a\"");
    QTest::newRow("blank in front") << QByteArray(" x") << QByteArray("\" x\"");
    QTest::newRow("tab at the end") << QByteArray("x\t") << QByteArray("\"x\t\"");
    QTest::newRow("only blanks") << QByteArray("  ") << QByteArray("\"  \"");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

// Whatever the program writes reads back the same after a restart; a double click must run
// the same command line tomorrow as today.
void TestProfileFile::ValuesReadBackAsWritten()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, line);
    QTemporaryDir dir;
    const QString path = dir.filePath("Pelmora.ini");
    CProfileFile file(Std(path));
    file.SetString("OTHER", "application", Std(value));
    QVERIFY(file.Save());
    QCOMPARE(ReadFile(path), "[OTHER]\napplication=" + line + "\n");
    CProfileFile reread(Std(path));
    QVERIFY(reread.Load());
    QCOMPARE(Bytes(reread.GetString("OTHER", "application")), value);
}

// The settings file is often a link into a folder of the user's own files: the file there is
// written, atomically beside itself, and the link stays a link.
void TestProfileFile::SavesThroughSymbolicLinks()
{
    QTemporaryDir dir;
    const QString real = dir.filePath("dotfiles/pelmora/real.ini");
    QVERIFY(WriteFile(real, "[POP3]\nupdate=5\n; mine\n"));
    QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // A chain: relative link to a relative link.
    QVERIFY(QFile::link("dotfiles/pelmora/real.ini", dir.filePath("middle.ini")));
    QVERIFY(QDir(dir.path()).mkdir("config"));
    QVERIFY(QFile::link("../middle.ini", dir.filePath("config/Pelmora.ini")));
    const QString path = dir.filePath("config/Pelmora.ini");
    QCOMPARE(QFileInfo(QString::fromStdString(FollowFileLinks(Std(path)))).canonicalFilePath(),
             QFileInfo(real).canonicalFilePath());

    CProfileFile file(Std(path));
    QVERIFY(file.Load());
    file.SetInt("POP3", "update", 7);
    QVERIFY(file.Save());
    QVERIFY(QFileInfo(path).isSymLink());
    QVERIFY(QFileInfo(dir.filePath("middle.ini")).isSymLink());
    QCOMPARE(ReadFile(real), QByteArray("[POP3]\nupdate=7\n; mine\n"));
    struct stat info{};
    QCOMPARE(::stat(QFile::encodeName(real).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0640));
    QCOMPARE(QDir(dir.filePath("dotfiles/pelmora")).entryList(QDir::Files | QDir::Hidden),
             QStringList{"real.ini"});
    QCOMPARE(QDir(dir.filePath("config")).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{"Pelmora.ini"});

    // A link to a file not made yet: the file is made where the link points.
    QVERIFY(QFile::link(dir.filePath("later/new.ini"), dir.filePath("dangling.ini")));
    CProfileFile fresh(Std(dir.filePath("dangling.ini")));
    QVERIFY(!fresh.Load());
    fresh.SetInt("POP3", "update", 3);
    QVERIFY(fresh.Save());
    QVERIFY(QFileInfo(dir.filePath("dangling.ini")).isSymLink());
    QCOMPARE(ReadFile(dir.filePath("later/new.ini")), QByteArray("[POP3]\nupdate=3\n"));
}

void TestProfileFile::RefusesWhatIsNoRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("FIFO") << "fifo" << QByteArray("it is a named pipe (FIFO), not a regular file");
    QTest::newRow("/dev/zero") << "zero" << QByteArray("it is a device, not a regular file");
    QTest::newRow("link to /dev/zero")
        << "zero link" << QByteArray("it is a device, not a regular file");
    QTest::newRow("over 1 MiB") << "large" << QByteArray("it is larger than 1 MiB");
}

// Nothing that is no settings file can hold the program: it is not read (a FIFO would block,
// /dev/zero would fill the memory), it says why, and nothing is written over it.
void TestProfileFile::RefusesWhatIsNoRegularFile()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, reason);
    QTemporaryDir dir;
    QString path = dir.filePath("Pelmora.ini");
    const QByteArray large = "[POP3]\nupdate=5\n" + QByteArray(1024 * 1024, ';');
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == "zero")
        path = "/dev/zero";
    else if (kind == "zero link")
        QVERIFY(QFile::link("/dev/zero", path));
    else
        QVERIFY(WriteFile(path, large));

    CProfileFile file(Std(path));
    QVERIFY(!file.Load());
    QCOMPARE(Bytes(file.LoadError()), reason);
    QCOMPARE(file.GetInt("POP3", "update", 10), 10);
    file.SetInt("POP3", "update", 9);
    std::string error;
    QVERIFY(!file.Save(&error));
    QCOMPARE(Bytes(error), reason);

    // Even without a load first, a save never replaces what is no regular file.
    if (kind != "large") {
        CProfileFile blind(Std(path));
        blind.SetInt("POP3", "update", 9);
        QVERIFY(!blind.Save());
    }
    struct stat info{};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    if (kind == "fifo")
        QVERIFY(S_ISFIFO(info.st_mode));
    if (kind == "large")
        QCOMPARE(ReadFile(path), large);
    if (kind != "zero")
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"Pelmora.ini"});
}

QTEST_GUILESS_MAIN(TestProfileFile)
#include "test_profile_file.moc"
