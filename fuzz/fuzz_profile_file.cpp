// Fuzz target: the settings file read, one key written, and the file read again.
//
// Input: byte 0 picks one of the program's keys, byte 1 the length of the value that follows
// (CR and LF dropped from it), the rest is the file. Checked: the file reads back byte for
// byte; after the write and a save every line that is not the key's own is kept, in order;
// the key's line holds the value, inside one more pair of quotes where the reading rules would
// change it; the key reads back exactly as written; a second load gives the same text.
#include "fuzz/FuzzPeer.h"
#include "core/ProfileFile.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

struct CKeyName
{
    const char* m_szSection;
    const char* m_szKey;
};

const CKeyName kKeys[] = {
    {"POP3", "pop3 server"},      {"POP3", "port number"},   {"POP3", "user name"},
    {"POP3", "update"},           {"POP3", "security"},      {"COLOR", "normal color R"},
    {"COLOR", "mail color G"},    {"COLOR", "pet color B"},  {"OTHER", "on double click"},
    {"OTHER", "application"},     {"OTHER", "pet check"},    {"OTHER", "play sound"},
    {"OTHER", "sound file"},      {"POSITION", "X"},         {"POSITION", "Y"},
};

void Require(bool bHolds, const char* what)
{
    if (bHolds)
        return;
    std::fprintf(stderr, "profile file: %s\n", what);
    std::abort();
}

struct CLine
{
    QByteArray m_text;
    QByteArray m_end;
};

QList<CLine> SplitLines(const QByteArray& text)
{
    QList<CLine> lines;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype lf = text.indexOf('\n', start);
        if (lf < 0) {
            lines.append({text.mid(start), {}});
            break;
        }
        const bool bCrLf = lf > start && text[lf - 1] == '\r';
        lines.append({text.mid(start, lf - start - (bCrLf ? 1 : 0)), bCrLf ? "\r\n" : "\n"});
        start = lf + 1;
    }
    return lines;
}

// Whether `after` holds every line of `before` in order, except `removed` (-1: none), with only
// the last line's missing end allowed to have been supplied.
bool KeptInOrder(const QList<CLine>& before, const QList<CLine>& after, qsizetype removed)
{
    if (after.size() != before.size() - (removed >= 0 ? 1 : 0))
        return false;
    qsizetype j = 0;
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (i == removed)
            continue;
        // A last line without an end gets one; its bytes stay, though a CR it ended with then
        // reads as part of a CR LF.
        const bool bEndMayChange = i == before.size() - 1 && before[i].m_end.isEmpty();
        const bool bSame = bEndMayChange
                               ? (after[j].m_text + after[j].m_end).startsWith(before[i].m_text)
                               : after[j].m_text == before[i].m_text &&
                                     after[j].m_end == before[i].m_end;
        if (!bSame)
            return false;
        ++j;
    }
    return true;
}

// How a value stands in the file so that it reads back as written: inside one more pair of
// double quotes when reading would drop blanks at its ends or one pair of matching quotes.
QByteArray StoredValue(const QByteArray& value)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const bool bBlankAtEnd = !value.isEmpty() && (blank(value.front()) || blank(value.back()));
    const bool bQuoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                         value.back() == value.front();
    return bBlankAtEnd || bQuoted ? '"' + value + '"' : value;
}

QString ScratchFile()
{
    static QTemporaryDir folder(QFileInfo::exists(QStringLiteral("/dev/shm"))
                                    ? QStringLiteral("/dev/shm/pelmora-fuzz-XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/pelmora-fuzz-XXXXXX"));
    return folder.filePath(QStringLiteral("Pelmora.ini"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const CKeyName& name = kKeys[data[0] % std::size(kKeys)];
    const size_t valueSize = std::min<size_t>(data[1], size - 2);
    QByteArray value(reinterpret_cast<const char*>(data) + 2, qsizetype(valueSize));
    value.replace('\r', "").replace('\n', "");
    const QByteArray text(reinterpret_cast<const char*>(data) + 2 + valueSize,
                          qsizetype(size - 2 - valueSize));

    const QString path = ScratchFile();
    QFile::remove(path);
    {
        QFile file(path);
        Require(file.open(QIODevice::WriteOnly) && file.write(text) == text.size(),
                "cannot write the scratch file");
    }
    CProfileFile profile(QFile::encodeName(path).toStdString());
    Require(profile.Load(), "cannot read the scratch file");
    Require(profile.Text() == text.toStdString(), "the file does not read back byte for byte");
    for (const CKeyName& key : kKeys) {
        (void)profile.GetString(key.m_szSection, key.m_szKey);
        (void)profile.GetInt(key.m_szSection, key.m_szKey, -1);
    }

    const bool bHadKey = profile.HasKey(name.m_szSection, name.m_szKey);
    profile.SetString(name.m_szSection, name.m_szKey, value.toStdString());
    Require(profile.Save(), "the file could not be saved");
    CProfileFile reread(QFile::encodeName(path).toStdString());
    Require(reread.Load(), "the saved file cannot be read");
    Require(reread.Text() == profile.Text(), "the saved file differs from what was written");
    Require(reread.HasKey(name.m_szSection, name.m_szKey), "the written key is missing");
    Require(QByteArray::fromStdString(reread.GetString(name.m_szSection, name.m_szKey)) == value,
            "the key does not read back as written");

    const QByteArray newLine = QByteArray(name.m_szKey) + '=' + StoredValue(value);
    const QList<CLine> before = SplitLines(text);
    QList<CLine> after = SplitLines(QByteArray::fromStdString(reread.Text()));
    bool bKept = false;
    if (bHadKey) {
        // The key's line is replaced where it stands.
        for (qsizetype i = 0; i < after.size() && !bKept; ++i) {
            if (after[i].m_text != newLine || i >= before.size())
                continue;
            QList<CLine> others = after;
            others.removeAt(i);
            bKept = KeptInOrder(before, others, i);
        }
    } else if (after.size() == before.size() + 2) {
        // A new section at the end of the file.
        bKept = after[after.size() - 2].m_text == '[' + QByteArray(name.m_szSection) + ']' &&
                after.back().m_text == newLine &&
                KeptInOrder(before, after.mid(0, before.size()), -1);
    } else {
        // A new line inside the section.
        for (qsizetype i = 0; i < after.size() && !bKept; ++i) {
            if (after[i].m_text != newLine)
                continue;
            QList<CLine> others = after;
            others.removeAt(i);
            bKept = KeptInOrder(before, others, -1);
        }
    }
    Require(bKept, "a line other than the key's was lost, changed or moved");

    return 0;
}
