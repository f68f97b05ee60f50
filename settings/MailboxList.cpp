// The user's mailboxes: the default settings file and one more settings file per mailbox.
#include "settings/MailboxList.h"

#include "settings/Settings.h"
#include "core/Translate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

std::string MailboxNameProblem(const std::string& name, const std::string& defaultPath)
{
    if (name.empty())
        return Tr("A mailbox needs a name.");
    if (name.find('/') != std::string::npos)
        return Tr("A mailbox's name cannot hold '/'.");
    if (name.front() == '.')
        return Tr("A mailbox's name cannot start with '.'.");
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return Tr("A mailbox's name cannot hold control characters.");
    for (const CMailboxFile& mailbox : ListMailboxes(defaultPath))
        if (mailbox.m_strName == name)
            return FormatText(Tr("There is already a mailbox named %s."), {name});
    return {};
}

bool IsInMailboxFolder(const std::string& path)
{
    const std::filesystem::path file(path);
    // The folder as it is reached, the file itself may be a link to anywhere.
    return file.extension() == kExtension && file.has_parent_path() &&
           SameFileKey(file.parent_path().native()) == SameFileKey(MailboxFolder());
}

namespace {

// Makes `folder` and its parents as needed; `folder` itself private to the user.
bool MakePrivateFolder(const std::string& folder, std::string& error)
{
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    if (!code)
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, code);
    if (code)
        error = code.message();
    return !code;
}

} // namespace

CMailboxFileChange CreateMailboxFile(const std::string& name)
{
    CMailboxFileChange change;
    if (!MakePrivateFolder(MailboxFolder(), change.m_strError))
        return change;
    const std::string path = MailboxFolder() + '/' + name + std::string(kExtension);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        change.m_strError = std::strerror(errno);
        return change;
    }
    ::close(fd);
    change.m_bDone = true;
    change.m_strPath = path;
    return change;
}

CMailboxFileChange SetMailboxFileAside(const std::string& path)
{
    CMailboxFileChange change;
    const std::string folder = MailboxFolder() + "/removed";
    if (!MakePrivateFolder(folder, change.m_strError))
        return change;
    const std::filesystem::path file(path);
    const std::string stem = file.stem().native();
    const std::string extension = file.extension().native();
    for (int n = 1; n < 1000; ++n) {
        const std::string target = folder + '/' + stem +
                                   (n == 1 ? std::string() : " (" + std::to_string(n) + ")") +
                                   extension;
        // Never over a file already set aside.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            change.m_bDone = true;
            change.m_strPath = target;
            return change;
        }
        if (errno != EEXIST) {
            change.m_strError = std::strerror(errno);
            return change;
        }
    }
    change.m_strError = std::strerror(EEXIST);
    return change;
}
