// Start at login: the desktop's autostart entry ($XDG_CONFIG_HOME/autostart/<app id>.desktop).
#include "desktop/Autostart.h"

#include "core/Translate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

QString AutostartFolder()
{
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty() || QDir::isRelativePath(configHome))
        configHome = QDir::homePath() + QStringLiteral("/.config");
    return configHome + QStringLiteral("/autostart/");
}

bool RemoveIfPresent(const QString& path)
{
    return !QFileInfo::exists(path) || QFile::remove(path);
}

} // namespace

QString AutostartEntryPath()
{
    return AutostartFolder() + QStringLiteral(PELMORA_APP_ID ".desktop");
}

QString OldAutostartEntryPath()
{
    return AutostartFolder() + QStringLiteral("pelmora.desktop");
}

bool IsAutostartEnabled()
{
    return QFileInfo::exists(AutostartEntryPath()) || QFileInfo::exists(OldAutostartEntryPath());
}

QString QuoteExecArgument(const QString& argument)
{
    // Quoted always; inside the quotes ", `, $ and \ are escaped with a backslash, and the
    // entry's own string escaping doubles every backslash once more and writes a line break,
    // tab or carriage return as \n, \t or \r, so that a file name holding one can never start
    // a line (a key) of its own.
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'\n', QStringLiteral("\\n"));
    quoted.replace(u'\t', QStringLiteral("\\t"));
    quoted.replace(u'\r', QStringLiteral("\\r"));
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

// A desktop entry's string may hold no other control character, escaped or not.
bool HasUnwritableCharacter(const QString& text)
{
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if ((code < 0x20 && code != u'\n' && code != u'\t' && code != u'\r') || code == 0x7F)
            return true;
    }
    return false;
}

bool SetAutostart(bool enable, const QString& program, const QString& configPath,
                  QString* pError)
{
    const QString path = AutostartEntryPath();
    if (!enable) {
        const bool removedOld = RemoveIfPresent(OldAutostartEntryPath());
        return RemoveIfPresent(path) && removedOld;
    }
    if (HasUnwritableCharacter(program) || HasUnwritableCharacter(configPath)) {
        if (pError)
            *pError = QString::fromUtf8(Tr("The program's or the settings file's name holds a "
                                           "control character, which a start-at-login entry "
                                           "cannot hold."));
        return false;
    }
    QString exec = QuoteExecArgument(program);
    if (!configPath.isEmpty())
        exec += QStringLiteral(" --config ") + QuoteExecArgument(configPath);
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Pelmora\n"
                                         "Comment=Shows whether mail waits in your mailbox (POP3 or IMAP)\n"
                                         "Exec=%1\n"
                                         "Icon=pelmora\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(exec);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(entry.toUtf8());
    return file.commit() && RemoveIfPresent(OldAutostartEntryPath());
}
