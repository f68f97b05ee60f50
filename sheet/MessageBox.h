// The program's message boxes: caption "Pelmora", one OK button, the icon the caller names; and
// its two questions, a yes or no and a line of text.
#pragma once

#include <QByteArray>
#include <QMessageBox>

#include <functional>
#include <optional>

class QWidget;

enum class MessageIcon
{
    Exclamation, // every message of a failed check
    Stop,        // a connection that broke during a check
};

// Shows the modal box and returns when the user closed it (or CloseOpenMessageBoxes ran).
void ShowMessageBox(QWidget* pParent, const QByteArray& text, MessageIcon icon);
// Shows the same box modal to its parent's window only and returns at once; `closed` runs when
// the user closed it (or CloseOpenMessageBoxes ran, or the parent went).
void OpenMessageBox(QWidget* pParent, const QByteArray& text, MessageIcon icon,
                    std::function<void()> closed);
// Asks `question` (plain text) with Yes and No; true for yes. CloseOpenMessageBoxes answers no.
[[nodiscard]] bool AskYesNoBox(QWidget* pParent, const QString& question);
// Asks for a line of text under `prompt`; nothing when cancelled or closed.
[[nodiscard]] std::optional<QString> AskTextBox(QWidget* pParent, const QString& prompt);
// Closes every box ShowMessageBox has open, as when the program must end at once.
void CloseOpenMessageBoxes();
