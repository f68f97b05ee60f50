// The program's message boxes: caption "Pelmora", one OK button, the icon the caller names.
#include "app/MessageBox.h"

#include <QList>
#include <QPointer>

namespace {

QList<QPointer<QMessageBox>>& OpenBoxes()
{
    static QList<QPointer<QMessageBox>> boxes;
    return boxes;
}

}  // namespace

void ShowMessageBox(QWidget* pParent, const QByteArray& text, MessageIcon icon)
{
    QMessageBox box(icon == MessageIcon::Stop ? QMessageBox::Critical : QMessageBox::Warning,
                    QStringLiteral("Pelmora"), QString::fromUtf8(text), QMessageBox::Ok, pParent);
    box.setObjectName(QStringLiteral("PelmoraMessageBox"));
    box.setTextFormat(Qt::PlainText);  // a server's reply is shown as it stands, never as markup
    OpenBoxes().append(&box);
    box.exec();
    OpenBoxes().removeAll(&box);
}

void CloseOpenMessageBoxes()
{
    for (const QPointer<QMessageBox>& box : OpenBoxes())
        if (box)
            box->done(QMessageBox::Ok);
}
