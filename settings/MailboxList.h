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

// What `path` stands for once symbolic links are resolved, as far as they can be; the path as
// given when even that fails. Two paths with the same key are one settings file.
[[nodiscard]] std::string SameFileKey(const std::string& path);
// The name a settings file is shown under: its name among the user's mailboxes, else its file
// name without ".ini" (a file given with --config).
[[nodiscard]] std::string MailboxNameOf(const std::string& path, const std::string& defaultPath);

// Why `name` cannot name a new mailbox (UTF-8, translated), or empty when it can: it must not be
// empty, hold '/' or a control character, start with '.', or be a name already listed beside
// the default settings file at `defaultPath`.
[[nodiscard]] std::string MailboxNameProblem(const std::string& name,
                                             const std::string& defaultPath);
// Whether `path` is a settings file NAME.ini directly in MailboxFolder(): a mailbox the user
// may remove (not the default one, nor one given with --config from elsewhere).
[[nodiscard]] bool IsInMailboxFolder(const std::string& path);

// What a change to the folder of mailboxes came to: the file's new path, or why it failed.
struct CMailboxFileChange
{
    bool m_bDone = false;
    std::string m_strPath;
    std::string m_strError; // the system's reason (UTF-8)
};
// Makes MailboxFolder() (0700) and in it an empty NAME.ini (0600), every setting at its default
// until the first save writes them all; never replaces a file that is there.
[[nodiscard]] CMailboxFileChange CreateMailboxFile(const std::string& name);
// Moves the settings file at `path` into MailboxFolder()/removed (made 0700), under its own
// name or, when that is taken there, with " (2)", " (3)"... before ".ini": nothing there is
// replaced.
[[nodiscard]] CMailboxFileChange SetMailboxFileAside(const std::string& path);
