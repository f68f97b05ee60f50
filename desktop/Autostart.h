// Start at login: the desktop's autostart entry ($XDG_CONFIG_HOME/autostart/<app id>.desktop,
// named like the launcher so that the desktop's startup settings know it as Pelmora's).
#pragma once

#include <QString>

// The autostart entry's path for the current user.
[[nodiscard]] QString AutostartEntryPath();
// Where earlier versions wrote it ($XDG_CONFIG_HOME/autostart/pelmora.desktop). An entry found
// there still counts; writing the entry moves it to the new name, removing it removes both.
[[nodiscard]] QString OldAutostartEntryPath();

// Whether an entry exists; its presence is the setting, nothing else stores it.
[[nodiscard]] bool IsAutostartEnabled();

// Writes the entry so that the desktop starts `program` (with `--config configPath` when one is
// given) at login, or removes it. False when the entry could not be written or removed; a name
// holding a control character other than a line break, tab or carriage return (which the
// entry escapes) is refused, and `pError`, when given, says so.
[[nodiscard]] bool SetAutostart(bool enable, const QString& program,
                                const QString& configPath = QString(), QString* pError = nullptr);

// One argument quoted for a desktop entry's Exec key.
[[nodiscard]] QString QuoteExecArgument(const QString& argument);
