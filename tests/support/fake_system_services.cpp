// Stands in for logind and NetworkManager on a test's private system bus. Owns
// org.freedesktop.login1 (with --logind) and org.freedesktop.NetworkManager (with
// --network-manager STATE), prints "ready" once both are owned, then takes commands on stdin,
// one a line, and prints "done" after each:
//     sleep      logind's PrepareForSleep(true)
//     wake       logind's PrepareForSleep(false)
//     state N    NetworkManager's State becomes N (20 disconnected, 70 connected), with its
//                PropertiesChanged signal
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace {

// Imitates two system services from a single event loop that serves both D-Bus calls and commands
// on standard input. CFakeManager answers property reads from m_nState, and a state command
// changes that same member before announcing it, so signals and later reads agree. main() claims
// the names first, reports readiness and then handles commands until its input ends.
const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// NetworkManager's NMConnectivityState for a NMState: full when connected globally, none else.
uint ConnectivityOf(uint state)
{
    // State 70 gives 4, while 20 gives 1.
    return state >= 70 ? 4 : 1;
}

// The manager object's properties, as Get and GetAll answer them.
class CFakeManager : public QDBusVirtualObject
{
public:
    uint m_nState = 70;

    // Built afresh from m_nState on each request, so Connectivity cannot drift from State. The
    // explicit unsigned values matter: the QVariant's type decides the D-Bus type the client
    // receives.
    QVariantMap Properties() const
    {
        return {{QStringLiteral("State"), QVariant::fromValue(m_nState)},
                {QStringLiteral("Connectivity"), QVariant::fromValue(ConnectivityOf(m_nState))},
                {QStringLiteral("PrimaryConnection"),
                 QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))},
                {QStringLiteral("Metered"), QVariant::fromValue(uint(0))},
                {QStringLiteral("NetworkingEnabled"), QVariant::fromValue(true)}};
    }

    QString introspect(const QString&) const override { return QString(); }

    // Returning true tells QtDBus that the call was handled, so each path that does so has sent a
    // reply first; false leaves the answer to QtDBus.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != kProperties)
            return false;
        const QVariantMap properties = Properties();
        if (message.member() == QLatin1String("GetAll")) {
            connection.send(message.createReply(QVariant::fromValue(properties)));
            return true;
        }
        // Get carries an interface name and a property name; just the second is looked at.
        if (message.member() == QLatin1String("Get") && message.arguments().size() == 2) {
            const QString name = message.arguments().at(1).toString();
            if (properties.contains(name)) {
                // Get returns a variant, so the value is wrapped in QDBusVariant, whereas GetAll
                // sends the map directly.
                connection.send(
                    message.createReply(QVariant::fromValue(QDBusVariant(properties.value(name)))));
                return true;
            }
        }
        // Reached for unknown property names and for other members such as Set. An error reply
        // spares the caller from waiting for its time-out.
        connection.send(
            message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                     QStringLiteral("no such property")));
        return true;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "fake_system_services: no system bus\n");
        return 1;
    }
    CFakeManager manager;
    if (arguments.contains(QStringLiteral("--logind")) && !bus.registerService(kLogin)) {
        std::fprintf(stderr, "fake_system_services: cannot own %s\n", qPrintable(kLogin));
        return 1;
    }
    const qsizetype at = arguments.indexOf(QStringLiteral("--network-manager"));
    // Index 0 is the program's own name and -1 means the option is absent.
    if (at > 0) {
        // value() gives an empty string when the option is last, which toUInt() turns into state
        // 0.
        manager.m_nState = arguments.value(at + 1).toUInt();
        // The object is registered before the name is claimed, so a client that reacts to the
        // name's appearance already finds it there with its starting state.
        if (!bus.registerVirtualObject(kManagerPath, &manager) || !bus.registerService(kManager)) {
            std::fprintf(stderr, "fake_system_services: cannot own %s\n", qPrintable(kManager));
            return 1;
        }
    }
    std::printf("ready\n");
    // Output to a pipe is buffered in full, so without the flush the waiting test would not see
    // the line.
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero means the input was closed and a negative value that reading failed; either ends
        // the program, so it does not outlive the test's end of the pipe.
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, got);
        qsizetype end = 0;
        // One read may hold several commands or part of one: from "wake\nsta" the first is run and
        // "sta" waits for the rest.
        while ((end = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
            pending.remove(0, end + 1);
            // split() returns at least one element even for a blank line, so words[0] exists.
            if (words[0] == "sleep" || words[0] == "wake") {
                QDBusMessage signal =
                    QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                               QStringLiteral("org.freedesktop.login1.Manager"),
                                               QStringLiteral("PrepareForSleep"));
                signal << (words[0] == "sleep");
                bus.send(signal);
            } else if (words[0] == "state" && words.size() == 2) {
                // Changed before the signals go out, so a client that answers them with Get reads
                // the new value.
                manager.m_nState = words[1].toUInt();
                QDBusMessage signal = QDBusMessage::createSignal(
                    kManagerPath, kProperties, QStringLiteral("PropertiesChanged"));
                const QVariantMap changed = {
                    {QStringLiteral("State"), QVariant::fromValue(manager.m_nState)},
                    {QStringLiteral("Connectivity"),
                     QVariant::fromValue(ConnectivityOf(manager.m_nState))}};
                // The arguments are the interface, the changed values and the names of invalidated
                // properties; the last list is empty because the new values are sent along.
                signal << kManager << QVariant::fromValue(changed) << QStringList();
                bus.send(signal);
                // NetworkManager also sends its own StateChanged.
                QDBusMessage stateChanged = QDBusMessage::createSignal(
                    kManagerPath, kManager, QStringLiteral("StateChanged"));
                stateChanged << manager.m_nState;
                bus.send(stateChanged);
            }
            // Printed for unknown commands and blank lines as well, so the sender gets one answer
            // per line.
            std::printf("done\n");
            std::fflush(stdout);
        }
    });
    return app.exec();
}
