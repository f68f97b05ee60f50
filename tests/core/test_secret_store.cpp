// The secret store against the session's real keyring (or, with PELMORA_EXPECT_NO_STORE set,
// against a session without any secret service).
#include "core/SecretStore.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <future>

namespace {

using CAttributes = QMap<QString, QString>;

const QString kBusName = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kService = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollection = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItem = QStringLiteral("org.freedesktop.Secret.Item");
const QString kDefaultCollection = QStringLiteral("/org/freedesktop/secrets/aliases/default");
// gnome-keyring's own interface for making and unlocking a keyring without a prompt.
const QString kGnomeKeyring =
    QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface");

// The attributes QtKeychain 0.13 (libsecret backend) gives a WritePasswordJob's binary data.
CAttributes QtKeychainAttributes(const std::string& account)
{
    return {{"user", QString::fromStdString(account)},
            {"server", "Pelmora"},
            {"type", "base64"},
            {"xdg:schema", "org.qt.keychain"}};
}

// Letters only: xdotool presses them as key names.
const char kLockPassword[] = "pelmoralocked";

// A call to the session's Secret Service, made directly to set up what the store must meet.
QVariantList CallSecrets(const QString& path, const QString& interface, const QString& method,
                         const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kBusName, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message);
    if (reply.type() != QDBusMessage::ReplyMessage)
        qWarning() << method << reply.errorMessage();
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments() : QVariantList();
}

QDBusObjectPath OpenPlainSession()
{
    const QVariantList reply =
        CallSecrets(kServicePath, kService, "OpenSession",
                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    return reply.size() == 2 ? qdbus_cast<QDBusObjectPath>(reply.at(1)) : QDBusObjectPath();
}

QVariant WireSecret(const QDBusObjectPath& session, const QByteArray& value)
{
    QDBusArgument argument;
    argument.beginStructure();
    argument << session << QByteArray() << value << QStringLiteral("text/plain");
    argument.endStructure();
    return QVariant::fromValue(argument);
}

// Files the secret as earlier versions of Pelmora (and QtKeychain) did, with their own D-Bus
// calls: label "Pelmora", these attributes, the data in base64 as text/plain.
bool CreateQtKeychainItem(const QString& collection, const std::string& account,
                          const QByteArray& secret)
{
    const QVariantMap properties{
        {kItem + ".Label", QStringLiteral("Pelmora")},
        {kItem + ".Attributes", QVariant::fromValue(QtKeychainAttributes(account))}};
    return CallSecrets(collection, kCollection, "CreateItem",
                       {properties, WireSecret(OpenPlainSession(), secret.toBase64()), true})
               .size() == 2;
}

QList<QDBusObjectPath> ItemsWith(const CAttributes& attributes)
{
    const QVariantList reply =
        CallSecrets(kServicePath, kService, "SearchItems", {QVariant::fromValue(attributes)});
    return reply.size() == 2 ? qdbus_cast<QList<QDBusObjectPath>>(reply.at(0))
                             : QList<QDBusObjectPath>();
}

CSecretResult ReadOnWorkerThread(CKeychainSecretStore& store, const std::string& account)
{
    return std::async(std::launch::async, [&] { return store.Read(account); }).get();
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
    void ReadsItemsQtKeychainWrote();
    void WritesItemsAsQtKeychainDoes();
    void UnlocksLockedItems_data();
    void UnlocksLockedItems();
    void NoServiceMeansUnavailable();
    void cleanup();

private:
    static std::string FreshAccount()
    {
        return "/tmp/pelmora-test/" + QUuid::createUuid().toString().toStdString();
    }
    bool m_bExpectNoStore = false;
    QDBusObjectPath m_lockedCollection;
};

void TestSecretStore::initTestCase()
{
    qDBusRegisterMetaType<CAttributes>();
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

void TestSecretStore::ReadsItemsQtKeychainWrote()
{
    const std::string account = FreshAccount();
    const QByteArray secret("p\xC3\xA4ss\0\xFF", 7);
    QVERIFY(CreateQtKeychainItem(kDefaultCollection, account, secret));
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
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<SecretStatus>("status");
    QStringList password = QString::fromLatin1(kLockPassword).split("", Qt::SkipEmptyParts);
    // On the worker thread, with the main thread waiting and running no event loop, the
    // prompt's answer is a signal that QtDBus's shared connection would hold back.
    QTest::newRow("password typed, worker thread")
        << true << password + QStringList{"Return"} << SecretStatus::Found;
    QTest::newRow("prompt cancelled, main thread")
        << false << QStringList{"Escape"} << SecretStatus::Locked;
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
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("the keyring's prompt needs a display");
    // The bus starts the prompter, which must find the display.
    QDBusMessage environment =
        QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "UpdateActivationEnvironment");
    environment << QVariant::fromValue(
        CAttributes{{"DISPLAY", qEnvironmentVariable("DISPLAY")}, {"NO_AT_BRIDGE", "1"}});
    QCOMPARE(QDBusConnection::sessionBus().call(environment).type(), QDBusMessage::ReplyMessage);

    const QVariantList made = CallSecrets(
        kServicePath, kGnomeKeyring, "CreateWithMasterPassword",
        {QVariantMap{{kCollection + ".Label", "Pelmora test " + QUuid::createUuid().toString()}},
         WireSecret(OpenPlainSession(), kLockPassword)});
    if (made.size() != 1)
        QSKIP("needs gnome-keyring");
    m_lockedCollection = qdbus_cast<QDBusObjectPath>(made.first());
    const std::string account = FreshAccount();
    QVERIFY(CreateQtKeychainItem(m_lockedCollection.path(), account, "behind the lock"));
    QCOMPARE(CallSecrets(kServicePath, kService, "Lock",
                         {QVariant::fromValue(QList<QDBusObjectPath>{m_lockedCollection})})
                 .size(),
             2);

    // Keys go through XTEST, as a user's would: keys sent to a window are ignored by GTK.
    QProcess answerer;
    answerer.start("sh", {"-c", "xdotool search --sync --onlyvisible --class gcr-prompter "
                                "windowactivate --sync && xdotool key --delay 20 " +
                                    keys.join(' ')});
    // The caller keeps being served while the prompt waits (the notifier paints from here).
    int waits = 0;
    CKeychainSecretStore store(20000, [&waits] { ++waits; });
    const CSecretResult result =
        onWorkerThread ? ReadOnWorkerThread(store, account) : store.Read(account);
    QVERIFY(answerer.waitForFinished(5000));
    QVERIFY(waits > 0);
    QVERIFY2(result.m_status == status, result.m_strError.c_str());
    if (status == SecretStatus::Found)
        QCOMPARE(QByteArray::fromStdString(result.m_secret), "behind the lock");
    else
        QVERIFY(!result.m_strError.empty());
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
    if (!m_lockedCollection.path().isEmpty())
        CallSecrets(m_lockedCollection.path(), kCollection, "Delete", {});
    m_lockedCollection = QDBusObjectPath();
}

QTEST_GUILESS_MAIN(TestSecretStore)
#include "test_secret_store.moc"
