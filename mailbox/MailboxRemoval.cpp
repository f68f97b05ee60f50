// What removing a mailbox leaves behind: nothing of its password or remembered messages, and
// its settings file set aside rather than deleted.
#include "mailbox/MailboxRemoval.h"

#include "core/SecretStore.h"
#include "mail/MessageMemory.h"
#include "settings/Settings.h"

#include <filesystem>
#include <system_error>

CMailboxFileChange RemoveMailboxFiles(const std::string& settingsPath, ISecretStore& store)
{
    // Both are named after the settings file where it is now.
    (void)store.Remove(SecretAccount(settingsPath));
    std::error_code error;
    std::filesystem::remove(CMessageMemory::FileFor(settingsPath), error);
    return SetMailboxFileAside(settingsPath);
}
