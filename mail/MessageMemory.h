// What earlier checks with one settings file saw: per message (POP3 by its unique id, IMAP by
// its UID within one UIDVALIDITY of INBOX) whether the PostPet scan has read it and whether it
// held the PostPet type. A small text file under $XDG_STATE_HOME/pelmora/, one per settings
// file, replaced atomically.
#pragma once

#include "mail/MailCheck.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

struct CRememberedMessage
{
    bool m_bScanned = false; // the PostPet scan has read the whole message
    bool m_bPetMark = false; // and found the PostPet type in it
    bool operator==(const CRememberedMessage&) const = default;
};

class CMessageMemory
{
public:
    // The memory of the settings file at `settingsPath` (made absolute), for the account
    // `account` (protocol, server, port and user: a memory of another account is not used).
    CMessageMemory(const std::string& settingsPath, std::string account);

    // Reads the file. A missing, unreadable, corrupt or foreign file (another version, another
    // settings file, another account) reads as an empty memory; false then.
    bool Load();
    // Replaces the file with what the memory now holds. False when it could not be written
    // (the check goes on without it).
    bool Save(std::string* pError = nullptr) const;

    // The messages by unique id (POP3) or UID in decimal (IMAP).
    std::map<std::string, CRememberedMessage> m_messages;
    // IMAP: the UIDVALIDITY the UIDs belong to; empty for POP3.
    std::string m_strUidValidity;

    [[nodiscard]] const std::string& Path() const { return m_strPath; }

    // The folder the memories live in: $XDG_STATE_HOME/pelmora, or ~/.local/state/pelmora
    // when that is unset or not absolute.
    [[nodiscard]] static std::string Folder();
    // The file for one settings file: its name is a hash of the absolute path, so that no
    // path can lead the file anywhere else.
    [[nodiscard]] static std::string FileFor(const std::string& settingsPath);

    // Files larger than this are not read (and get rebuilt).
    static constexpr std::size_t kMaxFileBytes = 32 * 1024 * 1024;
    // Nor are files with more entries than this: a quarter of a million messages is more than
    // a mailbox that a notifier watches holds (IMAP remembers only the unseen ones), and it
    // loads in a fraction of a second. A mailbox with more keeps this many in its memory; the
    // others count as new, and are scanned, at every check.
    static constexpr std::size_t kMaxEntries = 250000;

private:
    std::string m_strSettingsPath;
    std::string m_strAccount;
    std::string m_strPath;
};

// The account a memory belongs to.
[[nodiscard]] std::string MemoryAccount(const std::string& protocol, const std::string& server,
                                        std::int32_t port, const std::string& user);

// Takes a message's header lines one at a time (without line ends) and keeps the first From
// and Subject values: unfolded, blanks at either end dropped, cut at kHeaderValueLimit bytes.
// The empty line that ends the header ends the reading; later lines are ignored. A spam mark
// (IsSpamMark) anywhere in the header marks the message.
class CHeaderReader
{
public:
    void Line(std::string_view line);
    // Feeds every line of a block of text (an IMAP literal), CR LF or LF ended.
    void Text(std::string_view text);
    [[nodiscard]] CNewMessageHeaders Headers() const;

private:
    enum class Field
    {
        Other,
        From,
        Subject,
    };
    void Append(std::string& value, std::string_view text);

    Field m_field = Field::Other;
    bool m_bEnded = false;
    bool m_bFromSeen = false;
    bool m_bSubjectSeen = false;
    bool m_bSpam = false;
    std::string m_strFrom;
    std::string m_strSubject;
};
