// Long values in the settings file: what the user wrote is used and written back whole, the
// password moved whole into the session's real keyring; a file with a value beyond any real one
// is refused with the reason and never written over.
#include "core/ProfileFile.h"
#include "core/SecretStore.h"
#include "settings/Settings.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

namespace {

// `length` bytes: a recognisable start, UTF-8 letters and an end that a cut would lose.
QByteArray LongValue(const QByteArray& start, qsizetype length)
{
    QByteArray value = start;
    while (value.size() < length - 4)
        value += (value.size() % 50 == 0) ? QByteArray("\xc3\xa4") : QByteArray("a");
    value += QByteArray(length - value.size() - 1, 'a') + 'Z';
    return value;
}

std::string Member(const CSettings& settings, const QByteArray& key)
{
    if (key == "application")
        return settings.m_strApplication;
    if (key == "sound file")
        return settings.m_strSoundFile;
    if (key == "user name")
        return settings.m_strUserName;
    return settings.m_strPassword;
}

} // namespace

class TestLongValues : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void KeepsWhatTheUserWrote_data();
    void KeepsWhatTheUserWrote();
    void RefusesAValueBeyondTheLimit();
    void KeepsThemThroughTheNotifier();
};

void TestLongValues::KeepsWhatTheUserWrote_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("application, 1,526 bytes") << QByteArray("OTHER") << QByteArray("application")
                                              << LongValue("sh -c 'thunderbird -mail ", 1526);
    QTest::newRow("sound file, 4,000 bytes")
        << QByteArray("OTHER") << QByteArray("sound file") << LongValue("/home/ann/Klänge/", 4000);
    QTest::newRow("password, 2,000 bytes")
        << QByteArray("POP3") << QByteArray("password") << LongValue("pass phrase ", 2000);
    QTest::newRow("user name, 1,024 bytes")
        << QByteArray("POP3") << QByteArray("user name") << LongValue("ann", 1024);
    const qsizetype atLimit =
        qsizetype(CProfileFile::kMaxLineBytes) - qsizetype(sizeof "application");
    QTest::newRow("application, as long as a line may be")
        << QByteArray("OTHER") << QByteArray("application") << LongValue("x", atLimit);
}

// Read whole, used whole, and through a save and the next start kept whole: in the file, or, for
// the password, in the keyring.
void TestLongValues::KeepsWhatTheUserWrote()
{
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QTemporaryDir dir;
    const QString path = dir.filePath("Pelmora.ini");
    QByteArray text = "[POP3]\npop3 server=mail.example.org\n";
    text += (section == "POP3" ? "" : "[" + section + "]\n") + key + "=" + value + "\n";
    QVERIFY(WriteFile(path, text));
    CKeychainSecretStore keyring;
    const std::string account = Std(QFileInfo(path).absoluteFilePath());

    CSettings settings;
    std::string error;
    LoadSettings(settings, Std(path), keyring, &error);
    QCOMPARE(error, std::string());
    QCOMPARE(Member(settings, key), Std(value));
    QCOMPARE(SaveSettings(settings, Std(path), keyring, &error), PasswordStorage::Secure);
    QCOMPARE(error, std::string());
    const QByteArray saved = ReadFile(path);
    if (key == "password") {
        QVERIFY(!saved.contains("password"));
        QCOMPARE(keyring.Read(account).m_secret, Std(value));
    } else {
        QVERIFY(saved.contains("\n" + key + "=" + value + "\n"));
    }

    CSettings again;
    LoadSettings(again, Std(path), keyring);
    QCOMPARE(Member(again, key), Std(value));
    QCOMPARE(SaveSettings(again, Std(path), keyring), PasswordStorage::Secure);
    QCOMPARE(ReadFile(path), saved);
}

// One byte more than a line may hold: the file is refused, with the key named, as a file too
// large is; it reads as defaults and a save leaves it as it is.
void TestLongValues::RefusesAValueBeyondTheLimit()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Pelmora.ini");
    const qsizetype length =
        qsizetype(CProfileFile::kMaxLineBytes) - qsizetype(sizeof "application") + 1;
    const QByteArray text =
        "[POP3]\npop3 server=mail.example.org\n[OTHER]\napplication=" + LongValue("x", length) +
        "\n";
    QVERIFY(WriteFile(path, text));
    CKeychainSecretStore keyring;
    CSettings settings;
    std::string error;
    LoadSettings(settings, Std(path), keyring, &error);
    QCOMPARE(error, "Pelmora could not read its settings from " + Std(path) +
                        ": the line of \"application\" is longer than 128 KiB");
    QCOMPARE(settings.m_strServer, std::string());
    settings.m_strServer = "other.example.org";
    (void)SaveSettings(settings, Std(path), keyring, &error);
    QVERIFY(!error.empty());
    QCOMPARE(ReadFile(path), text);

    // Nor does the program write such a line itself.
    const QString other = dir.filePath("Other.ini");
    settings = CSettings();
    settings.m_strApplication = Std(LongValue("x", length));
    (void)SaveSettings(settings, Std(other), keyring, &error);
    QCOMPARE(error, "Pelmora could not write its settings to " + Std(other) +
                        ": the line of \"application\" is longer than 128 KiB");
    QVERIFY(!QFileInfo::exists(other));
}

// The real notifier (on Qt's offscreen platform) started with long values written by hand and
// ended by a signal once its first check has connected: the file keeps them whole, and the
// password is in the keyring whole.
void TestLongValues::KeepsThemThroughTheNotifier()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Pelmora.ini");
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QByteArray application = LongValue("sh -c 'thunderbird -mail ", 1526);
    const QByteArray sound = LongValue("/home/ann/Klänge/", 4000);
    const QByteArray password = LongValue("pass phrase ", 2000);
    QVERIFY(WriteFile(
        path,
        "[POP3]\npop3 server=127.0.0.1\nport number=" + QByteArray::number(server.serverPort()) +
            "\nuser name=ann\npassword=" + password + "\n[OTHER]\napplication=" + application +
            "\nsound file=" + sound + "\n"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess notifier;
    notifier.setProcessEnvironment(environment);
    notifier.start(QStringLiteral(PELMORA_BINARY), {"--config", path});
    QVERIFY(server.waitForNewConnection(30000));
    notifier.terminate();
    QVERIFY(notifier.waitForFinished(30000));
    const QByteArray err = notifier.readAllStandardError();
    QVERIFY2(notifier.exitStatus() == QProcess::NormalExit && notifier.exitCode() == 0,
             err.constData());

    const QByteArray saved = ReadFile(path);
    QVERIFY(saved.contains("\napplication=" + application + "\n"));
    QVERIFY(saved.contains("\nsound file=" + sound + "\n"));
    QVERIFY(!saved.contains("password"));
    CKeychainSecretStore keyring;
    QCOMPARE(keyring.Read(Std(QFileInfo(path).absoluteFilePath())).m_secret, Std(password));
}

QTEST_GUILESS_MAIN(TestLongValues)
#include "test_long_values.moc"
