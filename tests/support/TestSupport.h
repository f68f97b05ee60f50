// Small helpers shared by the test programs.
#pragma once

#include <QByteArray>
#include <QString>

namespace TestSupport {

// The whole content of a file, or a null array when it cannot be read.
QByteArray ReadFile(const QString& path);
// Writes (creating folders as needed) and returns whether everything was written.
bool WriteFile(const QString& path, const QByteArray& content);
// A fixture file under tests/data.
QString DataPath(const QString& relative);
// The two lines after "[POSITION]" in a settings file ("X=..\nY=.."), empty when absent.
QByteArray StoredPosition(const QString& path);

}  // namespace TestSupport
