// An INI ("profile") file: case-insensitive sections and keys, every other line kept as it is.
#include "core/ProfileFile.h"

#include "core/Translate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include <climits>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trimmed(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

// Letters compare without case, in ASCII only, so that a name's meaning never depends on the
// locale.
char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

// The name inside "[name]", or nothing when the line is no section header.
std::optional<std::string> SectionName(const std::string& line)
{
    const std::string text = Trimmed(line);
    if (text.empty() || text.front() != '[')
        return std::nullopt;
    const std::size_t close = text.find(']');
    if (close == std::string::npos)
        return std::nullopt;
    return Trimmed(std::string_view(text).substr(1, close - 1));
}

// Creates `folder` and its parents; true when it exists as a folder afterwards.
bool MakeFolders(const std::string& folder)
{
    struct stat info{};
    if (folder.empty() || ::stat(folder.c_str(), &info) == 0)
        return folder.empty() || S_ISDIR(info.st_mode);
    const std::size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash)))
        return false;
    return ::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST;
}

// The folder part of a file name ("." when it has none).
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Why a file that is not a regular one cannot be the settings file, in plain words.
std::string NotRegularReason(mode_t mode)
{
    if (S_ISFIFO(mode))
        return Tr("it is a named pipe (FIFO), not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return Tr("it is a device, not a regular file");
    if (S_ISSOCK(mode))
        return Tr("it is a socket, not a regular file");
    return Tr("it is not a regular file");
}

// Creates a new, empty file beside `target` under a name no other file has. A new file gets
// `mode` less the process's umask, as any file the user creates; the umask is never changed.
int CreateTemporary(const std::string& target, mode_t mode, std::string& name)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[8] = {};
        if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
            for (std::size_t i = 0; i < sizeof random; ++i)
                random[i] = static_cast<unsigned char>((::getpid() >> i) + attempt * 31 + i);
        }
        name = target + ".";
        for (const unsigned char value : random)
            name += kLetters[value % (sizeof kLetters - 1)];
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Why a text cannot be a settings file because of a line too long, naming the key when the
// line is one; empty when every line is within CProfileFile::kMaxLineBytes.
std::string LongLineReason(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end - start > CProfileFile::kMaxLineBytes) {
            const std::string_view line = text.substr(start, end - start);
            const std::size_t equals = line.find('=');
            const std::string key =
                equals == std::string_view::npos ? std::string() : Trimmed(line.substr(0, equals));
            if (key.empty() || key.size() > 100 || key.starts_with(';'))
                return Tr("a line is longer than 128 KiB");
            return FormatText(Tr("the line of \"%s\" is longer than 128 KiB"), {key});
        }
        start = end + 1;
    }
    return {};
}

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += std::size_t(written);
    }
    return true;
}

}  // namespace

std::int32_t ParseProfileInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        any = true;
        if (value <= std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1)
            value = value * 10 + (text[i] - '0');
    }
    if (!any)
        return 0;
    if (negative)
        value = -value;
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(value);
}

CProfileFile::CProfileFile(std::string path) : m_strPath(std::move(path)) {}

