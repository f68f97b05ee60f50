// One notifier per user and display: a second `pelmora` hands its request to the running one.
#include "app/SingleInstance.h"

#include "core/AbsolutePath.h"
#include "core/PelmoraBus.h"
#include "core/Translate.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The whole hand-over stays well within a second: the bus's answer is waited for at most
// kBusWaitMs (a stopped owner of another display must not keep this display's notifier from
// being found on the socket), everything together at most kHandOverMs.
constexpr int kBusWaitMs = 300;
constexpr int kHandOverMs = 700;
// A settings file's name is a path (PATH_MAX); a display's name is short.
constexpr qsizetype kMaxPathBytes = 4096;
constexpr qsizetype kMaxDisplayBytes = 256;
// A connection that sends no whole request in this time is dropped.
constexpr int kSocketIdleMs = 2000;
constexpr char kAccepted = '1';
constexpr char kRefused = '0';

const char* NoAnswerText()
{
    return Tr("pelmora: a notifier already runs on this display but does not answer.");
}
const char* RefusedText()
{
    return Tr("pelmora: the notifier already running on this display refused the request.");
}

// What came back from one route.
enum class Reply
{
    Accepted,
    NotThere, // nobody of this display listens on this route: try the next one
    NoAnswer,
    Refused,
};

// Pelmora's private folder in the runtime folder, made and checked (a folder of ours, 0700,
// no symbolic link); empty when there is none to be had.
QString PrivateFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    const QString folder = runtime + QStringLiteral("/pelmora");
    const QByteArray name = QFile::encodeName(folder);
    (void)::mkdir(name.constData(), 0700);
    struct stat info
    {
    };
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid())
        return {};
    if ((info.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0)
        return {};
    return folder;
}

// The file names of one display, without their endings: a hash, since a Wayland display may be
// a path of any length and a socket's name is short.
QString DisplayFileStem(const QString& folder, const QString& displayKey)
{
    const QByteArray hash =
        QCryptographicHash::hash(displayKey.toUtf8(), QCryptographicHash::Sha256).toHex();
    return folder + QStringLiteral("/instance-") + QString::fromLatin1(hash.left(16));
}

// The request as the socket carries it: the display, a zero byte, the path, a zero byte.
QByteArray SocketRequest(const QString& displayKey, const QByteArray& configPath)
{
    return displayKey.toUtf8() + '\0' + configPath + '\0';
}

Reply HandOverByBus(const QString& displayKey, const QByteArray& configPath)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Reply::NotThere;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kPelmoraBusName), QLatin1String(kPelmoraInstancePath),
        QLatin1String(kPelmoraInstanceInterface), QStringLiteral("Open"));
    // The name is never started for us: only a running notifier may answer.
    call.setAutoStartService(false);
    call << displayKey << configPath;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kBusWaitMs);
    if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() == QLatin1String("b"))
        return reply.arguments().constFirst().toBool() ? Reply::Accepted : Reply::NotThere;
    const QString error = reply.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        error == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return Reply::NoAnswer;
    // No owner, or one that does not speak this interface: the socket decides.
    return Reply::NotThere;
}

Reply HandOverBySocket(const QString& socketPath, const QByteArray& request,
                       const QDeadlineTimer& deadline)
{
    QLocalSocket socket;
    // The notifier holds the lock but may not listen yet.
    for (;;) {
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
        if (deadline.hasExpired())
            return Reply::NoAnswer;
        QThread::msleep(20);
    }
    socket.write(request);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return Reply::NoAnswer;
    }
    while (socket.bytesAvailable() == 0) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            return Reply::NoAnswer;
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == kAccepted ? Reply::Accepted : Reply::Refused;
}

} // namespace

// The object at kPelmoraInstancePath: Open(s display, ay configPath) -> b accepted.
class CInstanceBusObject : public QDBusVirtualObject
{
public:
    explicit CInstanceBusObject(CSingleInstance& instance) : m_instance(instance) {}

