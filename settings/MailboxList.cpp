// The user's mailboxes: the default settings file and one more settings file per mailbox.
#include "settings/MailboxList.h"

#include "settings/Settings.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

namespace {

constexpr std::string_view kExtension = ".ini";

} // namespace

std::string SameFileKey(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved.native();
}

std::string MailboxNameOf(const std::string& path, const std::string& defaultPath)
{
    const std::string key = SameFileKey(path);
    for (const CMailboxFile& mailbox : ListMailboxes(defaultPath))
        if (SameFileKey(mailbox.m_strPath) == key)
            return mailbox.m_strName;
    std::string name = std::filesystem::path(path).filename().native();
    if (name.size() > kExtension.size() && name.ends_with(kExtension))
        name.resize(name.size() - kExtension.size());
    return name;
}

std::string MailboxFolder()
{
    return PelmoraConfigFolder() + "/mailboxes";
}

std::vector<CMailboxFile> ListMailboxes(const std::string& defaultPath)
{
    std::vector<CMailboxFile> others;
    std::error_code error;
    for (auto entry = std::filesystem::directory_iterator(MailboxFolder(), error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string fileName = entry->path().filename().native();
        // A subfolder, a FIFO or a link to nothing is no settings file.
        std::error_code typeError;
        if (!fileName.ends_with(kExtension) || !entry->is_regular_file(typeError))
            continue;
        others.push_back(
            {fileName.substr(0, fileName.size() - kExtension.size()), entry->path().native()});
    }
    std::sort(others.begin(), others.end(),
              [](const CMailboxFile& a, const CMailboxFile& b) { return a.m_strName < b.m_strName; });

    std::vector<CMailboxFile> mailboxes{{kDefaultMailboxName, defaultPath}};
    std::set<std::string> seen{SameFileKey(defaultPath)};
    for (CMailboxFile& mailbox : others) {
        if (seen.insert(SameFileKey(mailbox.m_strPath)).second)
            mailboxes.push_back(std::move(mailbox));
    }
    // A mailbox named like the default one comes after it.
    std::stable_sort(mailboxes.begin(), mailboxes.end(), [](const CMailboxFile& a, const CMailboxFile& b) {
        return a.m_strName < b.m_strName;
    });
    return mailboxes;
}
