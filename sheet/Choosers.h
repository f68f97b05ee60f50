// The desktop's file and colour choosers as the settings pages use them.
#pragma once

#include "core/ColorRef.h"

#include <QString>

#include <optional>

class QWidget;

// An open-file chooser that accepts any name the user types, existing or not.
struct CFileChooser
{
    QString m_strFilter;        // e.g. "wavﾌｧｲﾙ(*.wav)"
    QString m_strDefaultSuffix; // added to a typed name that has none; empty adds nothing
    QString m_strInitialName;   // what the file name box starts with: the filter's pattern
};

// The mail program's chooser: "exeﾌｧｲﾙ(*.exe)" with the suffix "exe" and "*.exe" in the name
// box where programs end in .exe; on other systems programs have no such ending, so all files
// ("*"), and no suffix.
[[nodiscard]] CFileChooser ProgramChooser();

// The chosen file's full path, or nothing when the user cancelled.
[[nodiscard]] std::optional<QString> ChooseFile(QWidget* pParent, const CFileChooser& chooser);

// The desktop's colour chooser starting on `initial`; nothing when the user cancelled. Its 16
// custom colours are shared by every chooser of the run, start white and are not kept
// beyond the run (see KeepQtSharedSettingsAside).
[[nodiscard]] std::optional<COLORREF> ChooseColor(QWidget* pParent, COLORREF initial);

// Qt's dialogs keep what they remember (the colour chooser's custom colours, the file chooser's
// recent folders) in one settings file that every Qt program of the user shares
// (~/.config/QtProject.conf), and write it whenever they like, also while the program ends.
// Called once before any chooser opens, this sends all of that nowhere: Pelmora's choosers start
// from Qt's defaults (white custom colours), remember within the run only, and the shared file
// is never read or written.
void KeepQtSharedSettingsAside();
