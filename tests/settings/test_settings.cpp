// Loading and saving the settings: defaults, conversions, the file's other lines, the password.
#include "platform/SecretStore.h"
#include "settings/Settings.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

namespace {

// An in-memory store that can also play a machine without any secret service.
class CMemorySecretStore final : public ISecretStore
{
public:
    explicit CMemorySecretStore(bool available = true) : m_bAvailable(available) {}
    CSecretResult Read(const QString& account) override
    {
        CSecretResult result;
        if (!m_bAvailable)
            return result;
        result.m_status = m_secrets.contains(account) ? SecretStatus::Found : SecretStatus::NotFound;
        result.m_secret = m_secrets.value(account);
        return result;
    }
    bool Write(const QString& account, const QByteArray& secret) override
    {
        if (m_bAvailable)
            m_secrets.insert(account, secret);
        return m_bAvailable;
    }
    bool m_bAvailable;
    QMap<QString, QByteArray> m_secrets;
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
};

void TestSettings::DefaultsWithoutFile()
{
    QTemporaryDir dir;
    CMemorySecretStore store;
    CSettings settings;
    settings.m_nPort = 1;  // every member must be overwritten
    settings.m_strServer = "stale";
    LoadSettings(settings, dir.filePath("Pelmora.ini"), store);
    QCOMPARE(settings.m_strServer, QByteArray());
    QCOMPARE(settings.m_nPort, 110);
    QCOMPARE(settings.m_strUserName, QByteArray());
    QCOMPARE(settings.m_strPassword, QByteArray());
    QCOMPARE(settings.m_nUpdateMinutes, 10);
    QCOMPARE(settings.m_crNormal, MakeColor(220, 220, 255));
    QCOMPARE(settings.m_crMail, MakeColor(128, 128, 255));
    QCOMPARE(settings.m_crPet, MakeColor(255, 128, 255));
    QCOMPARE(settings.m_bLaunchOnDoubleClick, 1);
    QCOMPARE(settings.m_strApplication, QByteArray());
    QCOMPARE(settings.m_bPetCheck, 0);
    QCOMPARE(settings.m_bPlaySound, 0);
    QCOMPARE(settings.m_strSoundFile, QByteArray());
    const CStoredPosition position = LoadPosition(dir.filePath("Pelmora.ini"));
    QCOMPARE(position.m_nPosX, 0);
    QCOMPARE(position.m_nPosY, 0);
    QVERIFY(!QFile::exists(dir.filePath("Pelmora.ini")));
}

void TestSettings::ReadsHandEditedFile()
{
    QTemporaryDir dir;
    CMemorySecretStore store;
    CSettings settings;
    LoadSettings(settings, CopyFixture(dir, "settings/hand-edited.ini"), store);
    QCOMPARE(settings.m_strServer, QByteArray("mail.example.org"));
    QCOMPARE(settings.m_nPort, 995);
    QCOMPARE(settings.m_strUserName, QByteArray("alice smith"));
    QCOMPARE(settings.m_strPassword, QByteArray("plain secret"));
    QCOMPARE(settings.m_nUpdateMinutes, 0);                  // "abc"
    QCOMPARE(settings.m_crNormal, MakeColor(44, 0, 251));    // 300, 256, -5
    QCOMPARE(settings.m_crMail, MakeColor(1, 128, 255));     // "mail color r" in lower case
    QCOMPARE(settings.m_bPlaySound, 5);
    QCOMPARE(settings.m_bPetCheck, 2);
    QCOMPARE(settings.m_strApplication, QByteArray("\"/usr/bin/thunderbird\" -mail"));
}

void TestSettings::SaveWritesEveryKeyAndKeepsTheRest()
{
    QTemporaryDir dir;
    CMemorySecretStore store;
    const QString path = CopyFixture(dir, "settings/hand-edited.ini");
    CSettings settings;
    LoadSettings(settings, path, store);
    QCOMPARE(SaveSettings(settings, path, store), PasswordStorage::Secure);
    QCOMPARE(ReadFile(path), ReadFile(DataPath("settings/hand-edited-saved.ini")));
    QCOMPARE(store.m_secrets.value(QFileInfo(path).absoluteFilePath()), QByteArray("plain secret"));

    // The next start finds the password in the store.
    CSettings again;
    LoadSettings(again, path, store);
    QCOMPARE(again.m_strPassword, QByteArray("plain secret"));
    QCOMPARE(again.m_bPlaySound, 5);
}

void TestSettings::StoredPasswordWinsOverPlainKey()
{
    QTemporaryDir dir;
    const QString path = CopyFixture(dir, "settings/hand-edited.ini");
    CMemorySecretStore store;
    store.m_secrets.insert(path, "");  // an empty secret is a password too
    CSettings settings;
    LoadSettings(settings, path, store);
    QCOMPARE(settings.m_strPassword, QByteArray(""));
}

void TestSettings::WithoutStorePasswordIsNeverWrittenNorLost()
{
    QTemporaryDir dir;
    CMemorySecretStore noStore(false);

    // The user's own plain key stays where it is.
    const QString path = CopyFixture(dir, "settings/hand-edited.ini");
    CSettings settings;
    LoadSettings(settings, path, noStore);
    QCOMPARE(settings.m_strPassword, QByteArray("plain secret"));
    settings.m_strPassword = "changed in the program";
    QCOMPARE(SaveSettings(settings, path, noStore), PasswordStorage::NotStored);
    const QByteArray saved = ReadFile(path);
    QVERIFY(saved.contains("password=  plain secret \r\n"));
    QVERIFY(!saved.contains("changed in the program"));

    // A password typed into the program is never written at all.
    const QString fresh = dir.filePath("fresh.ini");
    settings.m_strPassword = "typed";
    QCOMPARE(SaveSettings(settings, fresh, noStore), PasswordStorage::NotStored);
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
    QCOMPARE(SaveSettings(first, firstPath, store), PasswordStorage::Secure);
    QCOMPARE(SaveSettings(second, secondPath, store), PasswordStorage::Secure);
    // A plain key left in the file must not win over the stored (empty) password.
    QVERIFY(WriteFile(secondPath, ReadFile(secondPath) + "[POP3]\npassword=stale\n"));
    CSettings loaded;
    LoadSettings(loaded, firstPath, store);
    QCOMPARE(loaded.m_strPassword, QByteArray("first password"));
    LoadSettings(loaded, secondPath, store);
    QCOMPARE(loaded.m_strPassword, QByteArray(""));
    QVERIFY(!ReadFile(firstPath).contains("password"));
}

void TestSettings::SettingsFileLocation()
{
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    QCOMPARE(SettingsFilePathFor(dir.path(), QString()), dir.filePath("Pelmora.ini"));
    QCOMPARE(SettingsFilePathFor("/nonexistent/bin", QString()),
             dir.filePath("config/pelmora/Pelmora.ini"));
    QCOMPARE(SettingsFilePathFor("/nonexistent/bin", "relative.ini"),
             QFileInfo("relative.ini").absoluteFilePath());
}

void TestSettings::PositionSurvivesSaves()
{
    QTemporaryDir dir;
    CMemorySecretStore store;
    const QString path = dir.filePath("Pelmora.ini");
    QVERIFY(SavePosition(path, 300, -30));
    CSettings settings;
    QCOMPARE(SaveSettings(settings, path, store), PasswordStorage::Secure);
    const CStoredPosition position = LoadPosition(path);
    QCOMPARE(position.m_nPosX, 300);
    QCOMPARE(position.m_nPosY, -30);
    QVERIFY(ReadFile(path).startsWith("[POSITION]\nX=300\nY=-30\n[POP3]\n"));
}

void TestSettings::FailedWriteIsToldAndLosesNothing()
{
    QTemporaryDir dir;
    CMemorySecretStore store;
    CSettings settings;
    QString error = "stale";
    const QString good = dir.filePath("Pelmora.ini");
    SaveSettings(settings, good, store, &error);
    QVERIFY(error.isEmpty());

    // A settings file that is a folder, and one below a plain file: nothing can be written.
    QVERIFY(QDir(dir.path()).mkdir("folder.ini"));
    for (const QString& path : {dir.filePath("folder.ini"), good + "/Pelmora.ini"}) {
        settings.m_nPort = 995;
        SaveSettings(settings, path, store, &error);
        QVERIFY2(error.startsWith("Pelmora could not write its settings to " + path), qPrintable(error));
    }
    QVERIFY(ReadFile(good).contains("port number=110\n"));
    QVERIFY(QFileInfo(dir.filePath("folder.ini")).isDir());
}

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
