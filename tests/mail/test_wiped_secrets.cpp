// The password leaves no copy behind in memory the login gave back: every heap block freed
// while a check logs in is searched for the password, in clear, quoted and in base64, before it
// goes back to the allocator. A copy left there would outlive the check in the notifier's heap,
// readable in a core dump or by whatever allocates that memory next.
#include "mail/MailCheck.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSupport.h"

#include <QTest>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include <malloc.h>

namespace {

// What is searched for, set before the watch starts; plain arrays, so that setting them up
// allocates nothing the watch could see.
constexpr int kMaxNeedles = 4;
char g_needles[kMaxNeedles][256];
std::size_t g_needleSizes[kMaxNeedles];
int g_nNeedles = 0;
std::atomic<bool> g_bWatching = false;
std::atomic<int> g_nLeftovers = 0;
// Only the thread that runs the check is watched: the scripted server reads the password too.
thread_local bool t_bWatched = false;

void Inspect(void* block, std::size_t size)
{
    if (block == nullptr || !t_bWatched || !g_bWatching.load(std::memory_order_relaxed))
        return;
    if (size == 0)
        size = ::malloc_usable_size(block);
    for (int i = 0; i < g_nNeedles; ++i)
        if (::memmem(block, size, g_needles[i], g_needleSizes[i]) != nullptr)
            g_nLeftovers.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

// The whole program's new and delete, so that every freed block of the check passes Inspect.
void* operator new(std::size_t size)
{
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return ::operator new(size);
}
void operator delete(void* block) noexcept
{
    Inspect(block, 0);
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    Inspect(block, 0);
    std::free(block);
}
void operator delete(void* block, std::size_t size) noexcept
{
    Inspect(block, size);
    std::free(block);
}
void operator delete[](void* block, std::size_t size) noexcept
{
    Inspect(block, size);
    std::free(block);
}

class TestWipedSecrets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void LoginLeavesNoCopy_data();
    void LoginLeavesNoCopy();
};

void TestWipedSecrets::LoginLeavesNoCopy_data()
{
    QTest::addColumn<QByteArray>("protocol");
    QTest::addColumn<QByteArray>("password"); // long enough to live on the heap
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QList<QByteArray>>("exchange"); // client line, server answer, ...
    QTest::addColumn<QList<QByteArray>>("forms");    // the password as the wire carries it

    const QByteArray plain = "Wipe-Me-7f3a9c2e-Sekret-Z";
    const QByteArray plainBase64 = QByteArray("\0alice\0", 7).append(plain).toBase64();
    QTest::newRow("POP3 PASS")
        << QByteArray("pop3") << plain << QByteArray("+OK ready")
        << QList<QByteArray>{"USER alice", "+OK", "PASS " + plain, "-ERR no"}
        << QList<QByteArray>{plain};
    QTest::newRow("IMAP AUTHENTICATE PLAIN, SASL-IR")
        << QByteArray("imap") << plain
        << QByteArray("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready")
        << QList<QByteArray>{"p1 AUTHENTICATE PLAIN " + plainBase64, "p1 NO no"}
        << QList<QByteArray>{plain, plainBase64};
    QTest::newRow("IMAP AUTHENTICATE PLAIN after the go-ahead")
        << QByteArray("imap") << plain << QByteArray("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready")
        << QList<QByteArray>{"p1 AUTHENTICATE PLAIN", "+", plainBase64, "p1 NO no"}
        << QList<QByteArray>{plain, plainBase64};
    const QByteArray quotable = "Wipe-Me-\"7f3a9c2e\"-Sekret";
    const QByteArray quoted = "\"Wipe-Me-\\\"7f3a9c2e\\\"-Sekret\"";
    QTest::newRow("IMAP LOGIN, quoted")
        << QByteArray("imap") << quotable << QByteArray("* OK [CAPABILITY IMAP4rev1] ready")
        << QList<QByteArray>{"p1 LOGIN \"alice\" " + quoted, "p1 NO no"}
        << QList<QByteArray>{quotable, quoted};
    const QByteArray literal = "Wipe-Me-7f3a9c2e-S\xc3\xa4kret";
    QTest::newRow("IMAP LOGIN, literal")
        << QByteArray("imap") << literal << QByteArray("* OK [CAPABILITY IMAP4rev1] ready")
        << QList<QByteArray>{"p1 LOGIN \"alice\" {" + QByteArray::number(literal.size()) + "}",
                             "+ go ahead", literal, "p1 NO no"}
        << QList<QByteArray>{literal};
}

void TestWipedSecrets::LoginLeavesNoCopy()
{
    QFETCH(QByteArray, protocol);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, greeting);
    QFETCH(QList<QByteArray>, exchange);
    QFETCH(QList<QByteArray>, forms);

    CScriptedPeer peer;
    peer.SendLine(greeting);
    for (qsizetype i = 0; i + 1 < exchange.size(); i += 2)
        peer.ExpectLine(exchange.at(i)).SendLine(exchange.at(i + 1));
    peer.StaySilent();
    QVERIFY(peer.Start());

    CSettings settings;
    settings.m_strProtocol = protocol.toStdString();
    settings.m_strServer = "127.0.0.1";
    settings.m_nPort = peer.Port();
    settings.m_strSecurity = "none";
    settings.m_strUserName = "alice";
    settings.m_strPassword = password.toStdString();
    // As the notifier holds it: read from the keyring.
    settings.m_passwordRecord.m_strStored = settings.m_passwordRecord.m_strRead =
        settings.m_strPassword;
    CChannelOptions options;
    options.m_nIdleTimeoutMs = 1000;

    g_nNeedles = 0;
    for (const QByteArray& form : forms) {
        QVERIFY(g_nNeedles < kMaxNeedles && form.size() <= qsizetype(sizeof g_needles[0]));
        std::memcpy(g_needles[g_nNeedles], form.constData(), std::size_t(form.size()));
        g_needleSizes[g_nNeedles++] = std::size_t(form.size());
    }
    g_nLeftovers = 0;
    t_bWatched = true;
    g_bWatching = true;
    const CQueryResult result = QueryServer(settings, 0, options);
    g_bWatching = false;
    t_bWatched = false;

    QVERIFY(peer.Finish());
    QVERIFY2(peer.Problems().isEmpty(), qPrintable(peer.Problems().join('\n')));
    // The server saw the password, and refused it.
    QCOMPARE(result.m_outcome, QueryOutcome::Failed);
    QCOMPARE(g_nLeftovers.load(), 0);
}

QTEST_GUILESS_MAIN(TestWipedSecrets)
#include "test_wiped_secrets.moc"
