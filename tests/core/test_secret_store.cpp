// The secret store against the session's real keyring (or, with PELMORA_EXPECT_NO_STORE set,
// against a session without any secret service).
#include "core/SecretStore.h"
#include "tests/support/TestKeyring.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <future>

using namespace TestKeyring;

namespace {

CSecretResult ReadOnWorkerThread(CKeychainSecretStore& store, const std::string& account)
{
    return std::async(std::launch::async, [&] { return store.Read(account); }).get();
}

// Interrupts the store's caller once the keyring's prompt is on screen, as a signal to end
// does in the notifier. Looks every few hundred milliseconds, from the store's wait hook.
class CPromptInterrupter
{
public:
    explicit CPromptInterrupter(bool bActive) : m_bActive(bActive) { m_sinceLook.start(); }
    void Look()
    {
        if (!m_bActive || m_nCount > 0 || !m_sinceLook.hasExpired(300))
            return;
        m_sinceLook.restart();
        if (WaitForPrompt(0))
            ++m_nCount;
    }
    [[nodiscard]] unsigned Count() const { return m_nCount; }

private:
    bool m_bActive;
    unsigned m_nCount = 0;
    QElapsedTimer m_sinceLook;
};

// A call given up leaves its prompt for the user; the user dismisses it here. The keyring must
// still serve afterwards: dismissing a prompt from the calling side instead crashes
// gnome-keyring 42.
bool AnswerLeftPrompt()
{
    if (!WaitForPrompt(0)) {
        qWarning("no prompt left on the screen");
        return false;
    }
    QProcess::execute("sh", {"-c", "xdotool search --sync --onlyvisible --class gcr-prompter "
                                   "windowactivate --sync && xdotool key Escape"});
    if (!WaitForPrompt(5000, true)) {
        qWarning("the prompt did not go");
        return false;
    }
    CKeychainSecretStore store;
    const CSecretResult result = store.Read("/tmp/pelmora-test/nothing here");
    if (result.m_status != SecretStatus::NotFound)
        qWarning("the keyring no longer serves: %s", result.m_strError.c_str());
    return result.m_status == SecretStatus::NotFound;
}

} // namespace

class TestSecretStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void StoresAndReadsBack_data();
    void StoresAndReadsBack();
    void KeepsAccountsApart();
    void UnknownAccountIsNotFound();
    void RemoveForgetsOnlyItsAccount();
    void ReadsItemsQtKeychainWrote();
    void WritesItemsAsQtKeychainDoes();
    void UnlocksLockedItems_data();
    void UnlocksLockedItems();
    void InterruptedWriteStoresNothing();
    void NoServiceMeansUnavailable();
    void cleanup();

private:
    static std::string FreshAccount()
    {
        return "/tmp/pelmora-test/" + QUuid::createUuid().toString().toStdString();
    }
    // A keyring of the test's own in m_lockedCollection, still unlocked; otherwise why the test
    // cannot run here.
    QString MakeKeyring()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return QStringLiteral("the keyring's prompt needs a display");
        if (!ShowPromptsOnTestDisplay())
            return QStringLiteral("the bus cannot start the keyring's prompter");
        m_lockedCollection = CreateKeyring();
        return m_lockedCollection.path().isEmpty() ? QStringLiteral("needs gnome-keyring")
                                                   : QString();
    }

    bool m_bExpectNoStore = false;
    QDBusObjectPath m_lockedCollection;
    QDBusObjectPath m_formerDefault;
};

void TestSecretStore::initTestCase()
{
    RegisterTypes();
}

void TestSecretStore::init()
{
    m_bExpectNoStore = qEnvironmentVariableIsSet("PELMORA_EXPECT_NO_STORE");
    if (m_bExpectNoStore &&
        QTest::currentTestFunction() != QLatin1String("NoServiceMeansUnavailable"))
        QSKIP("needs the keyring");
}

void TestSecretStore::StoresAndReadsBack_data()
{
    QTest::addColumn<QByteArray>("secret");
    QTest::newRow("plain") << QByteArray("s3cret");
    QTest::newRow("empty is stored, not missing") << QByteArray("");
    QTest::newRow("any bytes") << QByteArray("p\xC3\xA4ss wo=rd\x01\"'", 14);
}

void TestSecretStore::StoresAndReadsBack()
{
    QFETCH(QByteArray, secret);
    CKeychainSecretStore store;
    const std::string account = FreshAccount();
    QCOMPARE(store.Write(account, secret.toStdString()), SecretWrite::Stored);
    const CSecretResult result = store.Read(account);
    QCOMPARE(result.m_status, SecretStatus::Found);
    QCOMPARE(QByteArray::fromStdString(result.m_secret), secret);
}

