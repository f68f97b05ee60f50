// The notifier module's entry point: the program's arguments in, the exit status out.
#include "cli/NotifierModule.h"

#include "cli/CommandLine.h"
#include "app/PelmoraApp.h"

#include <string>
#include <type_traits>
#include <vector>

extern "C" __attribute__((visibility("default"))) int PelmoraRunNotifier(int* argc, char** argv)
{
    return RunNotifier(*argc, argv,
                       ParseCommandLine(std::vector<std::string>(argv, argv + *argc)));
}

// The type the loader casts the entry point to must stay the entry point's own.
static_assert(std::is_same_v<decltype(&PelmoraRunNotifier), NotifierEntry>);
