// What the settings sheet's pages work on: the mailbox whose settings they show and apply, and
// what they reach beyond it through the envelope that opened the sheet.
#pragma once

#include "core/ColorRef.h"
#include "mailbox/Mailbox.h"
#include "sheet/Choosers.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

struct CSheetContext
{
    CMailbox* m_pMailbox = nullptr;
    // Whose settings these are, for the title; empty while the mailbox is the only one.
    QString m_strName;
    // Writes every setting; tells the user once when the password could not be kept securely.
    std::function<void()> m_save;
    // The envelope shows the applied settings at once.
    std::function<void()> m_redraw;
    // Shows a message box and returns once it is closed.
    std::function<void(const QByteArray& text)> m_showMessage;
    // The choosers; empty: the button does nothing.
    std::function<std::optional<QString>(QWidget* pParent, const CFileChooser&)> m_chooseFile;
    std::function<std::optional<COLORREF>(QWidget* pParent, COLORREF initial)> m_chooseColor;
    // Start at login: whether the autostart entry is there, and writing or removing it (which
    // may fail; `pError`, when given, may then say why). Empty: the box is disabled.
    std::function<bool()> m_isAutostartEnabled;
    std::function<bool(bool enable, QString* pError)> m_setAutostart;
};
