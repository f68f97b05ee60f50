// Lets the whole process run at the lowest scheduling priority.
#include "desktop/Priority.h"

#include <QDir>
#include <QStringList>

#include <sys/resource.h>

namespace {
constexpr int kLowestPriority = 19;
}

// On Linux the nice value belongs to each thread, so every thread that exists now is lowered
// one by one; the calling thread first, in case /proc cannot be read.
void LowerProcessPriority(pid_t nSparedThread)
{
    setpriority(PRIO_PROCESS, 0, kLowestPriority);
    const QStringList threads =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& thread : threads) {
        bool bOk = false;
        const int nThreadId = thread.toInt(&bOk);
        if (bOk && nThreadId != nSparedThread)
            setpriority(PRIO_PROCESS, static_cast<id_t>(nThreadId), kLowestPriority);
    }
}
