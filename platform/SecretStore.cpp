// The desktop's secret store: a client of the freedesktop Secret Service over QtDBus.
#include "platform/SecretStore.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMap>
#include <QTimer>

#include <limits>
#include <optional>
#include <utility>

namespace {

using CAttributes = QMap<QString, QString>;
using CPathList = QList<QDBusObjectPath>;

const QString kBusName = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString kSessionInterface = QStringLiteral("org.freedesktop.Secret.Session");
const QString kNoObject = QStringLiteral("/");

// The item form QtKeychain 0.13 (libsecret backend) gives a password job's binary data, so that
// items written by either program are found by the other: these attributes, the service name as
// the label, and the data in base64 as a text/plain secret. Lookups leave out xdg:schema, as
// libsecret's do.
CAttributes SearchAttributes(const QString& account)
{
    return {{QStringLiteral("user"), account},
            {QStringLiteral("server"), CKeychainSecretStore::kService},
            {QStringLiteral("type"), QStringLiteral("base64")}};
}

CAttributes ItemAttributes(const QString& account)
{
    CAttributes attributes = SearchAttributes(account);
    attributes.insert(QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain"));
    return attributes;
}

// A secret on the wire, (oayays). Our sessions are "plain", so the parameters stay empty.
struct CWireSecret
{
    QDBusObjectPath m_session;
    QByteArray m_parameters;
    QByteArray m_value;
    QString m_strContentType;
};

QDBusArgument& operator<<(QDBusArgument& argument, const CWireSecret& secret)
{
    argument.beginStructure();
    argument << secret.m_session << secret.m_parameters << secret.m_value
             << secret.m_strContentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, CWireSecret& secret)
{
    argument.beginStructure();
    argument >> secret.m_session >> secret.m_parameters >> secret.m_value >>
        secret.m_strContentType;
    argument.endStructure();
    return argument;
}

void RegisterWireTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<CAttributes>();
        qDBusRegisterMetaType<CPathList>();
        qDBusRegisterMetaType<CWireSecret>();
        return true;
    }();
    Q_UNUSED(registered);
}

// Wipes a buffer that nobody else shares any more.
void Wipe(QByteArray& buffer)
{
    buffer.fill('\0');
    buffer.clear();
}

// Receives a prompt's Completed signal.
class CPromptWaiter : public QObject
{
    Q_OBJECT

public:
    QEventLoop m_loop;
    bool m_bCompleted = false;
    bool m_bDismissed = false;
    QDBusVariant m_result;

public Q_SLOTS:
    void OnCompleted(bool dismissed, const QDBusVariant& result)
    {
        m_bCompleted = true;
        m_bDismissed = dismissed;
        m_result = result;
        m_loop.quit();
    }
};

// The store's own connection to the session bus, made at the first call and kept (QtDBus
// connections may be used from any thread). Not QDBusConnection::sessionBus(): QtDBus holds back
// signals there until the main thread's event loop runs, which would leave a prompt's answer
// unseen when the store is asked before that loop starts or while the main thread waits for a
// worker.
QDBusConnection SecretServiceBus()
{
    static const QString name = QStringLiteral("pelmora-secret-service");
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    if (!bus.isConnected()) {
        // A connection whose bus has gone away stays gone: try a new one.
        QDBusConnection::disconnectFromBus(name);
        bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    }
    return bus;
}

// One exchange with the Secret Service under one deadline. Every wait runs a local event loop
// that serves no user input, so a window keeps painting while the keyring is asked; it works on
// any thread, a plain std::thread included, since QtDBus posts replies and signals to the
// thread that waits for them. The first failure ends the exchange and leaves a short reason in
// m_strError.
class CSecretServiceExchange
{
public:
    explicit CSecretServiceExchange(int timeoutMs)
        : m_bus(SecretServiceBus()), m_deadline(timeoutMs)
    {
        RegisterWireTypes();
        if (!m_bus.isConnected())
            m_strError = QStringLiteral("there is no D-Bus session bus");
    }

    // Closes the session opened here, without waiting: nothing depends on the answer.
    ~CSecretServiceExchange()
    {
        if (!m_session.path().isEmpty() && m_session.path() != kNoObject)
            m_bus.send(QDBusMessage::createMethodCall(kBusName, m_session.path(),
                                                      kSessionInterface, QStringLiteral("Close")));
    }

    CSecretServiceExchange(const CSecretServiceExchange&) = delete;
    CSecretServiceExchange& operator=(const CSecretServiceExchange&) = delete;

    [[nodiscard]] bool Failed() const { return !m_strError.isEmpty(); }

