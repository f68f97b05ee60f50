// pelmora --check: one mail check on the command line, for scripts and status bars.
#pragma once

#include <cstdio>
#include <string>

// Runs one check with the settings file at `settingsPath` and prints its outcome: the count
// text (or one line of JSON, with the count of new messages) on `out`, a failure's message on
// `err`. Never writes the settings file; writes the memory of what was seen only when
// `remember` is set. Returns the exit status: 0 status read, 1 failed before the status, 2
// network error.
[[nodiscard]] int RunCheckCommand(const std::string& settingsPath, bool json, std::FILE* out,
                                  std::FILE* err, bool remember = false);
