// The D-Bus wire layer where a real bus will not show a fault: bus addresses, malformed messages,
// and the secret store against a scripted bus that misbehaves or stays silent.
#include "core/DBusConnection.h"
#include "core/DBusWire.h"
#include "core/SecretStore.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct CField
{
    quint8 m_nCode;
    char m_type; // 'u', 's', 'o' or 'g'
    QByteArray m_value;
    quint32 m_nNumber = 0;
};

// A message spelt out byte by byte, so that the parser is not checked against its own writer.
QByteArray Message(quint8 type, const QList<CField>& fields, const QByteArray& body,
                   bool bBigEndian = false)
{
    QByteArray m;
    const auto put32 = [&](quint32 value) {
        while (m.size() % 4 != 0)
            m += '\0';
        for (int i = 0; i < 4; ++i)
            m += char((value >> (bBigEndian ? 24 - 8 * i : 8 * i)) & 0xFF);
    };
    m += bBigEndian ? 'B' : 'l';
    m += char(type);
    m += '\0';
    m += '\1';
    put32(quint32(body.size()));
    put32(7);
    put32(0);
    for (const CField& field : fields) {
        while (m.size() % 8 != 0)
            m += '\0';
        m += char(field.m_nCode);
        m += '\1';
        m += field.m_type;
        m += '\0';
        if (field.m_type == 'u') {
            put32(field.m_nNumber);
        } else {
            if (field.m_type == 'g')
                m += char(field.m_value.size());
            else
                put32(quint32(field.m_value.size()));
            m += field.m_value + '\0';
        }
    }
    const quint32 fieldsLength = quint32(m.size() - 16);
    for (int i = 0; i < 4; ++i)
        m[12 + i] = char((fieldsLength >> (bBigEndian ? 24 - 8 * i : 8 * i)) & 0xFF);
    while (m.size() % 8 != 0)
        m += '\0';
    return m + body;
}

QByteArray Return(quint32 replySerial, const QByteArray& signature, const QByteArray& body)
{
    return Message(2, {{5, 'u', {}, replySerial}, {8, 'g', signature}}, body);
}

QByteArray Error(quint32 replySerial, const QByteArray& name, const QByteArray& text)
{
    QByteArray body("\0\0\0\0", 4);
    body[0] = char(text.size());
    return Message(3, {{5, 'u', {}, replySerial}, {4, 's', name}, {8, 'g', "s"}},
                   body + text + '\0');
}

// The reply to a call with serial 1 of signature "aoo": ["/a"], "/". The header takes 40
// bytes: the reply serial field at 16, the signature field at 24 (its letters at 29).
QByteArray SearchLikeReply()
{
    return Return(1, "aoo", QByteArray::fromHex("07000000020000002f610000010000002f00"));
}

QByteArray Patched(QByteArray message, int at, char value)
{
    message[at] = value;
    return message;
}

// A bus that answers as scripted, one connection: the line after AUTH (or "silent", or
// "close"), then one entry per message received. It stops when the client hangs up.
class CScriptedBus
{
public:
    CScriptedBus(QByteArray authReply, QList<QByteArray> replies)
    {
        m_path = m_dir.filePath("bus").toLocal8Bit();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, m_path.constData(), sizeof address.sun_path);
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0)
            qFatal("cannot listen on %s", m_path.constData());
        m_thread = std::thread([this, authReply, replies] { Serve(authReply, replies); });
    }
    ~CScriptedBus()
    {
        m_thread.join();
        ::close(m_listener);
    }
    QByteArray Address() const { return "unix:path=" + m_path + ",guid=0123"; }

