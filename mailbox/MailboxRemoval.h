// What removing a mailbox leaves behind: nothing of its password or remembered messages, and
// its settings file set aside rather than deleted.
#pragma once

#include "settings/MailboxList.h"

#include <string>

class ISecretStore;

// Forgets the password of the settings file at `settingsPath` in `store`, deletes the file of
// messages remembered for it and moves the settings file to the removed mailboxes' folder
// (SetMailboxFileAside). Its mailbox must be closed already: an open one would write them
// again. The result is the settings file's move.
[[nodiscard]] CMailboxFileChange RemoveMailboxFiles(const std::string& settingsPath,
                                                    ISecretStore& store);
