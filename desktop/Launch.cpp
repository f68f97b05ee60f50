// Starts the user's mail program from its command line.
#include "desktop/Launch.h"

#include <QProcess>
#include <QString>
#include <QStringList>

bool LaunchCommandLine(const QByteArray& commandLine)
{
    const QStringList words = QProcess::splitCommand(QString::fromLocal8Bit(commandLine));
    if (words.isEmpty() || words.first().isEmpty())
        return false;
    return QProcess::startDetached(words.first(), words.mid(1));
}
