// pelmora --watch: the running notifier's state, printed at once and on every change, for
// status bars that read a program's lines as they come.
#pragma once

#include <cstdio>

// Finds the running notifier on the session bus and prints its status line (with `json`, the
// JSON form) on `out`, then the line again each time it changes, until the notifier ends
// (returns 0) or `out` goes away (returns 0). When no notifier runs, or there is no session
// bus, prints why on `err` and returns 1. Never polls: the notifier's signal brings each change.
[[nodiscard]] int RunWatchCommand(bool json, std::FILE* out, std::FILE* err);