bool CProfileFile::Load()
{
    m_lines.clear();
    m_strLoadError.clear();
    // Without blocking: opening a FIFO would otherwise wait for a writer that never comes.
    const int fd = ::open(m_strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A file that is there but cannot be read must not be replaced by one without its
        // lines.
        if (errno != ENOENT && errno != ENOTDIR)
            m_strLoadError = FormatText(Tr("it cannot be read: %s"), {std::strerror(errno)});
        return false;
    }
    // A folder opens like a file here but is none: it reads as a missing file.
    struct stat info{};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode))
        m_strLoadError = NotRegularReason(info.st_mode);
    else if (std::uint64_t(info.st_size) > kMaxFileBytes)
        m_strLoadError = Tr("it is larger than 1 MiB");
    std::string text;
    char chunk[16384];
    while (m_strLoadError.empty()) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            m_strLoadError = FormatText(Tr("it cannot be read: %s"), {std::strerror(errno)});
        if (count <= 0)
            break;
        text.append(chunk, std::size_t(count));
        // A file that grows while it is read is held to the same bound.
        if (text.size() > kMaxFileBytes)
            m_strLoadError = Tr("it is larger than 1 MiB");
    }
    ::close(fd);
    if (m_strLoadError.empty())
        m_strLoadError = LongLineReason(text);
    if (!m_strLoadError.empty())
        return false;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        CLine line;
        if (lf == std::string::npos) {
            line.m_text = text.substr(start);
            start = text.size();
        } else {
            const bool crlf = lf > start && text[lf - 1] == '\r';
            line.m_text = text.substr(start, lf - start - (crlf ? 1 : 0));
            line.m_end = crlf ? "\r\n" : "\n";
            start = lf + 1;
        }
        m_lines.push_back(std::move(line));
    }
    return true;
}

CProfileFile::CKeyRef CProfileFile::Find(std::string_view section, std::string_view key) const
{
    CKeyRef ref;
    ref.m_nSectionEnd = m_lines.size();
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const std::optional<std::string> name = SectionName(m_lines[i].m_text);
        if (!name)
            continue;
        if (ref.m_nSection != kNone) {
            ref.m_nSectionEnd = i;
            break;
        }
        if (SameName(*name, section))
            ref.m_nSection = i;
    }
    if (ref.m_nSection == kNone)
        return ref;
    for (std::size_t i = ref.m_nSection + 1; i < ref.m_nSectionEnd; ++i) {
        const std::string& text = m_lines[i].m_text;
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos || Trimmed(text).starts_with(';'))
            continue;
        if (SameName(Trimmed(std::string_view(text).substr(0, equals)), key)) {
            ref.m_nKey = i;
            break;
        }
    }
    return ref;
}

bool CProfileFile::HasKey(std::string_view section, std::string_view key) const
{
    return Find(section, key).m_nKey != kNone;
}