    QString introspect(const QString&) const override
    {
        return QStringLiteral("<interface name=\"%1\"><method name=\"Open\">"
                              "<arg name=\"display\" type=\"s\" direction=\"in\"/>"
                              "<arg name=\"configPath\" type=\"ay\" direction=\"in\"/>"
                              "<arg name=\"accepted\" type=\"b\" direction=\"out\"/>"
                              "</method></interface>")
            .arg(QLatin1String(kPelmoraInstanceInterface));
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage ||
            message.interface() != QLatin1String(kPelmoraInstanceInterface) ||
            message.member() != QLatin1String("Open"))
            return false;
        if (message.signature() != QLatin1String("say")) {
            connection.send(message.createErrorReply(QDBusError::InvalidArgs,
                                                     QStringLiteral("Open takes (s, ay)")));
            return true;
        }
        const QList<QVariant> arguments = message.arguments();
        switch (m_instance.TakeRequest(arguments.at(0).toString(), arguments.at(1).toByteArray())) {
        case CSingleInstance::Answer::Accepted:
            connection.send(message.createReply(true));
            break;
        case CSingleInstance::Answer::OtherDisplay:
            connection.send(message.createReply(false));
            break;
        case CSingleInstance::Answer::Malformed:
            connection.send(message.createErrorReply(QDBusError::InvalidArgs,
                                                     QStringLiteral("not an absolute file name")));
            break;
        }
        return true;
    }

private:
    CSingleInstance& m_instance;
};

CSingleInstance::CSingleInstance(QObject* pParent) : QObject(pParent)
{
}

CSingleInstance::~CSingleInstance()
{
    if (m_pBusObject) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (m_bOwnsBusName)
            (void)bus.unregisterService(QLatin1String(kPelmoraBusName));
        bus.unregisterObject(QLatin1String(kPelmoraInstancePath));
    }
    // The answering thread ends first; what lived on it goes afterwards, from here.
    m_answerThread.quit();
    m_answerThread.wait();
    m_pBusObject.reset();
    if (m_pServer) {
        m_pServer->close(); // removes the socket file while the lock still guards it
        delete m_pServer;
    }
    if (m_nLockFd >= 0)
        ::close(m_nLockFd);
}

QString CSingleInstance::DisplayKey(const QString& xDisplay, const QString& waylandDisplay)
{
    if (!xDisplay.isEmpty()) {
        // [host]:number[.screen]; "unix" is the local host by another name.
        const qsizetype colon = xDisplay.lastIndexOf(QLatin1Char(':'));
        QString host = xDisplay.left(colon < 0 ? 0 : colon);
        if (host == QLatin1String("unix"))
            host.clear();
        const QString server = xDisplay.mid(colon + 1).section(QLatin1Char('.'), 0, 0);
        bool bNumber = false;
        (void)server.toUInt(&bNumber);
        if (colon < 0 || !bNumber)
            return QStringLiteral("x11 ") + xDisplay;
        return QStringLiteral("x11 %1:%2").arg(host, server);
    }
    if (!waylandDisplay.isEmpty())
        return QStringLiteral("wayland ") + waylandDisplay;
    return {};
}

QString CSingleInstance::DisplayKey(const QProcessEnvironment& environment)
{
    return DisplayKey(environment.value(QStringLiteral("DISPLAY")),
                      environment.value(QStringLiteral("WAYLAND_DISPLAY")));
}

CInstanceClaim CSingleInstance::Claim(const QString& displayKey, const std::string& request)
{
    const QDeadlineTimer deadline(kHandOverMs);
    m_strDisplayKey = displayKey;
    const QByteArray configPath =
        request.empty() ? QByteArray() : QByteArray::fromStdString(AbsoluteFilePath(request));
    const QString folder = PrivateFolder();
    const Lock lock = folder.isEmpty() ? Lock::None : TakeLock(folder);
    if (lock == Lock::Ours) {
        Listen();
        OwnBusName();
        StartAnswering();
        return {InstanceRole::Primary, {}};
    }
    Reply reply = HandOverByBus(displayKey, configPath);
    if (lock == Lock::None) {
        // Without a lock file only the bus can tell: its owner of this display, or nobody.
        if (reply == Reply::Accepted)
            return {InstanceRole::HandedOver, {}};
        OwnBusName();
        StartAnswering();
        return {InstanceRole::Primary, {}};
    }
    // The lock's holder is this display's notifier: the bus's owner is another display's, or
    // none, or it did not answer in time; the socket reaches this display's notifier anyway.
    if (reply != Reply::Accepted)
        reply = HandOverBySocket(m_strSocketPath, SocketRequest(displayKey, configPath), deadline);
    switch (reply) {
    case Reply::Accepted:
        return {InstanceRole::HandedOver, {}};
    case Reply::Refused:
        return {InstanceRole::Failed, QString::fromUtf8(RefusedText())};
    case Reply::NotThere:
    case Reply::NoAnswer:
        break;
    }
    return {InstanceRole::Failed, QString::fromUtf8(NoAnswerText())};
}