void TestSecretStore::KeepsAccountsApart()
{
    CKeychainSecretStore store;
    const std::string first = FreshAccount();
    const std::string second = FreshAccount();
    QCOMPARE(store.Write(first, "one"), SecretWrite::Stored);
    QCOMPARE(store.Write(second, "two"), SecretWrite::Stored);
    QCOMPARE(store.Write(first, "one again"), SecretWrite::Stored);
    QCOMPARE(QByteArray::fromStdString(store.Read(first).m_secret), "one again");
    QCOMPARE(QByteArray::fromStdString(store.Read(second).m_secret), "two");
}

void TestSecretStore::UnknownAccountIsNotFound()
{
    CKeychainSecretStore store;
    QCOMPARE(store.Read(FreshAccount()).m_status, SecretStatus::NotFound);
}

void TestSecretStore::RemoveForgetsOnlyItsAccount()
{
    CKeychainSecretStore store;
    const std::string removed = FreshAccount();
    const std::string kept = FreshAccount();
    QCOMPARE(store.Write(removed, "gone"), SecretWrite::Stored);
    QCOMPARE(store.Write(kept, "kept"), SecretWrite::Stored);
    QVERIFY(store.Remove(removed));
    QCOMPARE(store.Read(removed).m_status, SecretStatus::NotFound);
    QCOMPARE(QByteArray::fromStdString(store.Read(kept).m_secret), "kept");
    // Nothing left to forget is no failure.
    QVERIFY(store.Remove(removed));
}

void TestSecretStore::ReadsItemsQtKeychainWrote()
{
    const std::string account = FreshAccount();
    const QByteArray secret("p\xC3\xA4ss\0\xFF", 7);
    QVERIFY(CreateQtKeychainItem(kDefaultAlias, account, secret));
    CKeychainSecretStore store;
    const CSecretResult onMainThread = store.Read(account);
    QCOMPARE(onMainThread.m_status, SecretStatus::Found);
    QCOMPARE(QByteArray::fromStdString(onMainThread.m_secret), secret);
    // `pelmora --check` reads on a plain std::thread, which runs no Qt event loop of its own.
    const CSecretResult onWorkerThread = ReadOnWorkerThread(store, account);
    QCOMPARE(onWorkerThread.m_status, SecretStatus::Found);
    QCOMPARE(QByteArray::fromStdString(onWorkerThread.m_secret), secret);
    // Writing again replaces that item rather than adding a second one.
    QCOMPARE(store.Write(account, "new"), SecretWrite::Stored);
    QCOMPARE(ItemsWith(QtKeychainAttributes(account)).size(), 1);
    QCOMPARE(QByteArray::fromStdString(store.Read(account).m_secret), "new");
}

void TestSecretStore::WritesItemsAsQtKeychainDoes()
{
    const std::string account = FreshAccount();
    CKeychainSecretStore store;
    QCOMPARE(store.Write(account, std::string("pass\0\xFF", 6)), SecretWrite::Stored);
    const QList<QDBusObjectPath> items = ItemsWith(QtKeychainAttributes(account));
    QCOMPARE(items.size(), 1);
    const QString item = items.first().path();
    const QVariantList label = CallSecrets(item, "org.freedesktop.DBus.Properties", "Get",
                                           {kItem, QStringLiteral("Label")});
    QCOMPARE(label.value(0).value<QDBusVariant>().variant().toString(), QStringLiteral("Pelmora"));
    const QVariantList reply =
        CallSecrets(item, kItem, "GetSecret", {QVariant::fromValue(OpenPlainSession())});
    QCOMPARE(reply.size(), 1);
    QDBusObjectPath session;
    QByteArray parameters, value;
    QString contentType;
    const auto wire = reply.first().value<QDBusArgument>();
    wire.beginStructure();
    wire >> session >> parameters >> value >> contentType;
    wire.endStructure();
    QCOMPARE(value, QByteArray("cGFzcwD/"));
    QCOMPARE(contentType, QStringLiteral("text/plain"));
}

void TestSecretStore::UnlocksLockedItems_data()
{
    QTest::addColumn<bool>("onWorkerThread");
    QTest::addColumn<QStringList>("keys"); // none: nobody answers, the caller is interrupted
    QTest::addColumn<SecretStatus>("status");
    QTest::addColumn<QString>("error");
    QStringList password = QString::fromLatin1(kLockPassword).split("", Qt::SkipEmptyParts);
    // On the worker thread, with the main thread waiting and running no event loop, the
    // prompt's answer is a signal that QtDBus's shared connection would hold back.
    QTest::newRow("password typed, worker thread")
        << true << password + QStringList{"Return"} << SecretStatus::Found << QString();
    QTest::newRow("prompt cancelled, main thread")
        << false << QStringList{"Escape"} << SecretStatus::Locked
        << "the keyring stayed locked: its prompt was dismissed";
    // The program is told to end while the prompt waits for the user.
    QTest::newRow("caller interrupted, main thread")
        << false << QStringList{} << SecretStatus::Locked
        << "the wait for the keyring's prompt was given up";
}