    // The reply's `replyCount` arguments, or nothing once the exchange has failed.
    std::optional<QVariantList> Call(const QString& path, const QString& interface,
                                     const QString& method, const QVariantList& arguments,
                                     qsizetype replyCount)
    {
        if (Failed())
            return std::nullopt;
        QDBusMessage message = QDBusMessage::createMethodCall(kBusName, path, interface, method);
        message.setArguments(arguments);
        const QDBusMessage reply = Await(std::move(message), TimeLeftMs());
        if (reply.type() != QDBusMessage::ReplyMessage)
            return Fail(ErrorText(QDBusError(reply)));
        if (reply.arguments().size() != replyCount)
            return Fail(QStringLiteral("the secret store gave an unexpected answer"));
        return reply.arguments();
    }

    // Lets the service ask the user (an unlock password, say) and waits for the answer. The
    // prompt's result, or nothing when it failed or the user dismissed it.
    std::optional<QDBusVariant> RunPrompt(const QDBusObjectPath& prompt)
    {
        if (Failed())
            return std::nullopt;
        const QString path = prompt.path();
        const QString name = QStringLiteral("Completed");
        CPromptWaiter waiter;
        const char* slot = SLOT(OnCompleted(bool, QDBusVariant));
        if (!m_bus.connect(kBusName, path, kPromptInterface, name, &waiter, slot))
            return Fail(QStringLiteral("could not follow the keyring's prompt"));
        if (Call(path, kPromptInterface, QStringLiteral("Prompt"), {QString()}, 0)) {
            // A timer of our own, gone with this wait, so that nothing stays armed after it.
            QTimer timeout;
            timeout.setSingleShot(true);
            QObject::connect(&timeout, &QTimer::timeout, &waiter.m_loop, &QEventLoop::quit);
            const int timeoutMs = TimeLeftMs();
            if (!waiter.m_bCompleted && timeoutMs != 0) {
                if (timeoutMs != kForever)
                    timeout.start(timeoutMs);
                waiter.m_loop.exec(QEventLoop::ExcludeUserInputEvents);
            }
        }
        m_bus.disconnect(kBusName, path, kPromptInterface, name, &waiter, slot);
        if (Failed())
            return std::nullopt;
        if (!waiter.m_bCompleted) {
            // The prompt stays on screen: the user may still unlock the keyring for the next
            // read. (Dismissing it from here crashes gnome-keyring 42.)
            return Fail(QStringLiteral("the keyring's prompt was not answered in time"));
        }
        if (waiter.m_bDismissed)
            return Fail(QStringLiteral("the keyring stayed locked: its prompt was dismissed"));
        return waiter.m_result;
    }

    // Unlocks the objects, prompting when the service asks to; the objects now unlocked.
    std::optional<CPathList> Unlock(const CPathList& objects)
    {
        const auto reply = Call(kServicePath, kServiceInterface, QStringLiteral("Unlock"),
                                {QVariant::fromValue(objects)}, 2);
        if (!reply)
            return std::nullopt;
        CPathList unlocked = qdbus_cast<CPathList>(reply->at(0));
        const auto prompt = qdbus_cast<QDBusObjectPath>(reply->at(1));
        if (prompt.path() != kNoObject) {
            const auto result = RunPrompt(prompt);
            if (!result)
                return std::nullopt;
            unlocked = qdbus_cast<CPathList>(result->variant());
        }
        if (unlocked.isEmpty())
            return Fail(QStringLiteral("the keyring stayed locked"));
        return unlocked;
    }

    // A "plain" session: the secret crosses the session bus unencrypted. That bus is private to
    // the user, and any process of the same user may ask the service for the secret anyway, so
    // an encrypted (Diffie-Hellman) session would protect nothing and cost libgcrypt.
    std::optional<QDBusObjectPath> OpenSession()
    {
        const auto reply =
            Call(kServicePath, kServiceInterface, QStringLiteral("OpenSession"),
                 {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))}, 2);
        if (!reply)
            return std::nullopt;
        m_session = qdbus_cast<QDBusObjectPath>(reply->at(1));
        return m_session;
    }


    std::nullopt_t Fail(const QString& error)
    {
        if (m_strError.isEmpty())
            m_strError = error;
        return std::nullopt;
    }

    QString m_strError;

