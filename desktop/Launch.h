// Starts the user's mail program from its command line.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/types.h>

// Starts the mail program as the user would have started it: with the environment the notifier
// was started with and at the priority it had then, whatever the notifier has done to its own
// since (it lowers itself to the idle priority and sets Qt's variables for itself). A process
// cannot raise its priority again, and a child takes it from the thread that starts it, so
// programs are started from a thread of our own that the lowering leaves alone.
class CLauncher
{
public:
    // Takes the priority now (the thread starts here) and keeps `environment` for the children.
    explicit CLauncher(QProcessEnvironment environment);
    ~CLauncher();
    CLauncher(const CLauncher&) = delete;
    CLauncher& operator=(const CLauncher&) = delete;

    // Splits the command line into the program and its arguments (double quotes group words,
    // three double quotes stand for one literal quote) and starts the program detached, without
    // a shell and without waiting for it. False when the line is empty or the program could not
    // be started.
    [[nodiscard]] bool Launch(const QByteArray& commandLine);
    // The thread the programs are started from, to be spared when the process is lowered.
    [[nodiscard]] pid_t ThreadId() const { return m_nThreadId; }

private:
    void Run();

    QProcessEnvironment m_environment;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<QByteArray> m_request;
    std::optional<bool> m_result;
    bool m_bStopping = false;
    pid_t m_nThreadId = 0;
    std::thread m_thread;
};
