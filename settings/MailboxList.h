// The user's mailboxes: the default settings file and one more settings file per mailbox.
#pragma once

#include <string>
#include <vector>

// One mailbox: a settings file and the name it is shown under.
struct CMailboxFile
{
    std::string m_strName; // the file's name without ".ini"; "Pelmora" for the default file
    std::string m_strPath;
};

// The name of the mailbox the default settings file describes.
inline constexpr char kDefaultMailboxName[] = "Pelmora";

// The folder that holds a settings file NAME.ini for each mailbox beyond the default one:
// $XDG_CONFIG_HOME/pelmora/mailboxes.
[[nodiscard]] std::string MailboxFolder();

// Every mailbox, sorted by name in byte order: the default settings file at `defaultPath`
// (listed whether or not it exists yet, as a check reads defaults then) and each regular file
// NAME.ini directly in MailboxFolder(), not in its subfolders. A file that is one already listed
// once symbolic links are resolved is left out, so the default file comes first, then the names
// in order. A file that cannot be read is listed all the same: its check says why.
[[nodiscard]] std::vector<CMailboxFile> ListMailboxes(const std::string& defaultPath);
