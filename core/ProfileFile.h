// An INI ("profile") file: case-insensitive sections and keys, every other line kept as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The file's text held as lines, each with its own line end, so that writing one key leaves
// every other byte of the file as it was. Load once, read or change keys, then Save.
class CProfileFile
{
public:
    explicit CProfileFile(std::string path);

    // Reads the file; a missing or unreadable file reads as empty. Returns whether it existed.
    // Only a regular file of at most kMaxFileBytes, with no line longer than kMaxLineBytes, is
    // read (a folder reads as no file): anything else (a FIFO, a device, a huge file, a value
    // beyond any real one) is refused, reads as empty, says why in LoadError() and is never
    // written over by Save().
    bool Load();
    // Why the last Load() refused the file; empty when it did not.
    [[nodiscard]] const std::string& LoadError() const { return m_strLoadError; }

    // The value with blanks around it dropped and one pair of matching quotes removed, whole
    // (every line read is at most kMaxLineBytes long); `fallback` when the section or key is
    // absent.
    [[nodiscard]] std::string GetString(std::string_view section, std::string_view key,
                                        std::string_view fallback = {}) const;
    // The decimal integer the value begins with (blanks and a sign allowed), 0 when it does not
    // begin with a number, clamped to 32 bits; `fallback` when absent.
    [[nodiscard]] std::int32_t GetInt(std::string_view section, std::string_view key,
                                      std::int32_t fallback) const;
    [[nodiscard]] bool HasKey(std::string_view section, std::string_view key) const;

    // Replaces the key's line, or adds the key at the end of its section, or the section at the
    // end of the file. A value that the read rules would change (blanks at either end, or one
    // pair of matching quotes around it) is written inside one more pair of double quotes, so
    // that every value reads back as it was written.
    void SetString(std::string_view section, std::string_view key, std::string_view value);
    void SetInt(std::string_view section, std::string_view key, std::int32_t value);
    void RemoveKey(std::string_view section, std::string_view key);

    // Writes the whole file through a temporary file beside it that is renamed over the old
    // one, so a crash or a full disk never leaves it half-written. Keeps the old permissions.
    // A symbolic link stays a link: the file it leads to is the one replaced. Creates the
    // folder when it is missing. A line longer than kMaxLineBytes (a value set that long) is
    // refused as Load() refuses it, and nothing is written. False when nothing could be written;
    // then `pError`, when given, says why.
    [[nodiscard]] bool Save(std::string* pError = nullptr) const;

    [[nodiscard]] const std::string& Path() const { return m_strPath; }
    [[nodiscard]] std::string Text() const;

    // Far beyond any real value (a host name, a path, a command line, a password) and beyond
    // anything the settings sheet's fields hold (32,767 characters of up to 3 bytes each).
    static constexpr std::size_t kMaxLineBytes = 128 * 1024;
    static constexpr std::size_t kMaxFileBytes = 1024 * 1024;

private:
    struct CLine
    {
        std::string m_text;  // without the line end
        std::string m_end;   // "\n", "\r\n" or empty for a last line without one
    };
    static constexpr std::size_t kNone = std::size_t(-1);
    struct CKeyRef
    {
        std::size_t m_nSection = kNone;  // index of the section's header line
        std::size_t m_nKey = kNone;      // index of the key's line
        std::size_t m_nSectionEnd = 0;   // index one past the section's last line
    };
    [[nodiscard]] CKeyRef Find(std::string_view section, std::string_view key) const;
    [[nodiscard]] std::string NewLineEnd() const;

    std::string m_strPath;
    std::vector<CLine> m_lines;
    std::string m_strLoadError;
};

// The text that, written as a value, reads back as `value` (see SetString).
[[nodiscard]] std::string ProfileValueText(std::string_view value);

// The path that `path` finally leads to when its last part is a symbolic link (a chain of them
// is followed; a dangling one leads to the file it names); `path` itself otherwise.
[[nodiscard]] std::string FollowFileLinks(const std::string& path);

// How ReplaceFile treats the file it replaces.
struct CReplaceOptions
{
    // The mode a new file gets, less the umask; an old file keeps its own.
    unsigned m_nNewFileMode = 0666;
    // False leaves out the waits for the disk: for a file that may be lost in a crash (the
    // reader then finds the old file, or one it refuses), never for the settings.
    bool m_bSync = true;
    // False: a symbolic link at `path` leads to the file that is replaced (the user's own file,
    // kept in a repository of theirs, say), and stays a link; the old file keeps its mode.
    // True, for a file that is the program's own: a link there is replaced by the new file
    // itself, so that no link can send the write to another file, and the new file always
    // gets m_nNewFileMode.
    bool m_bOwnFile = false;
};

// Writes `text` as the whole new content of the file at `path` as CProfileFile::Save does: a
// temporary file beside it, on the disk, renamed over the old one; missing folders are created.
// False when nothing could be written; then `pError`, when given, says why.
[[nodiscard]] bool ReplaceFile(const std::string& path, const std::string& text,
                               std::string* pError = nullptr,
                               const CReplaceOptions& options = CReplaceOptions());

// Parses the leading decimal integer of `text` as the profile file reads integers.
std::int32_t ParseProfileInt(std::string_view text);
