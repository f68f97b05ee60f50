// An INI ("profile") file: case-insensitive sections and keys, every other line kept as it is.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The file's text held as lines, each with its own line end, so that writing one key leaves
// every other byte of the file as it was. Load once, read or change keys, then Save.
class CProfileFile
{
public:
    explicit CProfileFile(QString path);

    // Reads the file; a missing or unreadable file reads as empty. Returns whether it existed.
    bool Load();

    // The value with blanks around it dropped and one pair of matching quotes removed, cut to
    // 1023 bytes; `fallback` when the section or key is absent.
    [[nodiscard]] QByteArray GetString(const QByteArray& section, const QByteArray& key,
                                       const QByteArray& fallback = QByteArray()) const;
    // The decimal integer the value begins with (blanks and a sign allowed), 0 when it does not
    // begin with a number, clamped to 32 bits; `fallback` when absent.
    [[nodiscard]] qint32 GetInt(const QByteArray& section, const QByteArray& key,
                                qint32 fallback) const;
    [[nodiscard]] bool HasKey(const QByteArray& section, const QByteArray& key) const;

    // Replaces the key's line, or adds the key at the end of its section, or the section at the
    // end of the file.
    void SetString(const QByteArray& section, const QByteArray& key, const QByteArray& value);
    void SetInt(const QByteArray& section, const QByteArray& key, qint32 value);
    void RemoveKey(const QByteArray& section, const QByteArray& key);

    // Writes the whole file through a temporary file beside it that is renamed over the old
    // one, so a crash or a full disk never leaves it half-written. Keeps the old permissions.
    // Creates the folder when it is missing. False when nothing could be written; then
    // `pError`, when given, says why.
    [[nodiscard]] bool Save(QString* pError = nullptr) const;

    [[nodiscard]] const QString& Path() const { return m_strPath; }
    [[nodiscard]] QByteArray Text() const;

    static constexpr int kMaxValueBytes = 1023;

private:
    struct CLine
    {
        QByteArray m_text;  // without the line end
        QByteArray m_end;   // "\n", "\r\n" or empty for a last line without one
    };
    struct CKeyRef
    {
        qsizetype m_nSection = -1;  // index of the section's header line, -1 when absent
        qsizetype m_nKey = -1;      // index of the key's line, -1 when absent
        qsizetype m_nSectionEnd = 0;  // index one past the section's last line
    };
    [[nodiscard]] CKeyRef Find(const QByteArray& section, const QByteArray& key) const;
    [[nodiscard]] QByteArray NewLineEnd() const;

    QString m_strPath;
    QList<CLine> m_lines;
};

// Parses the leading decimal integer of `text` as the profile file reads integers.
qint32 ParseProfileInt(const QByteArray& text);
