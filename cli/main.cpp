// Pelmora: an envelope on the desktop that tells whether mail waits in a POP3 mailbox.
#include "cli/CheckCommand.h"
#include "cli/CommandLine.h"
#include "cli/NotifierModule.h"
#include "cli/WatchCommand.h"
#include "settings/MailboxList.h"
#include "settings/Settings.h"

#include "core/Translate.h"

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The notifier module's path: where it is installed relative to the program, or beside the
// program in the build folder. Found from the program's own path, not the run path, which a
// dlopen() wrapper (the sanitizers') would not see.
std::string NotifierModulePath()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (program.empty())
        return kNotifierModule;
    const std::string folder = program.parent_path().native() + "/";
    const std::string installed = folder + PELMORA_MODULE_DIR "/" + kNotifierModule;
    return access(installed.c_str(), F_OK) == 0 ? installed : folder + kNotifierModule;
}

// The notifier lives in a module of its own, so that the command line never loads the
// windowing libraries.
int RunNotifierModule(int& argc, char** argv)
{
    void* module = dlopen(NotifierModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto entry =
        module ? reinterpret_cast<NotifierEntry>(dlsym(module, kNotifierEntry)) : nullptr;
    if (!entry) {
        const char* reason = dlerror();
        std::fprintf(stderr, "%s\n",
                     FormatText(Tr("pelmora: the notifier could not be loaded: %s"),
                                {reason ? reason : "?"})
                         .c_str());
        return 1;
    }
    return entry(&argc, argv);
}

}  // namespace

int main(int argc, char* argv[])
{
    BindTranslations();
    const CCommandLine line = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
    if (!line.m_strError.empty()) {
        std::fprintf(stderr, "pelmora: %s\n%s\n", line.m_strError.c_str(),
                     Tr("Try 'pelmora --help'."));
        return kExitUsage;
    }
    if (line.m_bHelp) {
        std::fputs(UsageText(), stdout);
        return 0;
    }
    if (line.m_bVersion) {
        std::fputs(VersionText(), stdout);
        return 0;
    }
    if (line.m_bWatch)
        return RunWatchCommand(line.m_bJson, stdout, stderr);
    if (line.m_bCheck && line.m_bAll)
        return RunCheckAllCommand(ListMailboxes(GetSettingsFilePath()), line.m_bJson, stdout,
                                  stderr, line.m_bRemember);
    if (line.m_bCheck)
        return RunCheckCommand(GetSettingsFilePath(line.m_strConfigPath), line.m_bJson, stdout,
                               stderr, line.m_bRemember);
    return RunNotifierModule(argc, argv);
}
