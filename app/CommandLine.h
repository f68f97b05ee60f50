// The command line: which mode to run and with which settings file.
#pragma once

#include <QString>
#include <QStringList>

struct CCommandLine
{
    bool m_bCheck = false;    // one check, printed, then exit
    bool m_bJson = false;     // --check prints one line of JSON
    bool m_bHelp = false;
    bool m_bVersion = false;
    QString m_strConfigPath;  // --config FILE; empty: the default place
    QString m_strError;       // set when the arguments make no sense
};

[[nodiscard]] CCommandLine ParseCommandLine(const QStringList& arguments);
[[nodiscard]] QString UsageText();
[[nodiscard]] QString VersionText();

// Exit status for arguments that make no sense (sysexits' EX_USAGE; 1 and 2 belong to --check).
constexpr int kExitUsage = 64;