private:
    static QString ErrorText(const QDBusError& error)
    {
        switch (error.type()) {
        case QDBusError::ServiceUnknown:
            return QStringLiteral("no secret service (org.freedesktop.secrets) on the session bus");
        case QDBusError::NoReply:
        case QDBusError::Timeout:
        case QDBusError::TimedOut:
            return QStringLiteral("the secret store did not answer in time");
        case QDBusError::Disconnected:
            return QStringLiteral("the D-Bus session bus went away");
        default:
            return QStringLiteral("the secret store refused: ") +
                   (error.message().isEmpty() ? error.name() : error.message());
        }
    }

    // What is left of the time, in the form D-Bus calls take it: INT_MAX waits for ever.
    int TimeLeftMs() const
    {
        const qint64 remainingMs = m_deadline.remainingTime();
        return remainingMs < 0 ? kForever : int(qMin<qint64>(remainingMs, kForever));
    }

    static constexpr int kForever = std::numeric_limits<int>::max();

    // Sends the call and waits for its reply or error. The call itself times out, so its end
    // always comes and no timer of ours is needed.
    QDBusMessage Await(QDBusMessage message, int timeoutMs)
    {
        if (timeoutMs == 0)
            return message.createErrorReply(QDBusError::Timeout, QString());
        QDBusPendingCallWatcher watcher(m_bus.asyncCall(message, timeoutMs));
        message = QDBusMessage();
        if (!watcher.isFinished()) {
            QEventLoop loop;
            QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop,
                             &QEventLoop::quit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        return watcher.reply();
    }

    QDBusConnection m_bus;
    QDeadlineTimer m_deadline;
    QDBusObjectPath m_session;
};

}  // namespace

CKeychainSecretStore::CKeychainSecretStore(int timeoutMs) : m_nTimeoutMs(timeoutMs) {}

CSecretResult CKeychainSecretStore::Read(const QString& account)
{
    CSecretResult result;
    CSecretServiceExchange exchange(m_nTimeoutMs);
    const auto found = exchange.Call(kServicePath, kServiceInterface, QStringLiteral("SearchItems"),
                                     {QVariant::fromValue(SearchAttributes(account))}, 2);
    if (found) {
        CPathList items = qdbus_cast<CPathList>(found->at(0));
        const CPathList locked = qdbus_cast<CPathList>(found->at(1));
        if (items.isEmpty() && locked.isEmpty()) {
            result.m_status = SecretStatus::NotFound;
            return result;
        }
        if (items.isEmpty())
            items = exchange.Unlock(locked).value_or(CPathList());
        const auto session = items.isEmpty() ? std::nullopt : exchange.OpenSession();
        // The first match wins, as in QtKeychain.
        auto reply = session ? exchange.Call(items.first().path(), kItemInterface,
                                             QStringLiteral("GetSecret"),
                                             {QVariant::fromValue(*session)}, 1)
                             : std::nullopt;
        if (reply) {
            auto wire = qdbus_cast<CWireSecret>(reply->first());
            reply.reset();
            result.m_status = SecretStatus::Found;
            result.m_secret = QByteArray::fromBase64(wire.m_value);
            Wipe(wire.m_value);
        }
    }
    result.m_strError = exchange.m_strError;
    return result;
}

bool CKeychainSecretStore::Write(const QString& account, const QByteArray& secret)
{
    CSecretServiceExchange exchange(m_nTimeoutMs);
    const auto alias = exchange.Call(kServicePath, kServiceInterface, QStringLiteral("ReadAlias"),
                                     {QStringLiteral("default")}, 1);
    if (!alias)
        return false;
    auto collection = qdbus_cast<QDBusObjectPath>(alias->first());
    if (collection.path() == kNoObject) {
        // No default collection yet: make one, as libsecret would.
        const QVariantMap properties{
            {kCollectionInterface + QStringLiteral(".Label"), QStringLiteral("Default keyring")}};
        const auto created =
            exchange.Call(kServicePath, kServiceInterface, QStringLiteral("CreateCollection"),
                          {properties, QStringLiteral("default")}, 2);
        if (!created)
            return false;
        collection = qdbus_cast<QDBusObjectPath>(created->at(0));
        const auto prompt = qdbus_cast<QDBusObjectPath>(created->at(1));
        if (prompt.path() != kNoObject) {
            const auto made = exchange.RunPrompt(prompt);
            if (!made)
                return false;
            collection = qdbus_cast<QDBusObjectPath>(made->variant());
        }
        if (collection.path() == kNoObject)
            return false;
    }
    const auto unlocked = exchange.Unlock({collection});
    const auto session = exchange.OpenSession();
    if (!unlocked || !session)
        return false;

    const QVariantMap properties{{kItemInterface + QStringLiteral(".Label"), kService},
                                 {kItemInterface + QStringLiteral(".Attributes"),
                                  QVariant::fromValue(ItemAttributes(account))}};
    CWireSecret wire{*session, {}, secret.toBase64(), QStringLiteral("text/plain")};
    const auto created =
        exchange.Call(collection.path(), kCollectionInterface, QStringLiteral("CreateItem"),
                      {properties, QVariant::fromValue(wire), true}, 2);
    Wipe(wire.m_value);
    if (!created)
        return false;
    const auto prompt = qdbus_cast<QDBusObjectPath>(created->at(1));
    if (prompt.path() != kNoObject)
        return exchange.RunPrompt(prompt).has_value();
    return qdbus_cast<QDBusObjectPath>(created->at(0)).path() != kNoObject;
}

#include "SecretStore.moc"
