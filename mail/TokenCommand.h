// The user's command that prints an OAuth2 access token (oama, mailctl, a password manager's
// script): split like a desktop entry's Exec line, run without a shell with standard input
// closed, for a limited time and a limited amount of output.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Splits `commandLine` as a desktop entry's Exec key is split: arguments are separated by
// spaces; an argument in double quotes may hold spaces, and inside it a backslash escapes `"`,
// `` ` ``, `$` and `\`. Nothing is expanded. Empty when the line holds no program or a quote is
// left open.
[[nodiscard]] std::optional<std::vector<std::string>> SplitExecLine(const std::string& commandLine);

struct CTokenCommandOptions
{
    int m_nTimeoutMs = 30000;
    std::size_t m_nMaxOutputBytes = 64 * 1024;
    // Asked while the command runs: true ends it at once (the program is ending).
    std::function<bool()> m_stopRequested;
};

struct CTokenResult
{
    // The first line of the command's output, without its line end; empty when it failed.
    std::string m_strToken;
    // Why it failed, naming the command, with the first line of what it wrote to standard
    // error; empty when it succeeded.
    std::string m_strError;
};

// Runs the command and takes the token from the first line it prints. Fails when the line
// cannot be split, the program cannot be started, it ends with a status other than 0, prints
// no token, prints more than the limit, or runs past the time limit (it is then killed).
[[nodiscard]] CTokenResult RunTokenCommand(const std::string& commandLine,
                                           const CTokenCommandOptions& options = {});
