// The command line: which mode to run and with which settings file.
#pragma once

#include <string>
#include <vector>

struct CCommandLine
{
    bool m_bCheck = false;    // one check, printed, then exit
    bool m_bJson = false;     // --check and --watch print lines of JSON
    bool m_bRemember = false; // --check records what it saw, as the notifier does
    bool m_bAll = false;      // --check checks every mailbox, not only the settings file
    bool m_bWatch = false;    // follow the running notifier's state until it ends
    bool m_bHelp = false;
    bool m_bVersion = false;
    std::string m_strConfigPath;  // --config FILE; empty: the default place
    std::string m_strError;      // set when the arguments make no sense
};

[[nodiscard]] CCommandLine ParseCommandLine(const std::vector<std::string>& arguments);
[[nodiscard]] const char* UsageText();
[[nodiscard]] const char* VersionText();

// Exit status for arguments that make no sense (sysexits' EX_USAGE; 1 and 2 belong to --check and --watch).
constexpr int kExitUsage = 64;
