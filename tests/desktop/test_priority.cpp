// Tests that the whole process, every thread of it, drops to the lowest priority.
#include "desktop/Priority.h"

#include <QTest>

#include <future>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {
int NiceOf(pid_t threadId)
{
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(threadId));
}
} // namespace

class TestPriority : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyThreadRunsAtNice19()
    {
        if (NiceOf(0) >= 19)
            QSKIP("the test already runs at the lowest priority");

        // A thread that exists before the call keeps running while it happens.
        std::promise<pid_t> threadId;
        std::promise<void> release;
        std::thread earlier([&] {
            threadId.set_value(gettid());
            release.get_future().wait();
        });
        const pid_t nEarlierId = threadId.get_future().get();

        LowerProcessPriority();
        const int nEarlierNice = NiceOf(nEarlierId);
        release.set_value();
        earlier.join();
        QCOMPARE(NiceOf(0), 19);
        QCOMPARE(NiceOf(getpid()), 19);
        QCOMPARE(nEarlierNice, 19);

        int nLaterNice = 0;
        std::thread later([&] { nLaterNice = NiceOf(0); });
        later.join();
        QCOMPARE(nLaterNice, 19);

        LowerProcessPriority(); // again: nothing changes, nothing fails
        QCOMPARE(NiceOf(0), 19);
    }
};

QTEST_GUILESS_MAIN(TestPriority)
#include "test_priority.moc"
