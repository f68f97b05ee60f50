// The session's gnome-keyring, driven directly through the Secret Service.
#include "tests/support/TestKeyring.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDebug>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>
#include <QUuid>

namespace TestKeyring {

namespace {

// Prepares and inspects keyrings by blocking calls on the session bus. Most helpers go through
// CallSecrets() and judge success by the number of reply arguments, since a failed call yields an
// empty list. Calls that carry a secret first open a plain session and wrap the value with
// WireSecret(). RegisterTypes() has to run before attribute maps are sent. The prompt helpers work
// outside the secret service: one changes the environment of services the bus starts, the other
// polls the screen with xdotool.
const QString kBusName = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kService = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollection = QStringLiteral("org.freedesktop.Secret.Collection");
// gnome-keyring's own interface for making a keyring without a prompt.
const QString kGnomeKeyring =
    QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface");

// Builds the protocol's secret structure: session, cipher parameters, value and content type. The
// parameters are empty because a plain session encrypts nothing. The session must have been opened
// on the same bus connection that sends the secret.
QVariant WireSecret(const QDBusObjectPath& session, const QByteArray& value)
{
    QDBusArgument argument;
    argument.beginStructure();
    argument << session << QByteArray() << value << QStringLiteral("text/plain");
    argument.endStructure();
    return QVariant::fromValue(argument);
}

}  // namespace

QDBusObjectPath OpenPlainSession()
{
    // The second argument has the D-Bus type variant, hence the QDBusVariant; a bare QString would
    // go out as a string and not match the method's signature. The reply holds the negotiation
    // output and then the session path.
    const QVariantList reply =
        CallSecrets(kServicePath, kService, "OpenSession",
                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    return reply.size() == 2 ? qdbus_cast<QDBusObjectPath>(reply.at(1)) : QDBusObjectPath();
}

void RegisterTypes()
{
    // Lets QtDBus marshal the map as a{ss}; without it a QVariant holding CAttributes cannot be
    // sent.
    qDBusRegisterMetaType<CAttributes>();
}

QVariantList CallSecrets(const QString& path, const QString& interface, const QString& method,
                         const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kBusName, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message);
    if (reply.type() != QDBusMessage::ReplyMessage)
        qWarning() << method << reply.errorMessage();
    // A successful reply without arguments looks the same as a failure here, so methods that
    // return nothing need another way of checking.
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments() : QVariantList();
}

// The "type" entry says how the stored data is encoded and has to agree with the toBase64() in
// CreateQtKeychainItem().
CAttributes QtKeychainAttributes(const std::string& account)
{
    return {{"user", QString::fromStdString(account)},
            {"server", "Pelmora"},
            {"type", "base64"},
            {"xdg:schema", "org.qt.keychain"}};
}

bool CreateQtKeychainItem(const QString& collection, const std::string& account,
                          const QByteArray& secret)
{
    const QVariantMap properties{
        {kItem + ".Label", QStringLiteral("Pelmora")},
        {kItem + ".Attributes", QVariant::fromValue(QtKeychainAttributes(account))}};
    // The final true asks for replacement, so filing the same attributes again in this collection
    // does not add a duplicate. The two reply arguments are the item's path and a prompt's path.
    return CallSecrets(collection, kCollection, "CreateItem",
                       {properties, WireSecret(OpenPlainSession(), secret.toBase64()), true})
               .size() == 2;
}

QList<QDBusObjectPath> ItemsWith(const CAttributes& attributes)
{
    const QVariantList reply =
        CallSecrets(kServicePath, kService, "SearchItems", {QVariant::fromValue(attributes)});
    if (reply.size() != 2)
        return {};
    // The service answers with unlocked and locked items in separate lists; the result has the
    // unlocked ones first.
    return qdbus_cast<QList<QDBusObjectPath>>(reply.at(0)) +
           qdbus_cast<QList<QDBusObjectPath>>(reply.at(1));
}

QDBusObjectPath CreateKeyring()
{
    const QVariantList made = CallSecrets(
        kServicePath, kGnomeKeyring, "CreateWithMasterPassword",
        {QVariantMap{{kCollection + ".Label", "Pelmora test " + QUuid::createUuid().toString()}},
         WireSecret(OpenPlainSession(), kLockPassword)});
    return made.size() == 1 ? qdbus_cast<QDBusObjectPath>(made.first()) : QDBusObjectPath();
}

bool Lock(const QDBusObjectPath& collection)
{
    // The method takes a list even for one keyring and answers with the locked paths and a prompt
    // path, hence the two.
    return CallSecrets(kServicePath, kService, "Lock",
                       {QVariant::fromValue(QList<QDBusObjectPath>{collection})})
               .size() == 2;
}

bool Delete(const QDBusObjectPath& collection)
{
    return CallSecrets(collection.path(), kCollection, "Delete", {}).size() == 1;
}

QDBusObjectPath DefaultKeyring()
{
    const QVariantList reply =
        CallSecrets(kServicePath, kService, "ReadAlias", {QStringLiteral("default")});
    return reply.size() == 1 ? qdbus_cast<QDBusObjectPath>(reply.first()) : QDBusObjectPath();
}

bool SetDefaultKeyring(const QDBusObjectPath& collection)
{
    // Sent directly because SetAlias returns no arguments: through CallSecrets() success and
    // failure would both be an empty list.
    QDBusMessage message =
        QDBusMessage::createMethodCall(kBusName, kServicePath, kService, "SetAlias");
    message << QStringLiteral("default") << QVariant::fromValue(collection);
    return QDBusConnection::sessionBus().call(message).type() == QDBusMessage::ReplyMessage;
}

// Changes the environment for services the bus starts from now on; a prompter that is already
// running keeps its old display. The map is sent as CAttributes, so this too depends on
// RegisterTypes().
bool ShowPromptsOnTestDisplay()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    QDBusMessage environment =
        QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "UpdateActivationEnvironment");
    environment << QVariant::fromValue(
        CAttributes{{"DISPLAY", qEnvironmentVariable("DISPLAY")}, {"NO_AT_BRIDGE", "1"}});
    return QDBusConnection::sessionBus().call(environment).type() == QDBusMessage::ReplyMessage;
}

bool WaitForPrompt(int timeoutMs, bool bGone)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QProcess search;
        search.start("xdotool", {"search", "--onlyvisible", "--class", "gcr-prompter"});
        // The window counts as shown when xdotool ends in time, reports success and prints at
        // least one window id.
        const bool bShown = search.waitForFinished(10000) && search.exitCode() == 0 &&
                            !search.readAllStandardOutput().trimmed().isEmpty();
        // With bGone false this returns once the window is shown, with bGone true once it is not.
        if (bShown != bGone)
            return true;
        // Tested after the search, so even a time-out of 0 looks once.
        if (deadline.hasExpired())
            return false;
        // Keeps the test's event loop running between searches, which a plain sleep would not.
        QTest::qWait(100);
    }
}

}  // namespace TestKeyring
