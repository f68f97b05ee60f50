// The user's token command: split, run, read.
#include "mail/TokenCommand.h"

#include "core/ElapsedTimer.h"
#include "core/Translate.h"
#include "core/WipeSecret.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Turns a command line into an argument list, starts the program directly with its output and
// error output on two pipes, and polls both until they close, the command ends or a limit is hit.
// The child is then reaped, and its exit status and first output line decide between a token and
// an error text. One string, `why`, carries the outcome through the run: while it is empty,
// nothing has failed yet.
extern char** environ;

namespace {

constexpr int kPollSliceMs = 100;
// Tested before an append, not after it, so the kept error text can pass this by one read: 4095
// bytes plus a full 4096 gives 8191.
constexpr std::size_t kMaxErrorBytes = 4096;

// Closes its descriptors when the scope ends.
struct CPipe
{
    int fd[2] = {-1, -1};
    ~CPipe()
    {
        for (int d : fd)
            if (d >= 0)
                ::close(d);
    }
    bool Open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void CloseEnd(int which)
    {
        if (fd[which] >= 0)
            ::close(fd[which]);
        // The -1 keeps the destructor from closing the same number again, which by then may belong
        // to another descriptor.
        fd[which] = -1;
    }
};

std::string FirstLine(const std::string& text)
{
    // Without a line end `find_first_of` gives `npos`, and `substr` then takes the whole text.
    const std::size_t end = text.find_first_of("\r\n");
    return text.substr(0, end);
}

std::string Failure(const std::string& commandLine, const std::string& why,
                    const std::string& errorOutput)
{
    std::string message = FormatText(Tr("The token command \"%s\" failed: %s"),
                                     {commandLine, why});
    const std::string first = FirstLine(errorOutput);
    if (!first.empty())
        message += " (" + first + ")";
    return message;
}

} // namespace

// Walks the line once with two states, in a word and in quotes. Quotes may start or end inside a
// word: `a"b c"d` gives the single argument `ab cd`. Outside quotes a backslash is an ordinary
// character.
std::optional<std::vector<std::string>> SplitExecLine(const std::string& commandLine)
{
    std::vector<std::string> arguments;
    std::string current;
    bool bInWord = false;
    bool bQuoted = false;
    for (std::size_t i = 0; i < commandLine.size(); ++i) {
        const char c = commandLine[i];
        if (bQuoted) {
            if (c == '\\' && i + 1 < commandLine.size() &&
                std::strchr("\"`$\\", commandLine[i + 1]) != nullptr) {
                current += commandLine[++i];
            } else if (c == '"') {
                bQuoted = false;
            } else {
                current += c;
            }
        } else if (c == ' ' || c == '\t') {
            if (bInWord)
                arguments.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied before the next word.
            current.clear();
            bInWord = false;
        } else if (c == '"') {
            bQuoted = true;
            // Set at the quote itself, so that `""` counts as an argument though it adds no
            // character.
            bInWord = true;
        } else {
            current += c;
            bInWord = true;
        }
    }
    if (bQuoted)
        return std::nullopt;
    if (bInWord)
        arguments.push_back(std::move(current));
    if (arguments.empty() || arguments.front().empty())
        return std::nullopt;
    return arguments;
}

CTokenResult RunTokenCommand(const std::string& commandLine, const CTokenCommandOptions& options)
{
    CTokenResult result;
    const std::optional<std::vector<std::string>> arguments = SplitExecLine(commandLine);
    if (!arguments) {
        result.m_strError = Failure(commandLine, Tr("it is empty or a quote is left open"), {});
        return result;
    }
    CPipe out;
    CPipe err;
    if (!out.Open() || !err.Open()) {
        result.m_strError = Failure(commandLine, std::strerror(errno), {});
        return result;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, err.fd[1], STDERR_FILENO);
    std::vector<char*> argv;
    // The pointers borrow from `arguments`, which must stay unchanged until the spawn call
    // returns.
    for (const std::string& argument : *arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // `posix_spawnp` returns the error number itself, hence no `errno` here.
    if (spawned != 0) {
        result.m_strError = Failure(commandLine, std::strerror(spawned), {});
        return result;
    }
    // While the parent held a write end, the reads would never meet the end of the output.
    out.CloseEnd(1);
    err.CloseEnd(1);

    std::string output;
    std::string errorOutput;
    const CWipeAtScopeEnd wipe{&output};
    // Room for the largest content the loop can append, so the string never reallocates and leaves
    // a copy of the token in freed memory that the wipe would miss.
    output.reserve(options.m_nMaxOutputBytes + 1);
    CElapsedTimer clock;
    bool bOpen[2] = {true, true};
    bool bEnded = false; // the command itself has ended (something it started may go on)
    int status = 0;
    std::string why;
    std::array<char, 4096> buffer{};
    while (bOpen[0] || bOpen[1]) {
        if (clock.elapsed() >= options.m_nTimeoutMs) {
            why = FormatText(Tr("it did not end within %d seconds"),
                             {std::to_string(options.m_nTimeoutMs / 1000)});
            break;
        }
        if (options.m_stopRequested && options.m_stopRequested()) {
            why = Tr("Pelmora is ending");
            break;
        }
        pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
        for (int i = 0; i < 2; ++i)
            if (!bOpen[i])
                fds[i].fd = -1;
        // The slice bounds how late a timeout, a stop request or the command's end is noticed. A
        // descriptor of -1 is ignored by `poll`.
        const int ready = ::poll(fds, 2, bEnded ? 0 : kPollSliceMs);
        if (ready < 0 && errno != EINTR)
            break;
        // Once the command has ended, what it wrote is read to the end, and a program it left
        // running with the same output is not waited for.
        if (bEnded && ready == 0)
            break;
        if (!bEnded && ::waitpid(child, &status, WNOHANG) == child)
            bEnded = true;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n <= 0) {
                bOpen[i] = false;
                continue;
            }
            if (i == 0) {
                // One byte over the limit is let in to make the excess visible. With a limit of
                // 65536 and 65000 bytes held, room is 537, and filling it gives 65537, which ends
                // the loop below. The subtraction cannot wrap, as a larger output never reaches
                // another round.
                const std::size_t room = options.m_nMaxOutputBytes + 1 - output.size();
                output.append(buffer.data(), std::min<std::size_t>(std::size_t(n), room));
            } else if (errorOutput.size() < kMaxErrorBytes) {
                errorOutput.append(buffer.data(), std::size_t(n));
            }
        }
        ::explicit_bzero(buffer.data(), buffer.size());
        if (output.size() > options.m_nMaxOutputBytes) {
            why = FormatText(Tr("it printed more than %d bytes"),
                             {std::to_string(options.m_nMaxOutputBytes)});
            break;
        }
    }
    // A child already reaped in the loop must not be signalled or waited for again, since its
    // process id may have been reused.
    if (!bEnded) {
        if (!why.empty())
            ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // A reason set in the loop wins over the status, which after the kill would only report the
    // signal.
    if (why.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        why = WIFEXITED(status) ? FormatText(Tr("it ended with status %d"),
                                             {std::to_string(WEXITSTATUS(status))})
                                : Tr("it was killed by a signal");
    if (why.empty()) {
        std::string token = FirstLine(output);
        if (token.empty())
            why = Tr("it printed no token");
        else
            result.m_strToken = std::move(token);
    }
    if (!why.empty())
        result.m_strError = Failure(commandLine, why, errorOutput);
    return result;
}