// The item sits in a keyring of its own, locked, so that the session's login keyring stays
// open for everyone else; gnome-keyring's prompter shows on the test display and xdotool
// answers it. A new keyring each time: the prompter offers to remember a keyring's password
// and would unlock a second one of the same name without asking.
void TestSecretStore::UnlocksLockedItems()
{
    QFETCH(bool, onWorkerThread);
    QFETCH(QStringList, keys);
    QFETCH(SecretStatus, status);
    QFETCH(QString, error);
    if (const QString skip = MakeKeyring(); !skip.isEmpty())
        QSKIP(qPrintable(skip));
    const std::string account = FreshAccount();
    QVERIFY(CreateQtKeychainItem(m_lockedCollection.path(), account, "behind the lock"));
    QVERIFY(Lock(m_lockedCollection));

    // Keys go through XTEST, as a user's would: keys sent to a window are ignored by GTK.
    QProcess answerer;
    if (!keys.isEmpty())
        answerer.start("sh", {"-c", "xdotool search --sync --onlyvisible --class gcr-prompter "
                                    "windowactivate --sync && xdotool key --delay 20 " +
                                        keys.join(' ')});
    // The caller keeps being served while the prompt waits (the notifier paints from here).
    int waits = 0;
    CPromptInterrupter interrupter(keys.isEmpty());
    CKeychainSecretStore store(
        20000, [&] {
            ++waits;
            interrupter.Look();
        }, [&] { return interrupter.Count(); });
    const CSecretResult result =
        onWorkerThread ? ReadOnWorkerThread(store, account) : store.Read(account);
    if (!keys.isEmpty())
        QVERIFY(answerer.waitForFinished(5000));
    QVERIFY(waits > 0);
    QVERIFY2(result.m_status == status, result.m_strError.c_str());
    QCOMPARE(QString::fromStdString(result.m_strError), error);
    if (status == SecretStatus::Found)
        QCOMPARE(QByteArray::fromStdString(result.m_secret), "behind the lock");
    if (keys.isEmpty())
        QVERIFY(AnswerLeftPrompt());
    QVERIFY(WaitForPrompt(5000, true));
}

// A write into a locked default keyring prompts too; interrupted, it stores nothing, and the
// store is not asked again until the next interruption.
void TestSecretStore::InterruptedWriteStoresNothing()
{
    if (const QString skip = MakeKeyring(); !skip.isEmpty())
        QSKIP(qPrintable(skip));
    m_formerDefault = DefaultKeyring();
    QVERIFY(!m_formerDefault.path().isEmpty());
    QVERIFY(SetDefaultKeyring(m_lockedCollection));
    QVERIFY(Lock(m_lockedCollection));

    const std::string account = FreshAccount();
    CPromptInterrupter interrupter(true);
    int waits = 0;
    CKeychainSecretStore store(
        20000,
        [&] {
            ++waits;
            interrupter.Look();
        },
        [&] { return interrupter.Count(); });
    QCOMPARE(store.Write(account, "not now"), SecretWrite::Locked);
    QCOMPARE(interrupter.Count(), 1U);
    QVERIFY(AnswerLeftPrompt());
    QVERIFY(ItemsWith(QtKeychainAttributes(account)).isEmpty());
    // Until the caller is interrupted again, the store is not asked any more: no new prompt,
    // no waiting.
    const int waitsBefore = waits;
    QCOMPARE(store.Write(account, "still not"), SecretWrite::Locked);
    QCOMPARE(store.Read(account).m_status, SecretStatus::Locked);
    QCOMPARE(waits, waitsBefore);
    QVERIFY(!WaitForPrompt(0));
}

void TestSecretStore::NoServiceMeansUnavailable()
{
    if (!m_bExpectNoStore)
        QSKIP("runs in a session without a secret service");
    CKeychainSecretStore store(5000);
    const std::string account = FreshAccount();
    QCOMPARE(store.Write(account, "secret"), SecretWrite::Unavailable);
    const CSecretResult result = store.Read(account);
    QCOMPARE(result.m_status, SecretStatus::Unavailable);
    const bool bNoBus = qgetenv("DBUS_SESSION_BUS_ADDRESS").contains("/nonexistent");
    QCOMPARE(QString::fromStdString(result.m_strError),
             bNoBus ? "there is no D-Bus session bus"
                    : "no secret service (org.freedesktop.secrets) on the session bus");
}

void TestSecretStore::cleanup()
{
    if (!m_formerDefault.path().isEmpty())
        (void)SetDefaultKeyring(m_formerDefault);
    m_formerDefault = QDBusObjectPath();
    if (!m_lockedCollection.path().isEmpty())
        (void)Delete(m_lockedCollection);
    m_lockedCollection = QDBusObjectPath();
}

QTEST_GUILESS_MAIN(TestSecretStore)
#include "test_secret_store.moc"
