// Small helpers shared by the test programs.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTest>

#include <string>

// QCOMPARE shows a std::string as it shows a QByteArray.
template <>
inline char* QTest::toString(const std::string& text)
{
    return QTest::toString(QByteArray::fromStdString(text));
}

// The core's texts compare with the tests' byte arrays directly (found through QByteArray).
inline bool operator==(const std::string& text, const QByteArray& bytes)
{
    return QByteArray::fromStdString(text) == bytes;
}

namespace TestSupport {

// Texts and file names across the line between the tests (Qt) and the core (plain C++).
inline std::string Std(const QByteArray& bytes) { return bytes.toStdString(); }
inline std::string Std(const QString& path) { return path.toLocal8Bit().toStdString(); }
inline QByteArray Bytes(const std::string& text) { return QByteArray::fromStdString(text); }

// The whole content of a file, or a null array when it cannot be read.
QByteArray ReadFile(const QString& path);
// Writes (creating folders as needed) and returns whether everything was written.
bool WriteFile(const QString& path, const QByteArray& content);
// A fixture file under tests/data.
QString DataPath(const QString& relative);
// The two lines after "[POSITION]" in a settings file ("X=..\nY=.."), empty when absent.
QByteArray StoredPosition(const QString& path);

}  // namespace TestSupport