CSingleInstance::Answer CSingleInstance::TakeRequest(const QString& displayKey,
                                                     const QByteArray& configPath)
{
    if (displayKey != m_strDisplayKey)
        return Answer::OtherDisplay;
    if (configPath.size() >= kMaxPathBytes || configPath.contains('\0') ||
        (!configPath.isEmpty() && !configPath.startsWith('/')))
        return Answer::Malformed;
    // After the answer is sent, from the event loop: whatever the request opens never runs
    // inside the bus's or the socket's handler.
    QMetaObject::invokeMethod(
        this, [this, configPath] { Q_EMIT OpenRequested(configPath); }, Qt::QueuedConnection);
    return Answer::Accepted;
}

CSingleInstance::Lock CSingleInstance::TakeLock(const QString& folder)
{
    const QString stem = DisplayFileStem(folder, m_strDisplayKey);
    m_strSocketPath = stem + QStringLiteral(".socket");
    const QByteArray lockName = QFile::encodeName(stem + QStringLiteral(".lock"));
    // Close-on-exec: the mail program the notifier starts must not keep the lock.
    const int fd = ::open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Lock::None;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return Lock::Elsewhere;
    }
    m_nLockFd = fd;
    return Lock::Ours;
}

void CSingleInstance::Listen()
{
    // Whatever is there was left by a notifier that is gone: the lock is ours.
    QLocalServer::removeServer(m_strSocketPath);
    m_pServer = new QLocalServer;
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_pServer->listen(m_strSocketPath))
        return;
    // Runs on the answering thread, with the server.
    connect(m_pServer, &QLocalServer::newConnection, m_pServer, [this] { OnNewConnection(); });
}

void CSingleInstance::StartAnswering()
{
    // Requests are answered on a thread of their own, so that a notifier whose envelopes are
    // all busy (a check, the keyring, a box) still answers at once; what a request opens is
    // done on the program's thread afterwards.
    if (m_pServer)
        m_pServer->moveToThread(&m_answerThread);
    if (m_pBusObject)
        m_pBusObject->moveToThread(&m_answerThread);
    m_answerThread.setObjectName(QStringLiteral("pelmora instance"));
    m_answerThread.start();
}

void CSingleInstance::OwnBusName()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The object first, so that a request arriving as soon as the name is ours finds it.
    m_pBusObject = std::make_unique<CInstanceBusObject>(*this);
    if (!bus.registerVirtualObject(QLatin1String(kPelmoraInstancePath), m_pBusObject.get())) {
        m_pBusObject.reset();
        return;
    }
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    constexpr uint kDoNotQueue = 4;
    constexpr uint kPrimaryOwner = 1;
    request << QLatin1String(kPelmoraBusName) << kDoNotQueue;
    const QDBusMessage reply = bus.call(request, QDBus::Block, kHandOverMs);
    // Refused: another display's notifier has the name, and keeps it.
    m_bOwnsBusName = reply.type() == QDBusMessage::ReplyMessage &&
                     reply.arguments().value(0).toUInt() == kPrimaryOwner;
}

void CSingleInstance::OnNewConnection()
{
    while (QLocalSocket* pSocket = m_pServer->nextPendingConnection()) {
        connect(pSocket, &QLocalSocket::disconnected, pSocket, &QObject::deleteLater);
        connect(pSocket, &QLocalSocket::readyRead, pSocket,
                [this, pSocket] { OnSocketData(pSocket); });
        QTimer::singleShot(kSocketIdleMs, pSocket, [pSocket] { pSocket->abort(); });
        OnSocketData(pSocket);
    }
}

void CSingleInstance::OnSocketData(QLocalSocket* pSocket)
{
    // The request stays in the socket's buffer until it is whole.
    constexpr qsizetype kMaxRequest = kMaxDisplayBytes + 1 + kMaxPathBytes + 1;
    const QByteArray data = pSocket->peek(kMaxRequest + 1);
    const qsizetype displayEnd = data.indexOf('\0');
    const qsizetype pathEnd = displayEnd < 0 ? -1 : data.indexOf('\0', displayEnd + 1);
    if (pathEnd < 0 && data.size() <= kMaxRequest)
        return;
    (void)pSocket->readAll();
    const Answer answer = pathEnd < 0 || displayEnd > kMaxDisplayBytes
                              ? Answer::Malformed
                              : TakeRequest(QString::fromUtf8(data.left(displayEnd)),
                                            data.mid(displayEnd + 1, pathEnd - displayEnd - 1));
    pSocket->putChar(answer == Answer::Accepted ? kAccepted : kRefused);
    pSocket->disconnectFromServer();
}
