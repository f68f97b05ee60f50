// What earlier checks with one settings file saw, kept in a small text file:
//
//     Pelmora message memory 1
//     settings /home/ann/.config/pelmora/Pelmora.ini
//     account pop3 mail.example.org 110 ann
//     uidvalidity 1718000000            (IMAP only)
//     10 AAAQfE2f                       (scanned, no PostPet type; then the unique id)
//     11 AAAQfE30                       (scanned, PostPet type)
//     00 AAAQfE41                       (seen, not scanned)
//
// Every text after its keyword is escaped (%XX for controls, blanks, '%' and bytes from 0x7F),
// so each entry is one line and one word.
#include "mail/MessageMemory.h"

#include "core/AbsolutePath.h"
#include "core/ProfileFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

const std::string kFirstLine = "Pelmora message memory 1";

std::string Escaped(std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '%') {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 15];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The whole file, when it is a regular file of at most `maxBytes`. A link is not read through:
// the memory is Pelmora's own file, and a link put in its place is replaced at the next save.
bool ReadWhole(const std::string& path, std::size_t maxBytes, std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info{};
    bool bRead =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && std::uint64_t(info.st_size) <= maxBytes;
    char chunk[65536];
    while (bRead) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            bRead = count == 0;
            break;
        }
        text.append(chunk, std::size_t(count));
        // A file that grows while it is read is held to the same bound.
        bRead = text.size() <= maxBytes;
    }
    ::close(fd);
    return bRead;
}

// The text of an escaped word; false when it is not one Escaped() could have written.
bool Unescaped(std::string_view word, std::string& text)
{
    text.clear();
    for (std::size_t i = 0; i < word.size(); ++i) {
        const auto byte = static_cast<unsigned char>(word[i]);
        if (byte <= 0x20 || byte >= 0x7F)
            return false;
        if (word[i] != '%') {
            text += word[i];
            continue;
        }
        if (i + 2 >= word.size())
            return false;
        const int high = HexValue(word[i + 1]);
        const int low = HexValue(word[i + 2]);
        if (high < 0 || low < 0)
            return false;
        text += char(high * 16 + low);
        i += 2;
    }
    return true;
}

// FNV-1a, 64 bits: a short, stable file name. The settings path inside the file tells a
// (most unlikely) clash apart.
std::string NameHash(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    return name;
}

} // namespace

std::string MemoryAccount(const std::string& protocol, const std::string& server, std::int32_t port,
                          const std::string& user)
{
    return Escaped(protocol) + ' ' + Escaped(server) + ' ' + std::to_string(port) + ' ' +
           Escaped(user);
}

CMessageMemory::CMessageMemory(const std::string& settingsPath, std::string account)
    : m_strSettingsPath(AbsoluteFilePath(settingsPath)), m_strAccount(std::move(account)),
      m_strPath(FileFor(settingsPath))
{
}

std::string CMessageMemory::Folder()
{
    const char* stateHome = std::getenv("XDG_STATE_HOME");
    if (stateHome && stateHome[0] == '/')
        return std::string(stateHome) + "/pelmora";
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "") + "/.local/state/pelmora";
}

std::string CMessageMemory::FileFor(const std::string& settingsPath)
{
    return Folder() + "/seen-" + NameHash(AbsoluteFilePath(settingsPath));
}

bool CMessageMemory::Load()
{
    m_messages.clear();
    m_strUidValidity.clear();
    std::string text;
    if (!ReadWhole(m_strPath, kMaxFileBytes, text))
        return false;
    // Refused before anything is parsed: the header's lines, at most one UIDVALIDITY, and the
    // entries.
    if (std::size_t(std::count(text.begin(), text.end(), '\n')) > kMaxEntries + 4)
        return false;
    std::string_view rest = text;
    std::string_view line;
    const auto next = [&rest, &line] {
        if (rest.empty())
            return false;
        const std::size_t end = rest.find('\n');
        line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        return true;
    };
    const auto keyed = [&line](std::string_view keyword, std::string_view& value) {
        if (line.size() <= keyword.size() || !line.starts_with(keyword) ||
            line[keyword.size()] != ' ')
            return false;
        value = line.substr(keyword.size() + 1);
        return true;
    };
    std::string_view value;
    std::string word;
    if (!next() || line != kFirstLine)
        return false;
    if (!next() || !keyed("settings", value) || !Unescaped(value, word) ||
        word != m_strSettingsPath)
        return false;
    if (!next() || !keyed("account", value) || value != m_strAccount)
        return false;
    const auto refuse = [this] {
        m_messages.clear();
        m_strUidValidity.clear();
        return false;
    };
    bool bFirstEntry = true;
    while (next()) {
        if (bFirstEntry && keyed("uidvalidity", value)) {
            if (!Unescaped(value, m_strUidValidity) || m_strUidValidity.empty())
                return refuse();
            bFirstEntry = false;
            continue;
        }
        bFirstEntry = false;
        const bool bWellFormed = line.size() >= 4 && (line[0] == '0' || line[0] == '1') &&
                                 (line[1] == '0' || line[1] == '1') && line[2] == ' ' &&
                                 Unescaped(line.substr(3), word) && !word.empty();
        if (!bWellFormed || m_messages.size() == kMaxEntries)
            return refuse();
        // Saved in order, so each entry goes at the end.
        m_messages.insert_or_assign(m_messages.end(), word,
                                    CRememberedMessage{line[0] == '1', line[1] == '1'});
    }
    return true;
}

