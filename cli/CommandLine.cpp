// The command line: which mode to run and with which settings file.
#include "cli/CommandLine.h"

#include "core/Translate.h"

#include <algorithm>

CCommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    constexpr std::string_view kConfigIs = "--config=";
    CCommandLine line;
    bool bConfig = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--check") {
            line.m_bCheck = true;
        } else if (argument == "--json") {
            line.m_bJson = true;
        } else if (argument == "--remember") {
            line.m_bRemember = true;
        } else if (argument == "--all") {
            line.m_bAll = true;
        } else if (argument == "--watch") {
            line.m_bWatch = true;
        } else if (argument == "--help" || argument == "-h") {
            line.m_bHelp = true;
        } else if (argument == "--version") {
            line.m_bVersion = true;
        } else if (argument == "--config") {
            if (i + 1 >= arguments.size()) {
                line.m_strError = Tr("--config needs a file name");
                return line;
            }
            line.m_strConfigPath = arguments[++i];
            bConfig = true;
        } else if (argument.starts_with(kConfigIs)) {
            line.m_strConfigPath = argument.substr(kConfigIs.size());
            bConfig = true;
        } else {
            line.m_strError = FormatText(Tr("unknown option '%s'"), {argument});
            return line;
        }
    }
    // The watch follows the notifier that runs, with that notifier's mailboxes.
    const char* pNotForWatch = line.m_bCheck      ? "--check"
                               : line.m_bAll      ? "--all"
                               : bConfig          ? "--config"
                               : line.m_bRemember ? "--remember"
                                                  : nullptr;
    if (line.m_bWatch && pNotForWatch)
        line.m_strError =
            FormatText(Tr("--watch follows the running Pelmora: leave out %s"), {pNotForWatch});
    else if (line.m_bJson && !line.m_bCheck && !line.m_bWatch)
        line.m_strError = Tr("--json goes with --check or --watch");
    else if (line.m_bRemember && !line.m_bCheck)
        line.m_strError = Tr("--remember goes with --check");
    else if (line.m_bAll && !line.m_bCheck)
        line.m_strError = Tr("--all goes with --check");
    else if (line.m_strConfigPath.empty() &&
             std::find(arguments.begin(), arguments.end(), kConfigIs) != arguments.end())
        line.m_strError = Tr("--config needs a file name");
    else if (line.m_bAll && !line.m_strConfigPath.empty())
        line.m_strError = Tr("--all checks every mailbox: leave out --config");
    return line;
}

const char* UsageText()
{
    return Tr(
        "Usage: pelmora [--config FILE] [--check [--all] [--json] [--remember]]\n"
        "       pelmora --watch [--json]\n"
        "An envelope on the desktop that shows whether mail waits in a POP3 or IMAP\n"
        "mailbox.\n"
        "\n"
        "  --check          check the mailbox once, print the count text and exit\n"
        "  --json           with --check: print "
        "{\"messages\":N,\"new\":N,\"state\":\"...\",\"text\":\"...\"}\n"
        "                   where state is normal, mail or pet, and new counts the messages\n"
        "                   no earlier check with this settings file saw\n"
        "  --remember       with --check: record what was seen, as the notifier does\n"
        "  --all            with --check: check every mailbox, one after another: the default\n"
        "                   settings file (named Pelmora) and each\n"
        "                   $XDG_CONFIG_HOME/pelmora/mailboxes/NAME.ini; each prints one line\n"
        "                   that starts \"NAME: \" (with --json: {\"mailbox\":\"NAME\",...})\n"
        "  --watch          follow the running Pelmora: print the count text of all its\n"
        "                   mailboxes now and at every change, one line each, until it ends\n"
        "                   (with --json: {\"messages\":N,\"new\":N,\"state\":\"...\",\n"
        "                   \"mailboxes\":[{\"mailbox\":\"NAME\",...},...]})\n"
        "  --config FILE    use FILE as the settings file\n"
        "  -h, --help       show this help and exit\n"
        "  --version        show the version and exit\n"
        "\n"
        "Without --config the settings are Pelmora.ini beside the program when that folder is\n"
        "writable or the file is there, otherwise $XDG_CONFIG_HOME/pelmora/Pelmora.ini.\n"
        "The password is kept in the desktop's secret store, never in the file.\n"
        "\n"
        "Exit status of --check: 0 the mailbox was read, 1 the check failed (connection,\n"
        "login or a server's error reply), 2 the connection broke or timed out; with\n"
        "--all, the highest of the mailboxes' statuses.\n"
        "Exit status of --watch: 0 the running Pelmora ended or the output was closed,\n"
        "1 no Pelmora was running.\n"
        "64: the command line was wrong.\n");
}

const char* VersionText()
{
    return "pelmora " PELMORA_VERSION "\n";
}
