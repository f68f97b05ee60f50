// pelmora --check: one mail check on the command line, for scripts and status bars.
#pragma once

#include "settings/MailboxList.h"

#include <cstdio>
#include <string>
#include <vector>

// Runs one check with the settings file at `settingsPath` and prints its outcome: the count
// text (or one line of JSON, with the count of new messages) on `out`, a failure's message on
// `err`. Never writes the settings file; writes the memory of what was seen only when
// `remember` is set. Returns the exit status: 0 status read, 1 failed before the status, 2
// network error.
[[nodiscard]] int RunCheckCommand(const std::string& settingsPath, bool json, std::FILE* out,
                                  std::FILE* err, bool remember = false);

// RunCheckCommand for each of `mailboxes` in turn, each line led by the mailbox's name ("NAME: "
// before the count text or the failure's message; a "mailbox" key first in the JSON object).
// A failed check does not stop the others. Returns the highest of their exit statuses.
[[nodiscard]] int RunCheckAllCommand(const std::vector<CMailboxFile>& mailboxes, bool json,
                                     std::FILE* out, std::FILE* err, bool remember = false);
