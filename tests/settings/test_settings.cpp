// Loading and saving the settings: defaults, conversions, the file's other lines, the password.
#include "core/SecretStore.h"
#include "settings/Settings.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <string>

using namespace TestSupport;

namespace {

// An in-memory store that can also play a machine without any secret service.
class CMemorySecretStore final : public ISecretStore
{
public:
    explicit CMemorySecretStore(bool available = true) : m_bAvailable(available) {}
    CSecretResult Read(const std::string& account) override
    {
        CSecretResult result;
        if (!m_bAvailable)
            return result;
        const auto found = m_secrets.find(account);
        result.m_status = found != m_secrets.end() ? SecretStatus::Found : SecretStatus::NotFound;
        if (found != m_secrets.end())
            result.m_secret = found->second;
        return result;
    }
    SecretWrite Write(const std::string& account, const std::string& secret) override
    {
        if (m_bAvailable)
            m_secrets[account] = secret;
        return m_bAvailable ? SecretWrite::Stored : SecretWrite::Unavailable;
    }
    bool m_bAvailable;
    std::map<std::string, std::string> m_secrets;
};

// The session's real keyring, which can stop answering, as a locked keyring whose prompt was
// dismissed, or a bus too slow for the time limit, does.
class CKeyringWithOutage final : public ISecretStore
{
public:
    CSecretResult Read(const std::string& account) override
    {
        if (!m_bAnswering) {
            CSecretResult result;
            result.m_strError = "the keyring did not answer";
            return result;
        }
        return m_keyring.Read(account);
    }
    SecretWrite Write(const std::string& account, const std::string& secret) override
    {
        return m_bAnswering ? m_keyring.Write(account, secret) : SecretWrite::Unavailable;
    }
    bool m_bAnswering = true;

private:
    CKeychainSecretStore m_keyring;
};

QString CopyFixture(const QTemporaryDir& dir, const QString& fixture)
{
    const QString path = dir.filePath("Pelmora.ini");
    QFile::remove(path);
    QFile::copy(DataPath(fixture), path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

}  // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void DefaultsWithoutFile();
    void ReadsHandEditedFile();
    void SaveWritesEveryKeyAndKeepsTheRest();
    void HandWrittenKeyWinsAndMovesIntoTheStore();
    void WithoutStorePasswordIsNeverWrittenNorLost();
    void UnansweredStoreNeverCostsTheStoredPassword_data();
    void UnansweredStoreNeverCostsTheStoredPassword();
    void RealKeyringKeepsOnePasswordPerFile();
    void SettingsFileLocation();
    void AbsoluteNames_data();
    void AbsoluteNames();
    void PositionSurvivesSaves();
    void FailedWriteIsToldAndLosesNothing();
    void ProtocolKeyIsKeptAsWritten_data();
    void ProtocolKeyIsKeptAsWritten();
    void TokenCommandIsWrittenOnlyWhenThere_data();
    void TokenCommandIsWrittenOnlyWhenThere();
};

void TestSettings::DefaultsWithoutFile()
{
    QTemporaryDir dir;
    CMemorySecretStore store;
    CSettings settings;
    settings.m_nPort = 1;  // every member must be overwritten
    settings.m_strServer = "stale";
    LoadSettings(settings, Std(dir.filePath("Pelmora.ini")), store);
    QCOMPARE(settings.m_strServer, std::string());
    QCOMPARE(settings.m_nPort, 110);
    QCOMPARE(settings.m_strUserName, std::string());
    QCOMPARE(settings.m_strPassword, std::string());
    QCOMPARE(settings.m_nUpdateMinutes, 10);
    QCOMPARE(settings.m_crNormal, MakeColor(220, 220, 255));
    QCOMPARE(settings.m_crMail, MakeColor(128, 128, 255));
    QCOMPARE(settings.m_crPet, MakeColor(255, 128, 255));
    QCOMPARE(settings.m_bLaunchOnDoubleClick, 1);
    QCOMPARE(settings.m_strApplication, std::string());
    QCOMPARE(settings.m_bPetCheck, 0);
    QCOMPARE(settings.m_bPlaySound, 0);
    QCOMPARE(settings.m_strSoundFile, std::string());
    QCOMPARE(settings.m_bNotify, 0);
    const CStoredPosition position = LoadPosition(Std(dir.filePath("Pelmora.ini")));
    QCOMPARE(position.m_nPosX, 0);
    QCOMPARE(position.m_nPosY, 0);
    QVERIFY(!QFile::exists(dir.filePath("Pelmora.ini")));
}

void TestSettings::ReadsHandEditedFile()
{
    QTemporaryDir dir;
    CMemorySecretStore store;
    CSettings settings;
    LoadSettings(settings, Std(CopyFixture(dir, "settings/hand-edited.ini")), store);
    QCOMPARE(settings.m_strServer, std::string("mail.example.org"));
    QCOMPARE(settings.m_nPort, 995);
    QCOMPARE(settings.m_strUserName, std::string("alice smith"));
    QCOMPARE(settings.m_strPassword, std::string("plain secret"));
    QCOMPARE(settings.m_nUpdateMinutes, 0);                  // "abc"
    QCOMPARE(settings.m_crNormal, MakeColor(44, 0, 251));    // 300, 256, -5
    QCOMPARE(settings.m_crMail, MakeColor(1, 128, 255));     // "mail color r" in lower case
    QCOMPARE(settings.m_bPlaySound, 5);
    QCOMPARE(settings.m_bPetCheck, 2);
    QCOMPARE(settings.m_strApplication, std::string("\"/usr/bin/thunderbird\" -mail"));
}

void TestSettings::SaveWritesEveryKeyAndKeepsTheRest()
{
    QTemporaryDir dir;
    CMemorySecretStore store;
    const QString path = CopyFixture(dir, "settings/hand-edited.ini");
    CSettings settings;
    LoadSettings(settings, Std(path), store);
    QCOMPARE(SaveSettings(settings, Std(path), store), PasswordStorage::Secure);
    QCOMPARE(ReadFile(path), ReadFile(DataPath("settings/hand-edited-saved.ini")));
    QCOMPARE(store.m_secrets[Std(QFileInfo(path).absoluteFilePath())], std::string("plain secret"));

    // The next start finds the password in the store.
    CSettings again;
    LoadSettings(again, Std(path), store);
    QCOMPARE(again.m_strPassword, std::string("plain secret"));
    QCOMPARE(again.m_bPlaySound, 5);
}

// A key the user wrote into the file is the newest thing they said: it is used over the stored
// password, and the next save moves it into the store.
void TestSettings::HandWrittenKeyWinsAndMovesIntoTheStore()
{
    QTemporaryDir dir;
    const QString path = CopyFixture(dir, "settings/hand-edited.ini");
    const std::string account = Std(QFileInfo(path).absoluteFilePath());
    CKeychainSecretStore keyring;
    QCOMPARE(keyring.Write(account, "old password"), SecretWrite::Stored);
    CSettings settings;
    QCOMPARE(LoadSettings(settings, Std(path), keyring), SecretStatus::Found);
    QCOMPARE(settings.m_strPassword, std::string("plain secret"));
    QCOMPARE(SaveSettings(settings, Std(path), keyring), PasswordStorage::Secure);
    QCOMPARE(ReadFile(path), ReadFile(DataPath("settings/hand-edited-saved.ini")));
    QCOMPARE(keyring.Read(account).m_secret, std::string("plain secret"));
    CSettings again;
    LoadSettings(again, Std(path), keyring);
    QCOMPARE(again.m_strPassword, std::string("plain secret"));

    // An empty key is a password too.
    QByteArray text = ReadFile(path);
    QVERIFY(text.contains("[pop3]\r\n"));
    QVERIFY(WriteFile(path, text.replace("[pop3]\r\n", "[pop3]\r\npassword=\r\n")));
    LoadSettings(again, Std(path), keyring);
    QCOMPARE(again.m_strPassword, std::string());
}

void TestSettings::WithoutStorePasswordIsNeverWrittenNorLost()
{
    QTemporaryDir dir;
    CMemorySecretStore noStore(false);

    // The user's own plain key stays where it is.
    const QString path = CopyFixture(dir, "settings/hand-edited.ini");
    CSettings settings;
    LoadSettings(settings, Std(path), noStore);
    QCOMPARE(settings.m_strPassword, std::string("plain secret"));
    settings.m_strPassword = "changed in the program";
    QCOMPARE(SaveSettings(settings, Std(path), noStore), PasswordStorage::NotStored);
    const QByteArray saved = ReadFile(path);
    QVERIFY(saved.contains("password=  plain secret \r\n"));
    QVERIFY(!saved.contains("changed in the program"));

    // A password typed into the program is never written at all.
    const QString fresh = dir.filePath("fresh.ini");
    settings.m_strPassword = "typed";
    QCOMPARE(SaveSettings(settings, Std(fresh), noStore), PasswordStorage::NotStored);
    QVERIFY(!ReadFile(fresh).contains("typed"));
    QVERIFY(!ReadFile(fresh).contains("password"));
}

void TestSettings::UnansweredStoreNeverCostsTheStoredPassword_data()
{
    QTest::addColumn<QByteArray>("fileKey");     // a hand-written password key; null: none
    QTest::addColumn<QByteArray>("typed");       // typed on the POP3 page; null: untouched
    QTest::addColumn<bool>("answersAtSave");     // the keyring answers again by the saves
    QTest::addColumn<QByteArray>("stored");      // what the keyring holds afterwards
    QTest::addColumn<bool>("keyStays");
    QTest::newRow("nothing typed") << QByteArray() << QByteArray() << true
                                   << QByteArray("stored password") << false;
    QTest::newRow("nothing typed, still silent") << QByteArray() << QByteArray() << false
                                                 << QByteArray("stored password") << false;
    QTest::newRow("typed on the page") << QByteArray() << QByteArray("typed") << true
                                       << QByteArray("typed") << false;
    QTest::newRow("hand-written key") << QByteArray("from the file") << QByteArray() << true
                                      << QByteArray("from the file") << false;
    QTest::newRow("hand-written key, still silent")
        << QByteArray("from the file") << QByteArray() << false << QByteArray("stored password")
        << true;
}

// The keyring may not answer at start (locked at login, its prompt dismissed, a slow bus): the
// password then reads as unknown, and no save (Apply, OK, the end of the program) may write
// anything over the stored one unless the user gave a new one.
void TestSettings::UnansweredStoreNeverCostsTheStoredPassword()
{
    QFETCH(QByteArray, fileKey);
    QFETCH(QByteArray, typed);
    QFETCH(bool, answersAtSave);
    QFETCH(QByteArray, stored);
    QFETCH(bool, keyStays);
    QTemporaryDir dir;
    const QString path = dir.filePath("Pelmora.ini");
    QVERIFY(WriteFile(path, "[POP3]\npop3 server=mail.example.org\n" +
                                (fileKey.isNull() ? QByteArray() : "password=" + fileKey + "\n")));
    const std::string account = Std(QFileInfo(path).absoluteFilePath());
    CKeyringWithOutage keyring;
    QCOMPARE(keyring.Write(account, "stored password"), SecretWrite::Stored);

    keyring.m_bAnswering = false;
    CSettings settings;
    QCOMPARE(LoadSettings(settings, Std(path), keyring), SecretStatus::Unavailable);
    QCOMPARE(Bytes(settings.m_strPassword), fileKey.isNull() ? QByteArray("") : fileKey);
    keyring.m_bAnswering = answersAtSave;
    if (!typed.isNull())
        settings.m_strPassword = Std(typed);
    std::string error;
    for (int save = 0; save < 2; ++save) {  // Apply, then the end of the program
        SaveSettings(settings, Std(path), keyring, &error);
        QVERIFY2(error.empty(), error.c_str());
    }

    keyring.m_bAnswering = true;
    QCOMPARE(Bytes(keyring.Read(account).m_secret), stored);
    QCOMPARE(ReadFile(path).contains("password="), keyStays);
    QVERIFY(ReadFile(path).contains("pop3 server=mail.example.org\n"));
}

void TestSettings::RealKeyringKeepsOnePasswordPerFile()
{
    QTemporaryDir dir;
    CKeychainSecretStore store;
    CSettings first;
    CSettings second;
    const QString firstPath = dir.filePath("a/Pelmora.ini");
    const QString secondPath = dir.filePath("b/Pelmora.ini");
    LoadSettings(first, Std(firstPath), store);
    first.m_strPassword = "first password";
    LoadSettings(second, Std(secondPath), store);
    QCOMPARE(SaveSettings(first, Std(firstPath), store), PasswordStorage::Secure);
    QCOMPARE(SaveSettings(second, Std(secondPath), store), PasswordStorage::Secure);
    CSettings loaded;
    LoadSettings(loaded, Std(firstPath), store);
    QCOMPARE(loaded.m_strPassword, std::string("first password"));
    LoadSettings(loaded, Std(secondPath), store);
    QCOMPARE(loaded.m_strPassword, std::string(""));
    QVERIFY(!ReadFile(firstPath).contains("password"));
}

void TestSettings::SettingsFileLocation()
{
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    QCOMPARE(SettingsFilePathFor(Std(dir.path()), {}), Std(dir.filePath("Pelmora.ini")));
    QCOMPARE(SettingsFilePathFor("/nonexistent/bin", {}),
             Std(dir.filePath("config/pelmora/Pelmora.ini")));
}

// A given name is made absolute by its text: "." and ".." go, links stay. The secret store
// files the password under this name, so it must stay byte for byte what it always was.
void TestSettings::AbsoluteNames_data()
{
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QByteArray>("absolute"); // "~" stands for the current folder
    QTest::newRow("relative") << QByteArray("relative.ini") << QByteArray("~/relative.ini");
    QTest::newRow("dot and dot-dot") << QByteArray("./a/../relative.ini")
                                     << QByteArray("~/relative.ini");
    QTest::newRow("double slash") << QByteArray("a//b/./../relative.ini")
                                  << QByteArray("~/a/relative.ini");
    QTest::newRow("absolute") << QByteArray("/x/../y//Pelmora.ini")
                              << QByteArray("/y/Pelmora.ini");
    QTest::newRow("above the root") << QByteArray("/../../x.ini") << QByteArray("/x.ini");
    QTest::newRow("leading double slash") << QByteArray("//x//y.ini") << QByteArray("/x/y.ini");
    QTest::newRow("trailing slash and dot") << QByteArray("/x/y/.") << QByteArray("/x/y");
    QTest::newRow("trailing slash") << QByteArray("dir/") << QByteArray("~/dir");
    QTest::newRow("up to the root") << QByteArray("/x/..") << QByteArray("/");
    QTest::newRow("bytes that are not UTF-8")
        << QByteArray("caf\xE9/\xFF.ini") << QByteArray("~/caf\xE9/\xFF.ini");
}

void TestSettings::AbsoluteNames()
{
    QFETCH(QByteArray, given);
    QFETCH(QByteArray, absolute);
    if (absolute.startsWith('~'))
        absolute = QFile::encodeName(QDir::currentPath()) + absolute.mid(1);
    QCOMPARE(QByteArray::fromStdString(SettingsFilePathFor("/nonexistent/bin", Std(given))),
             absolute);
    QCOMPARE(QByteArray::fromStdString(SecretAccount(Std(given))), absolute);
}

void TestSettings::PositionSurvivesSaves()
{
    QTemporaryDir dir;
    CMemorySecretStore store;
    const QString path = dir.filePath("Pelmora.ini");
    QVERIFY(SavePosition(Std(path), 300, -30));
    CSettings settings;
    LoadSettings(settings, Std(path), store);
    QCOMPARE(SaveSettings(settings, Std(path), store), PasswordStorage::Secure);
    const CStoredPosition position = LoadPosition(Std(path));
    QCOMPARE(position.m_nPosX, 300);
    QCOMPARE(position.m_nPosY, -30);
    QVERIFY(ReadFile(path).startsWith("[POSITION]\nX=300\nY=-30\n[POP3]\n"));
}

void TestSettings::FailedWriteIsToldAndLosesNothing()
{
    QTemporaryDir dir;
    CMemorySecretStore store;
    CSettings settings;
    std::string error = "stale";
    const QString good = dir.filePath("Pelmora.ini");
    SaveSettings(settings, Std(good), store, &error);
    QVERIFY(error.empty());

    // A settings file that is a folder, and one below a plain file: nothing can be written.
    QVERIFY(QDir(dir.path()).mkdir("folder.ini"));
    for (const QString& path : {dir.filePath("folder.ini"), good + "/Pelmora.ini"}) {
        settings.m_nPort = 995;
        SaveSettings(settings, Std(path), store, &error);
        QVERIFY2(error.starts_with("Pelmora could not write its settings to " + Std(path)),
                 error.c_str());
    }
    QVERIFY(ReadFile(good).contains("port number=110\n"));
    QVERIFY(QFileInfo(dir.filePath("folder.ini")).isDir());
}

void TestSettings::ProtocolKeyIsKeptAsWritten_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QByteArray>("saved"); // the file after a save of `chosen`
    QTest::addColumn<QByteArray>("chosen");

