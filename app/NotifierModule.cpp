// The notifier module's entry point: the program's arguments in, the exit status out.
#include "app/NotifierModule.h"

#include "app/CommandLine.h"
#include "app/PelmoraApp.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) int PelmoraRunNotifier(int* argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < *argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return RunNotifier(*argc, argv, ParseCommandLine(arguments));
}

// The type the loader casts the entry point to must stay the entry point's own.
static_assert(std::is_same_v<decltype(&PelmoraRunNotifier), NotifierEntry>);