bool CMessageMemory::Save(std::string* pError) const
{
    std::string text = kFirstLine + '\n';
    text += "settings " + Escaped(m_strSettingsPath) + '\n';
    text += "account " + m_strAccount + '\n';
    if (!m_strUidValidity.empty())
        text += "uidvalidity " + Escaped(m_strUidValidity) + '\n';
    // Beyond what Load() takes, the rest is left out.
    std::size_t nEntries = 0;
    for (const auto& [id, message] : m_messages) {
        if (nEntries++ == kMaxEntries)
            break;
        text += message.m_bScanned ? '1' : '0';
        text += message.m_bPetMark ? '1' : '0';
        text += ' ' + Escaped(id) + '\n';
    }
    // Only the user reads what arrived when. No wait for the disk: a memory lost in a crash
    // costs one full scan, and a torn one is refused by Load().
    CReplaceOptions options;
    options.m_nNewFileMode = 0600;
    options.m_bSync = false;
    options.m_bOwnFile = true;
    return ReplaceFile(m_strPath, text, pError, options);
}

namespace {

bool IsHeaderBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool SameFieldName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

std::string TrimmedValue(const std::string& value)
{
    std::size_t begin = 0;
    std::size_t end = value.size();
    while (begin < end && IsHeaderBlank(value[begin]))
        ++begin;
    while (end > begin && IsHeaderBlank(value[end - 1]))
        --end;
    return value.substr(begin, end - begin);
}

} // namespace

void CHeaderReader::Append(std::string& value, std::string_view text)
{
    // A little room above the limit, so that blanks trimmed at the end do not cut the value
    // short.
    const std::size_t room = kHeaderValueLimit + 64;
    if (value.size() < room)
        value.append(text.substr(0, room - value.size()));
}

void CHeaderReader::Line(std::string_view line)
{
    if (m_bEnded)
        return;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.empty()) {
        m_bEnded = true;
        return;
    }
    if (IsHeaderBlank(line.front())) {
        // A folded line goes on with the field before it; the line break alone is taken out.
        if (m_field == Field::From)
            Append(m_strFrom, line);
        else if (m_field == Field::Subject)
            Append(m_strSubject, line);
        return;
    }
    m_field = Field::Other;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && IsHeaderBlank(name.back()))
        name.remove_suffix(1);
    const std::string_view value = line.substr(colon + 1);
    m_bSpam = m_bSpam || IsSpamMark(name, value);
    if (SameFieldName(name, "From") && !m_bFromSeen) {
        m_bFromSeen = true;
        m_field = Field::From;
        Append(m_strFrom, value);
    } else if (SameFieldName(name, "Subject") && !m_bSubjectSeen) {
        m_bSubjectSeen = true;
        m_field = Field::Subject;
        Append(m_strSubject, value);
    }
}

void CHeaderReader::Text(std::string_view text)
{
    while (!text.empty() && !m_bEnded) {
        const std::size_t end = text.find('\n');
        Line(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

CNewMessageHeaders CHeaderReader::Headers() const
{
    CNewMessageHeaders headers;
    headers.m_strFrom = TrimmedValue(m_strFrom).substr(0, kHeaderValueLimit);
    headers.m_strSubject = TrimmedValue(m_strSubject).substr(0, kHeaderValueLimit);
    headers.m_bSpam = m_bSpam;
    return headers;
}
