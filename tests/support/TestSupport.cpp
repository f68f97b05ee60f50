// Small helpers shared by the test programs.
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TestSupport {

// Reads and writes test files through Qt, reporting failure by a null array or false;
// StoredPosition() builds on ReadFile().
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray content = file.readAll();
    // An empty file must not look like an unreadable one, so null is left to mean failure.
    if (content.isNull())
        content = QByteArray("");
    return content;
}

bool WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QString DataPath(const QString& relative)
{
#ifdef PELMORA_TEST_DATA
    return QStringLiteral(PELMORA_TEST_DATA "/") + relative;
#else
    return QDir(QStringLiteral(PELMORA_SOURCE_DIR "/tests/data")).filePath(relative);
#endif
}

QByteArray StoredPosition(const QString& path)
{
    const QByteArray file = ReadFile(path);
    const qsizetype at = file.indexOf("[POSITION]\n");
    if (at < 0)
        return QByteArray();
    // Skips the 11 bytes of the heading: "[POSITION]\nX=5\nY=7\n" gives "X=5\nY=7".
    const QList<QByteArray> lines = file.mid(at + 11).split('\n');
    return lines.size() < 2 ? QByteArray() : lines[0] + '\n' + lines[1];
}

}  // namespace TestSupport
