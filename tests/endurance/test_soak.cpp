// Soak: 500 checks back to back in one process against a real Dovecot with the PostPet scan on,
// as the notifier runs them all day; memory, descriptors, threads and child processes must
// stay where they were.
#include "mailbox/CheckState.h"
#include "tests/support/DovecotServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTest>
#include <QThread>

#include <unistd.h>

namespace {

constexpr int kCycles = 500;
constexpr int kSettledCycle = 50;
constexpr int kMessages = 50;
constexpr qint64 kMaxGrowthBytes = 2 * 1024 * 1024;

qint64 ResidentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

qsizetype EntriesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

// Our child processes' ids; `zombies` counts those that ended and were not waited for.
QSet<QByteArray> ChildProcesses(int* zombies = nullptr)
{
    QSet<QByteArray> children;
    if (zombies)
        *zombies = 0;
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // pid (comm) state ppid ...: the name may hold blanks, so read after the last ')'.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[1] != self)
            continue;
        children.insert(pid.toLatin1());
        if (zombies && fields[0] == "Z")
            ++*zombies;
    }
    return children;
}

QByteArray Message(int number)
{
    QByteArray message = "From: soak@example.org\r\nTo: soak@example.org\r\nSubject: soak " +
                         QByteArray::number(number) + "\r\n";
    if (number == kMessages)
        message += "MIME-Version: 1.0\r\nContent-Type: application/x-postpet\r\n";
    return message + "\r\nA small message for the soak.\r\n";
}

}  // namespace

class TestSoak : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void FiveHundredChecksLeaveNothingBehind();
};

void TestSoak::FiveHundredChecksLeaveNothingBehind()
{
    CDovecotServer server;
    QString error;
    QVERIFY2(server.Start(error), qPrintable(error));
    QVERIFY(server.AddUser("soak", "secret"));
    for (int i = 1; i <= kMessages; ++i)
        QVERIFY(server.AddMessage("soak", Message(i)));

    // As the notifier runs a check: a host name through the resolver, painting served meanwhile.
    CSettings settings;
    settings.m_strServer = "localhost";
    settings.m_nPort = server.Port();
    settings.m_strUserName = "soak";
    settings.m_strPassword = "secret";
    settings.m_bPetCheck = 1;
    CChannelOptions options;
    options.m_waitHook = [] {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::ExcludeSocketNotifiers |
                                        QEventLoop::X11ExcludeTimers);
    };
    CCheckState state;
    state.m_crCurrent = settings.m_crNormal;

    const QSet<QByteArray> childrenBefore = ChildProcesses();
    qsizetype descriptorsBefore = 0;
    qsizetype threadsBefore = 0;
    qint64 residentSettled = 0;
    QElapsedTimer clock;
    clock.start();
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        const CQueryResult result =
            QueryServer(settings, state.m_nMessages, options, FollowCheck(state, settings));
        QVERIFY2(result.m_outcome == QueryOutcome::StatusRead,
                 qPrintable(QStringLiteral("cycle %1: %2\n%3")
                                .arg(cycle)
                                .arg(QString::fromUtf8(result.m_strMessage),
                                     QString::fromUtf8(server.Log().right(2000)))));
        QCOMPARE(state.m_nMessages, kMessages);
        QVERIFY(result.m_bPetFound);
        QCOMPARE(state.m_crCurrent, settings.m_crPet);
        // The first cycle may open what a process opens once (the resolver's files).
        if (cycle == 1) {
            descriptorsBefore = EntriesIn(QStringLiteral("/proc/self/fd"));
            threadsBefore = EntriesIn(QStringLiteral("/proc/self/task"));
        }
        if (cycle == kSettledCycle)
            residentSettled = ResidentBytes();
    }
    const qint64 elapsedMs = clock.elapsed();
    const qint64 residentEnd = ResidentBytes();
    qInfo("%d cycles in %lld ms (%.1f ms each); resident memory after cycle %d: %.2f MiB, after "
          "cycle %d: %.2f MiB",
          kCycles, elapsedMs, double(elapsedMs) / kCycles, kSettledCycle,
          residentSettled / 1048576.0, kCycles, residentEnd / 1048576.0);

    QCOMPARE(EntriesIn(QStringLiteral("/proc/self/fd")), descriptorsBefore);
    // A resolver thread that has just told its answer may still be on its way out.
    QTRY_COMPARE_WITH_TIMEOUT(EntriesIn(QStringLiteral("/proc/self/task")), threadsBefore, 2000);
    int zombies = 0;
    QCOMPARE(ChildProcesses(&zombies), childrenBefore);
    QCOMPARE(zombies, 0);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine: its resident size says nothing here.
    Q_UNUSED(kMaxGrowthBytes)
#else
    QVERIFY2(residentEnd - residentSettled <= kMaxGrowthBytes,
             qPrintable(QStringLiteral("grew by %1 bytes").arg(residentEnd - residentSettled)));
#endif
    server.Stop();
}

QTEST_GUILESS_MAIN(TestSoak)
#include "test_soak.moc"