    QTest::newRow("absent stays absent")
        << QByteArray("[POP3]\nport number=110\n") << QByteArray("pop3")
        << QByteArray("[POP3]\nport number=110\n") << QByteArray("pop3");
    QTest::newRow("absent, IMAP chosen")
        << QByteArray("[POP3]\nport number=110\n") << QByteArray("pop3")
        << QByteArray("[POP3]\nport number=110\nprotocol=imap\n") << QByteArray("imap");
    QTest::newRow("imap, back to pop3")
        << QByteArray("[POP3]\nProtocol=imap\n") << QByteArray("imap")
        << QByteArray("[POP3]\nprotocol=pop3\n") << QByteArray("pop3");
    QTest::newRow("unknown is kept, trimmed")
        << QByteArray("[POP3]\nprotocol=IMAP4 \n") << QByteArray("IMAP4")
        << QByteArray("[POP3]\nprotocol=IMAP4\n") << QByteArray("IMAP4");
}

// Only the keys that concern the protocol are compared: every other key is written too.
void TestSettings::ProtocolKeyIsKeptAsWritten()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, read);
    QFETCH(QByteArray, saved);
    QFETCH(QByteArray, chosen);
    QTemporaryDir dir;
    const QString path = dir.filePath("Pelmora.ini");
    QVERIFY(WriteFile(path, file));
    CMemorySecretStore store;
    CSettings settings;
    LoadSettings(settings, Std(path), store);
    QCOMPARE(settings.m_strProtocol, read);
    settings.m_strProtocol = Std(chosen);
    SaveSettings(settings, Std(path), store);
    QByteArrayList protocolLines;
    for (const QByteArray& line : ReadFile(path).split('\n'))
        if (line.toLower().startsWith("protocol"))
            protocolLines << line;
    QByteArrayList expected;
    for (const QByteArray& line : saved.split('\n'))
        if (line.toLower().startsWith("protocol"))
            expected << line;
    QCOMPARE(protocolLines, expected);
}

