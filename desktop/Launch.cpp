// Starts the user's mail program from its command line.
#include "desktop/Launch.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace {

// Runs program starts on one long-lived worker thread and hands the outcome back to the caller.
// Launch() puts the command line in m_request and blocks; Run() takes it, starts the program with
// the lock released, stores m_result and wakes the caller. One mutex and one condition variable
// serve requests, results, start-up and shutdown.
bool StartDetached(const QByteArray& commandLine, const QProcessEnvironment& environment)
{
    const QStringList words = QProcess::splitCommand(QString::fromLocal8Bit(commandLine));
    if (words.isEmpty() || words.first().isEmpty())
        return false;
    QProcess process;
    process.setProgram(words.first());
    process.setArguments(words.mid(1));
    process.setProcessEnvironment(environment);
    return process.startDetached();
}

}  // namespace

CLauncher::CLauncher(QProcessEnvironment environment) : m_environment(std::move(environment))
{
    std::unique_lock lock(m_mutex);
    m_thread = std::thread([this] { Run(); });
    // Waits until Run() has published its thread id, so ThreadId() is valid as soon as the
    // constructor returns.
    m_changed.wait(lock, [this] { return m_nThreadId != 0; });
}

CLauncher::~CLauncher()
{
    {
        const std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

bool CLauncher::Launch(const QByteArray& commandLine)
{
    std::unique_lock lock(m_mutex);
    m_request = commandLine;
    // An answer left from the previous call would end the wait below at once.
    m_result.reset();
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_result.has_value(); });
    return *m_result;
}

void CLauncher::Run()
{
    std::unique_lock lock(m_mutex);
    m_nThreadId = ::gettid();
    m_changed.notify_all();
    for (;;) {
        m_changed.wait(lock, [this] { return m_bStopping || m_request.has_value(); });
        if (m_bStopping)
            return;
        const QByteArray commandLine = *m_request;
        m_request.reset();
        lock.unlock();
        const bool bStarted = StartDetached(commandLine, m_environment);
        lock.lock();
        m_result = bStarted;
        m_changed.notify_all();
    }
}