private:
    // Bytes from the client, or false when it hung up (or took 10 s).
    bool Receive(int fd, QByteArray& into, qsizetype count)
    {
        while (into.size() < count) {
            pollfd entry{fd, POLLIN, 0};
            char buffer[4096];
            if (::poll(&entry, 1, 10000) <= 0)
                return false;
            const ssize_t n = ::recv(
                fd, buffer, size_t(std::min<qsizetype>(count - into.size(), sizeof buffer)), 0);
            if (n <= 0)
                return false;
            into.append(buffer, n);
        }
        return true;
    }
    bool ReceiveLine(int fd)
    {
        QByteArray line;
        while (!line.endsWith("\r\n"))
            if (!Receive(fd, line, line.size() + 1))
                return false;
        return true;
    }
    void Serve(const QByteArray& authReply, const QList<QByteArray>& replies)
    {
        pollfd entry{m_listener, POLLIN, 0};
        if (::poll(&entry, 1, 10000) <= 0)
            return;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        QByteArray rest;
        bool bGoOn = ReceiveLine(fd) && authReply != "silent" && authReply != "close";
        if (bGoOn) {
            (void)::send(fd, authReply.constData(), size_t(authReply.size()), MSG_NOSIGNAL);
            bGoOn = authReply.startsWith("OK") && ReceiveLine(fd);
        }
        for (const QByteArray& reply : replies) {
            QByteArray message;
            if (!bGoOn || !Receive(fd, message, 16))
                break;
            const auto length = qsizetype(DBusMessageLength(message.toStdString()));
            if (reply == "silent" || reply == "close" || length == 0 ||
                !Receive(fd, message, length)) {
                bGoOn = reply == "silent";
                break;
            }
            (void)::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
        }
        if (bGoOn || authReply == "silent")
            while (Receive(fd, rest, rest.size() + 1)) {
            }
        ::close(fd);
    }

    QTemporaryDir m_dir;
    QByteArray m_path;
    int m_listener = -1;
    std::thread m_thread;
};

} // namespace

class TestDBusWire : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ParsesBusAddresses_data();
    void ParsesBusAddresses();
    void ParsesMessages_data();
    void ParsesMessages();
    void FailsCleanlyOnBadBuses_data();
    void FailsCleanlyOnBadBuses();
};

void TestDBusWire::ParsesBusAddresses_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("path and guid") << QByteArray("unix:path=/run/user/1000/bus,guid=9f")
                                   << QStringList{"path /run/user/1000/bus"};
    QTest::newRow("abstract") << QByteArray("unix:guid=1,abstract=/tmp/dbus-Xy")
                              << QStringList{"abstract /tmp/dbus-Xy"};
    QTest::newRow("several, other transports left out")
        << QByteArray("tcp:host=localhost,port=1;;unix:path=/a;unix:abstract=b;")
        << QStringList{"path /a", "abstract b"};
    QTest::newRow("escaped bytes")
        << QByteArray("unix:path=/tmp/a%20b%2Cc%3b") << QStringList{"path /tmp/a b,c;"};
    QTest::newRow("broken escape left out")
        << QByteArray("unix:path=/tmp/a%2;unix:path=/b%zz;unix:path=/ok")
        << QStringList{"path /ok"};
    QTest::newRow("listen-only and empty entries")
        << QByteArray("unix:tmpdir=/tmp;unix:runtime=yes;unix:path=;unix:path;unix:")
        << QStringList{};
    QTest::newRow("path and abstract at once")
        << QByteArray("unix:path=/a,abstract=b") << QStringList{};
    QTest::newRow("longer than a socket name")
        << "unix:path=/" + QByteArray(107, 'x') + ";unix:path=/" + QByteArray(106, 'y')
        << QStringList{"path /" + QString(106, 'y')};
}

void TestDBusWire::ParsesBusAddresses()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);
    QStringList found;
    for (const CBusAddress& address : ParseBusAddresses(text.toStdString()))
        found << (address.m_bAbstract ? "abstract " : "path ") +
                     QString::fromStdString(address.m_strPath);
    QCOMPARE(found, expected);
}