void TestSettings::TokenCommandIsWrittenOnlyWhenThere_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QByteArray>("line"); // the key's line after a save; empty: none
    QTest::newRow("absent stays absent") << QByteArray("[POP3]\nuser name=me\n") << QByteArray()
                                         << QByteArray();
    QTest::newRow("kept as written") << QByteArray("[POP3]\ntoken command=oama access me\n")
                                     << QByteArray("oama access me")
                                     << QByteArray("token command=oama access me");
    QTest::newRow("quotes at both ends survive a save")
        << QByteArray("[POP3]\ntoken command=\"\"/opt/my tools/token\" \"me\"\"\n")
        << QByteArray("\"/opt/my tools/token\" \"me\"")
        << QByteArray("token command=\"\"/opt/my tools/token\" \"me\"\"");
}

void TestSettings::TokenCommandIsWrittenOnlyWhenThere()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, read);
    QFETCH(QByteArray, line);
    QTemporaryDir dir;
    const QString path = dir.filePath("Pelmora.ini");
    QVERIFY(WriteFile(path, file));
    CMemorySecretStore store;
    CSettings settings;
    LoadSettings(settings, Std(path), store);
    QCOMPARE(QByteArray::fromStdString(settings.m_strTokenCommand), read);
    SaveSettings(settings, Std(path), store);
    QByteArrayList lines;
    for (const QByteArray& saved : ReadFile(path).split('\n'))
        if (saved.startsWith("token command"))
            lines << saved;
    QCOMPARE(lines, line.isEmpty() ? QByteArrayList() : QByteArrayList{line});
}

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
