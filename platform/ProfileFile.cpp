// An INI ("profile") file: case-insensitive sections and keys, every other line kept as it is.
#include "platform/ProfileFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <limits>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

QByteArray Trimmed(const QByteArray& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

bool SameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The name inside "[name]", or a null array when the line is no section header.
QByteArray SectionName(const QByteArray& line)
{
    const QByteArray text = Trimmed(line);
    if (!text.startsWith('['))
        return QByteArray();
    const qsizetype close = text.indexOf(']');
    if (close < 0)
        return QByteArray();
    QByteArray name = Trimmed(text.mid(1, close - 1));
    if (name.isNull())
        name = QByteArray("");
    return name;
}

}  // namespace

qint32 ParseProfileInt(const QByteArray& text)
{
    qsizetype i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    qint64 value = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        any = true;
        if (value <= qint64(std::numeric_limits<qint32>::max()) + 1)
            value = value * 10 + (text[i] - '0');
    }
    if (!any)
        return 0;
    if (negative)
        value = -value;
    if (value > std::numeric_limits<qint32>::max())
        return std::numeric_limits<qint32>::max();
    if (value < std::numeric_limits<qint32>::min())
        return std::numeric_limits<qint32>::min();
    return qint32(value);
}

CProfileFile::CProfileFile(QString path) : m_strPath(std::move(path)) {}

bool CProfileFile::Load()
{
    m_lines.clear();
    QFile file(m_strPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype lf = text.indexOf('\n', start);
        CLine line;
        if (lf < 0) {
            line.m_text = text.mid(start);
            start = text.size();
        } else {
            const bool crlf = lf > start && text[lf - 1] == '\r';
            line.m_text = text.mid(start, lf - start - (crlf ? 1 : 0));
            line.m_end = crlf ? "\r\n" : "\n";
            start = lf + 1;
        }
        m_lines.append(line);
    }
    return true;
}

CProfileFile::CKeyRef CProfileFile::Find(const QByteArray& section, const QByteArray& key) const
{
    CKeyRef ref;
    ref.m_nSectionEnd = m_lines.size();
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const QByteArray name = SectionName(m_lines[i].m_text);
        if (name.isNull())
            continue;
        if (ref.m_nSection >= 0) {
            ref.m_nSectionEnd = i;
            break;
        }
        if (SameName(name, section))
            ref.m_nSection = i;
    }
    if (ref.m_nSection < 0)
        return ref;
    for (qsizetype i = ref.m_nSection + 1; i < ref.m_nSectionEnd; ++i) {
        const QByteArray& text = m_lines[i].m_text;
        const qsizetype equals = text.indexOf('=');
        if (equals < 0 || Trimmed(text).startsWith(';'))
            continue;
        if (SameName(Trimmed(text.left(equals)), key)) {
            ref.m_nKey = i;
            break;
        }
    }
    return ref;
}

bool CProfileFile::HasKey(const QByteArray& section, const QByteArray& key) const
{
    return Find(section, key).m_nKey >= 0;
}

QByteArray CProfileFile::GetString(const QByteArray& section, const QByteArray& key,
                                   const QByteArray& fallback) const
{
    const CKeyRef ref = Find(section, key);
    QByteArray value = fallback;
    if (ref.m_nKey >= 0) {
        const QByteArray& text = m_lines[ref.m_nKey].m_text;
        value = Trimmed(text.mid(text.indexOf('=') + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
    }
    return value.left(kMaxValueBytes);
}

qint32 CProfileFile::GetInt(const QByteArray& section, const QByteArray& key,
                            qint32 fallback) const
{
    if (!HasKey(section, key))
        return fallback;
    return ParseProfileInt(GetString(section, key));
}

QByteArray CProfileFile::NewLineEnd() const
{
    // New lines follow the file's own convention.
    for (const CLine& line : m_lines)
        if (!line.m_end.isEmpty())
            return line.m_end;
    return "\n";
}

void CProfileFile::SetString(const QByteArray& section, const QByteArray& key,
                             const QByteArray& value)
{
    const CKeyRef ref = Find(section, key);
    // A value is one line: a line break in it (a file name may hold one) would start lines of
    // its own, keys or sections that nobody wrote. It is cut there, which is also all of it
    // that would be read back.
    const auto lineBreak = std::find_if(value.begin(), value.end(),
                                        [](char byte) { return byte == '\n' || byte == '\r'; });
    const QByteArray newLine = key + '=' + value.left(lineBreak - value.begin());
    if (ref.m_nKey >= 0) {
        m_lines[ref.m_nKey].m_text = newLine;
        return;
    }
    const QByteArray end = NewLineEnd();
    if (!m_lines.isEmpty() && m_lines.back().m_end.isEmpty())
        m_lines.back().m_end = end;
    if (ref.m_nSection < 0) {
        m_lines.append({'[' + section + ']', end});
        m_lines.append({newLine, end});
        return;
    }
    // After the section's last non-blank line, so blank lines before the next section stay.
    qsizetype at = ref.m_nSectionEnd;
    while (at > ref.m_nSection + 1 && Trimmed(m_lines[at - 1].m_text).isEmpty())
        --at;
    m_lines.insert(at, {newLine, end});
}

void CProfileFile::SetInt(const QByteArray& section, const QByteArray& key, qint32 value)
{
    SetString(section, key, QByteArray::number(value));
}

void CProfileFile::RemoveKey(const QByteArray& section, const QByteArray& key)
{
    const CKeyRef ref = Find(section, key);
    if (ref.m_nKey >= 0)
        m_lines.removeAt(ref.m_nKey);
}

QByteArray CProfileFile::Text() const
{
    QByteArray text;
    for (const CLine& line : m_lines)
        text += line.m_text + line.m_end;
    return text;
}

bool CProfileFile::Save(QString* pError) const
{
    const auto fail = [&](const QString& reason) {
        if (pError)
            *pError = reason;
        return false;
    };
    const QFileInfo info(m_strPath);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("cannot create the folder %1").arg(info.absolutePath()));
    const bool existed = info.exists();
    const QFileDevice::Permissions permissions = existed ? info.permissions()
                                                         : QFileDevice::Permissions();
    QSaveFile file(m_strPath);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    const QByteArray text = Text();
    if (file.write(text) != text.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit())
        return fail(file.errorString());
    if (existed)
        QFile::setPermissions(m_strPath, permissions);
    return true;
}
