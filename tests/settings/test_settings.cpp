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
    bool Write(const std::string& account, const std::string& secret) override
    {
        if (m_bAvailable)
            m_secrets[account] = secret;
        return m_bAvailable;
    }
    bool m_bAvailable;
    std::map<std::string, std::string> m_secrets;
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
    void StoredPasswordWinsOverPlainKey();
    void WithoutStorePasswordIsNeverWrittenNorLost();
    void RealKeyringKeepsOnePasswordPerFile();
    void SettingsFileLocation();
    void PositionSurvivesSaves();
    void FailedWriteIsToldAndLosesNothing();
    void ProtocolKeyIsKeptAsWritten_data();
    void ProtocolKeyIsKeptAsWritten();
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

void TestSettings::StoredPasswordWinsOverPlainKey()
{
    QTemporaryDir dir;
    const QString path = CopyFixture(dir, "settings/hand-edited.ini");
    CMemorySecretStore store;
    store.m_secrets[Std(path)] = "";  // an empty secret is a password too
    CSettings settings;
    LoadSettings(settings, Std(path), store);
    QCOMPARE(settings.m_strPassword, std::string(""));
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

void TestSettings::RealKeyringKeepsOnePasswordPerFile()
{
    QTemporaryDir dir;
    CKeychainSecretStore store;
    CSettings first;
    first.m_strPassword = "first password";
    CSettings second;
    second.m_strPassword = "";
    const QString firstPath = dir.filePath("a/Pelmora.ini");
    const QString secondPath = dir.filePath("b/Pelmora.ini");
    QCOMPARE(SaveSettings(first, Std(firstPath), store), PasswordStorage::Secure);
    QCOMPARE(SaveSettings(second, Std(secondPath), store), PasswordStorage::Secure);
    // A plain key left in the file must not win over the stored (empty) password.
    QVERIFY(WriteFile(secondPath, ReadFile(secondPath) + "[POP3]\npassword=stale\n"));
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
    // A given name is made absolute by its text: "." and ".." go, links stay.
    for (const char* given : {"relative.ini", "./a/../relative.ini", "a//b/./../relative.ini"})
        QCOMPARE(SettingsFilePathFor("/nonexistent/bin", given),
                 Std(QFileInfo(QString::fromUtf8(given)).absoluteFilePath()));
    QCOMPARE(SettingsFilePathFor("/nonexistent/bin", "/x/../y//Pelmora.ini"),
             std::string("/y/Pelmora.ini"));
}

void TestSettings::PositionSurvivesSaves()
{
    QTemporaryDir dir;
    CMemorySecretStore store;
    const QString path = dir.filePath("Pelmora.ini");
    QVERIFY(SavePosition(Std(path), 300, -30));
    CSettings settings;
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

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
