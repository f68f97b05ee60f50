// How `pelmora` finds the notifier module and enters it.
#pragma once

// The module's file name.
inline constexpr char kNotifierModule[] = "pelmora-notifier.so";
inline constexpr char kNotifierEntry[] = "PelmoraRunNotifier";

// Runs the notifier with the process's arguments until it is told to exit; returns the exit
// status. `argc` must live as long as the call (the application object keeps a reference).
using NotifierEntry = int (*)(int* argc, char** argv);
