// Pelmora: an envelope on the desktop that tells whether mail waits in a POP3 mailbox.
#include "app/CheckCommand.h"
#include "app/CommandLine.h"
#include "app/NotifierModule.h"
#include "settings/Settings.h"

#include <QCoreApplication>

#include <cstdio>
#include <dlfcn.h>

namespace {

// The notifier lives in a module of its own, so that the command line never loads the
// windowing libraries.
int RunNotifierModule(int& argc, char** argv)
{
    void* module = dlopen(kNotifierModule, RTLD_NOW | RTLD_LOCAL);
    const auto entry =
        module ? reinterpret_cast<NotifierEntry>(dlsym(module, kNotifierEntry)) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "pelmora: the notifier could not be loaded: %s\n", dlerror());
        return 1;
    }
    return entry(&argc, argv);
}

}  // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CCommandLine line = ParseCommandLine(arguments);
    if (!line.m_strError.isEmpty()) {
        std::fprintf(stderr, "pelmora: %s\nTry 'pelmora --help'.\n", qPrintable(line.m_strError));
        return kExitUsage;
    }
    if (line.m_bHelp) {
        std::fputs(qPrintable(UsageText()), stdout);
        return 0;
    }
    if (line.m_bVersion) {
        std::fputs(qPrintable(VersionText()), stdout);
        return 0;
    }
    if (line.m_bCheck) {
        QCoreApplication application(argc, argv);
        return RunCheckCommand(GetSettingsFilePath(line.m_strConfigPath), line.m_bJson, stdout,
                               stderr);
    }
    return RunNotifierModule(argc, argv);
}