std::string CProfileFile::GetString(std::string_view section, std::string_view key,
                                    std::string_view fallback) const
{
    const CKeyRef ref = Find(section, key);
    std::string value(fallback);
    if (ref.m_nKey != kNone) {
        const std::string& text = m_lines[ref.m_nKey].m_text;
        value = Trimmed(std::string_view(text).substr(text.find('=') + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
    }
    return value;
}

std::int32_t CProfileFile::GetInt(std::string_view section, std::string_view key,
                                  std::int32_t fallback) const
{
    if (!HasKey(section, key))
        return fallback;
    return ParseProfileInt(GetString(section, key));
}

std::string CProfileFile::NewLineEnd() const
{
    // New lines follow the file's own convention.
    for (const CLine& line : m_lines)
        if (!line.m_end.empty())
            return line.m_end;
    return "\n";
}

void CProfileFile::SetString(std::string_view section, std::string_view key,
                             std::string_view value)
{
    const CKeyRef ref = Find(section, key);
    // A value is one line: a line break in it (a file name may hold one) would start lines of
    // its own, keys or sections that nobody wrote. It is cut there, which is also all of it
    // that would be read back.
    const std::string newLine =
        std::string(key) + '=' + ProfileValueText(value.substr(0, value.find_first_of("\r\n")));
    if (ref.m_nKey != kNone) {
        m_lines[ref.m_nKey].m_text = newLine;
        return;
    }
    const std::string end = NewLineEnd();
    if (!m_lines.empty() && m_lines.back().m_end.empty())
        m_lines.back().m_end = end;
    if (ref.m_nSection == kNone) {
        m_lines.push_back({'[' + std::string(section) + ']', end});
        m_lines.push_back({newLine, end});
        return;
    }
    // After the section's last non-blank line, so blank lines before the next section stay.
    std::size_t at = ref.m_nSectionEnd;
    while (at > ref.m_nSection + 1 && Trimmed(m_lines[at - 1].m_text).empty())
        --at;
    m_lines.insert(m_lines.begin() + std::ptrdiff_t(at), CLine{newLine, end});
}

void CProfileFile::SetInt(std::string_view section, std::string_view key, std::int32_t value)
{
    SetString(section, key, std::to_string(value));
}

void CProfileFile::RemoveKey(std::string_view section, std::string_view key)
{
    const CKeyRef ref = Find(section, key);
    if (ref.m_nKey != kNone)
        m_lines.erase(m_lines.begin() + std::ptrdiff_t(ref.m_nKey));
}

std::string CProfileFile::Text() const
{
    std::string text;
    for (const CLine& line : m_lines)
        text += line.m_text + line.m_end;
    return text;
}

std::string ProfileValueText(std::string_view value)
{
    const bool bBlankAtEnd = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    const bool bQuoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                         value.back() == value.front();
    if (bBlankAtEnd || bQuoted)
        return '"' + std::string(value) + '"';
    return std::string(value);
}

std::string FollowFileLinks(const std::string& path)
{
    std::string current = path;
    // As many links as the system itself follows in one name.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info{};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target);
        if (length <= 0 || std::size_t(length) >= sizeof target)
            return current;
        const std::string next(target, std::size_t(length));
        current = next.front() == '/' ? next : FolderOf(current) + '/' + next;
    }
    return current;
}

bool CProfileFile::Save(std::string* pError) const
{
    if (!m_strLoadError.empty()) {
        if (pError)
            *pError = m_strLoadError;
        return false;
    }
    const std::string text = Text();
    const std::string reason = LongLineReason(text);
    if (!reason.empty()) {
        if (pError)
            *pError = reason;
        return false;
    }
    return ReplaceFile(m_strPath, text, pError);
}

// The new text goes to a temporary file beside the old one, reaches the disk, and is renamed
// over it. An existing file that may not be written stays as it is, and so does its mode.
// Through a symbolic link the file it leads to is replaced (the link often points into a
// repository of the user's own files); the link itself stays. The program's own files replace
// a link instead. The rename never writes into the old file, so another name of it (a hard
// link) keeps the old content.
bool ReplaceFile(const std::string& path, const std::string& text, std::string* pError,
                 const CReplaceOptions& options)
{
    const auto fail = [&](const std::string& reason) {
        if (pError)
            *pError = reason;
        return false;
    };
    const std::string target = options.m_bOwnFile ? path : FollowFileLinks(path);
    const std::string folder = FolderOf(target);
    if (!MakeFolders(folder))
        return fail(
            FormatText(Tr("cannot create the folder %s: %s"), {folder, std::strerror(errno)}));
    struct stat old{};
    const bool existed = ::lstat(target.c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode))
        return fail(std::strerror(EISDIR));
    const bool bLink = existed && S_ISLNK(old.st_mode);
    if (bLink && !options.m_bOwnFile)
        return fail(std::strerror(ELOOP));
    if (existed && !bLink && !S_ISREG(old.st_mode))
        return fail(NotRegularReason(old.st_mode));
    const bool bKeepMode = existed && !options.m_bOwnFile;
    if (bKeepMode && ::access(target.c_str(), W_OK) != 0)
        return fail(FormatText(Tr("the file is not writable: %s"), {std::strerror(errno)}));

    std::string temporary;
    const int fd =
        CreateTemporary(target, bKeepMode ? 0600 : mode_t(options.m_nNewFileMode), temporary);
    if (fd < 0)
        return fail(std::strerror(errno));
    // A new file has the mode any new file of the user gets; an old one keeps its own.
    const bool written = WriteAll(fd, text) &&
                         (!bKeepMode || ::fchmod(fd, old.st_mode & 07777) == 0) &&
                         (!options.m_bSync || ::fsync(fd) == 0);
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(temporary.c_str());
        return fail(std::strerror(written ? errno : writeError));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temporary.c_str());
        return fail(std::strerror(renameError));
    }
    // The rename itself reaches the disk with the folder.
    if (!options.m_bSync)
        return true;
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        (void)::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}