void TestDBusWire::ParsesMessages_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    const QByteArray good = SearchLikeReply();
    QTest::newRow("well formed") << good << true;
    QTest::newRow("big-endian") << Message(2, {{5, 'u', {}, 1}, {8, 'g', "u"}},
                                           QByteArray::fromHex("0000002a"), true)
                                << true;
    QByteArray nested;
    for (int i = 0; i < 10; ++i)
        nested += QByteArray("\x01v\0", 3);
    QTest::newRow("variants 10 deep")
        << Return(1, "v", nested + QByteArray("\x01y\0\x05", 4)) << true;
    QTest::newRow("cut in the fixed header") << good.left(12) << false;
    QTest::newRow("cut in the body") << good.chopped(1) << false;
    QTest::newRow("a byte too many") << good + '\0' << false;
    QTest::newRow("unknown byte order") << Patched(good, 0, 'x') << false;
    QTest::newRow("unknown type") << Patched(good, 1, 5) << false;
    QTest::newRow("version 2") << Patched(good, 3, 2) << false;
    QTest::newRow("body length beyond 16 MiB") << Patched(good, 7, char(0x7F)) << false;
    QTest::newRow("fields past the end") << Patched(good, 12, char(0x70)) << false;
    QTest::newRow("serial 0") << Patched(good, 8, 0) << false;
    QTest::newRow("reply serial missing") << Patched(good, 16, 10) << false;
    QTest::newRow("field of the wrong type") << Patched(good, 18, 's') << false;
    QTest::newRow("padding not zero") << Patched(good, 34, 1) << false;
    QTest::newRow("signature not ended") << Patched(good, 28, 2) << false;
    QTest::newRow("signature of no type") << Patched(good, 29, 'z') << false;
    QTest::newRow("body shorter than its signature") << Patched(good, 31, 't') << false;
    QTest::newRow("array past the body") << Patched(good, 40, 0x40) << false;
    QTest::newRow("array ending inside an element") << Patched(good, 40, 6) << false;
    QTest::newRow("string length past the end") << Patched(good, 44, char(0xFF)) << false;
    QTest::newRow("string not ended") << Patched(good, 50, 'b') << false;
    QTest::newRow("string with a zero inside") << Patched(good, 49, 0) << false;
    QTest::newRow("boolean 2") << Return(1, "b", QByteArray::fromHex("02000000")) << false;
    QTest::newRow("array of 4 GiB") << Return(1, "ay", QByteArray::fromHex("ffffffff")) << false;
    QTest::newRow("variants 100 deep")
        << Return(1, "v", nested.repeated(10) + QByteArray("\x01y\0\x05", 4)) << false;
    QTest::newRow("variant of two types")
        << Return(1, "v", QByteArray("\x02yy\0\x01\x02", 6)) << false;
    QTest::newRow("dict entry outside an array")
        << Return(1, "{yy}", QByteArray::fromHex("0102")) << false;
    QTest::newRow("empty structure") << Return(1, "()", QByteArray()) << false;
    QTest::newRow("error without a name") << Message(3, {{5, 'u', {}, 1}}, {}) << false;
    QTest::newRow("signal without a member")
        << Message(4, {{1, 'o', "/a"}, {2, 's', "org.example.I"}}, {}) << false;
}

// A malformed message is refused without reading past it (AddressSanitizer watches that in
// the sanitizer build): each is parsed from a buffer of exactly its own size.
void TestDBusWire::ParsesMessages()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    const std::string exact = bytes.toStdString();
    CDBusMessage message;
    QCOMPARE(ParseDBusMessage(exact, message), accepted);
    if (QByteArray(QTest::currentDataTag()) == "well formed") {
        QCOMPARE(DBusMessageLength(exact), exact.size());
        QCOMPARE(message.m_type, DBusMessageType::MethodReturn);
        QCOMPARE(message.m_nReplySerial, 1U);
        QCOMPARE(QString::fromStdString(message.m_strSignature), "aoo");
        CDBusReader reader(message.m_body, message.m_bBigEndian);
        std::size_t end = 0;
        std::string first, second;
        QVERIFY(reader.BeginArray(4, end) && reader.ObjectPath(first) && reader.EndArray(end));
        QVERIFY(reader.ObjectPath(second) && reader.AtEnd());
        QCOMPARE(QString::fromStdString(first + " " + second), "/a /");
    }
}

