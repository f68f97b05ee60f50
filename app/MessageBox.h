// The program's message boxes: caption "Pelmora", one OK button, the icon the caller names.
#pragma once

#include <QByteArray>
#include <QMessageBox>

class QWidget;

enum class MessageIcon
{
    Exclamation,  // every message of a failed check
    Stop,         // a connection that broke during a check
};

// Shows the modal box and returns when the user closed it (or CloseOpenMessageBoxes ran).
void ShowMessageBox(QWidget* pParent, const QByteArray& text, MessageIcon icon);
// Closes every box ShowMessageBox has open, as when the program must end at once.
void CloseOpenMessageBoxes();
