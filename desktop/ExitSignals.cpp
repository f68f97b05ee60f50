// Turns SIGTERM, SIGINT and SIGHUP (logout, Ctrl+C, a closed terminal) into a call on the
// event loop, so the program can end the way its own "exit" does.
#include "desktop/ExitSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalFds[2] = {-1, -1};
volatile std::sig_atomic_t g_bReceived = 0;
volatile std::sig_atomic_t g_nReceived = 0;
constexpr int kExitSignalList[] = {SIGTERM, SIGINT, SIGHUP};

// Only a flag and an async-signal-safe write: the event loop does the rest. The interrupted
// code may be about to read errno, which write() can change.
void HandleSignal(int number)
{
    const int savedErrno = errno;
    g_bReceived = 1;
    g_nReceived = g_nReceived + 1;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(g_signalFds[0], &byte, 1);
    errno = savedErrno;
}

}  // namespace

CExitSignals::CExitSignals(std::function<void()> onExit, QObject* parent)
    : QObject(parent), m_onExit(std::move(onExit))
{
    g_bReceived = 0;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalFds) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = HandleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kExitSignalList)
        ::sigaction(number, &action, nullptr);
    m_pNotifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CExitSignals::OnSignal);
}

CExitSignals::~CExitSignals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : kExitSignalList)
        ::sigaction(number, &action, nullptr);
    delete m_pNotifier;
    for (int& fd : g_signalFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

bool CExitSignals::Received()
{
    return g_bReceived != 0;
}

unsigned CExitSignals::Count()
{
    return unsigned(g_nReceived);
}

void CExitSignals::OnSignal()
{
    char bytes[16];
    while (::read(g_signalFds[1], bytes, sizeof bytes) > 0) {
    }
    if (m_onExit)
        m_onExit();
}