void TestDBusWire::FailsCleanlyOnBadBuses_data()
{
    QTest::addColumn<QByteArray>("authReply");
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QString>("error");
    const QByteArray ok("OK 0123456789abcdef\r\n");
    const QByteArray hello = Return(1, "s", QByteArray("\x04\0\0\0:1.9\0", 9));
    const QByteArray acquired = Message(4,
                                        {{1, 'o', "/org/freedesktop/DBus"},
                                         {2, 's', "org.freedesktop.DBus"},
                                         {3, 's', "NameAcquired"},
                                         {8, 'g', "s"}},
                                        QByteArray("\x04\0\0\0:1.9\0", 9));
    const QString late = "the secret store did not answer in time";
    const QString gone = "the D-Bus session bus went away";
    const QString odd = "the secret store gave an unexpected answer";
    QTest::newRow("silent") << QByteArray("silent") << QList<QByteArray>{} << late;
    QTest::newRow("silent after authenticating") << ok << QList<QByteArray>{"silent"} << late;
    QTest::newRow("silent after hello") << ok << QList<QByteArray>{hello, "silent"} << late;
    QTest::newRow("gone during authentication")
        << QByteArray("close") << QList<QByteArray>{} << gone;
    QTest::newRow("gone after hello") << ok << QList<QByteArray>{hello, "close"} << gone;
    QTest::newRow("authentication refused")
        << QByteArray("REJECTED EXTERNAL\r\n") << QList<QByteArray>{}
        << "there is no D-Bus session bus";
    QTest::newRow("not a bus") << QByteArray("HELLO?\r\n") << QList<QByteArray>{} << odd;
    QTest::newRow("endless line") << QByteArray(2000, 'O') << QList<QByteArray>{} << odd;
    // Refused at its first 16 bytes, without waiting for the rest.
    const QByteArray huge = Patched(hello, 7, 0x40);
    QTest::newRow("message of 1 GiB") << ok << QList<QByteArray>{huge} << odd;
    QTest::newRow("malformed message") << ok << QList<QByteArray>{Patched(hello, 3, 2)} << odd;
    QTest::newRow("search answered in another form")
        << ok << QList<QByteArray>{hello, Return(2, "s", QByteArray("\0\0\0\0\0", 5))} << odd;
    QTest::newRow("no secret service, after a signal")
        << ok
        << QList<QByteArray>{hello + acquired,
                             Error(2, "org.freedesktop.DBus.Error.ServiceUnknown", "gone")}
        << "no secret service (org.freedesktop.secrets) on the session bus";
    QTest::newRow("refused") << ok
                             << QList<QByteArray>{hello, Error(2, "org.example.Error.Failed", "no")}
                             << "the secret store refused: no";
    QTest::newRow("refused without words")
        << ok << QList<QByteArray>{hello, Error(2, "org.example.Error.Failed", "")}
        << "the secret store refused: org.example.Error.Failed";
}

// Each failure ends the call with its reason, and a silent bus only at the deadline, with the
// wait hook served meanwhile.
void TestDBusWire::FailsCleanlyOnBadBuses()
{
    QFETCH(QByteArray, authReply);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QString, error);
    CScriptedBus bus(authReply, replies);
    const QByteArray savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    int waits = 0;
    // Only the silent buses meet the deadline.
    const bool bLate = error.contains("in time");
    const int timeoutMs = bLate ? 300 : 20000;
    CKeychainSecretStore store(timeoutMs, [&waits] { ++waits; });
    QElapsedTimer timer;
    timer.start();
    const CSecretResult result = store.Read("/tmp/pelmora-test/settings.ini");
    const qint64 elapsedMs = timer.elapsed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress);
    QCOMPARE(result.m_status, SecretStatus::Unavailable);
    QCOMPARE(QString::fromStdString(result.m_strError), error);
    if (bLate) {
        QVERIFY2(elapsedMs >= timeoutMs && elapsedMs < 10 * timeoutMs,
                 QByteArray::number(elapsedMs).constData());
        // Slices of 25 ms: the hook ran all along the wait.
        QVERIFY2(waits >= 4, QByteArray::number(waits).constData());
    }
}

QTEST_GUILESS_MAIN(TestDBusWire)
#include "test_dbus_wire.moc"
