// The program's message boxes: caption "Pelmora", one OK button, the icon the caller names; and
// its two questions, a yes or no and a line of text.
#include "sheet/MessageBox.h"

#include <QInputDialog>
#include <QList>
#include <QPointer>

#include <utility>

namespace {

QList<QPointer<QMessageBox>>& OpenBoxes()
{
    static QList<QPointer<QMessageBox>> boxes;
    return boxes;
}

} // namespace

void ShowMessageBox(QWidget* pParent, const QByteArray& text, MessageIcon icon)
{
    QMessageBox box(icon == MessageIcon::Stop ? QMessageBox::Critical : QMessageBox::Warning,
                    QStringLiteral("Pelmora"), QString::fromUtf8(text), QMessageBox::Ok, pParent);
    box.setObjectName(QStringLiteral("PelmoraMessageBox"));
    box.setTextFormat(Qt::PlainText); // a server's reply is shown as it stands, never as markup
    OpenBoxes().append(&box);
    box.exec();
    OpenBoxes().removeAll(&box);
}

void OpenMessageBox(QWidget* pParent, const QByteArray& text, MessageIcon icon,
                    std::function<void()> closed)
{
    auto* pBox = new QMessageBox(
        icon == MessageIcon::Stop ? QMessageBox::Critical : QMessageBox::Warning,
        QStringLiteral("Pelmora"), QString::fromUtf8(text), QMessageBox::Ok, pParent);
    pBox->setObjectName(QStringLiteral("PelmoraMessageBox"));
    pBox->setTextFormat(Qt::PlainText);
    pBox->setAttribute(Qt::WA_DeleteOnClose);
    OpenBoxes().removeAll(QPointer<QMessageBox>());
    OpenBoxes().append(pBox);
    QObject::connect(pBox, &QDialog::finished, pBox, [closed = std::move(closed)] {
        if (closed)
            closed();
    });
    pBox->open();
}

bool AskYesNoBox(QWidget* pParent, const QString& question)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Pelmora"), question,
                    QMessageBox::Yes | QMessageBox::No, pParent);
    box.setObjectName(QStringLiteral("PelmoraMessageBox"));
    box.setTextFormat(Qt::PlainText); // it names a mailbox, as its file is named
    box.setDefaultButton(QMessageBox::No);
    OpenBoxes().append(&box);
    const int answer = box.exec();
    OpenBoxes().removeAll(&box);
    return answer == QMessageBox::Yes;
}

std::optional<QString> AskTextBox(QWidget* pParent, const QString& prompt)
{
    QInputDialog box(pParent);
    box.setWindowTitle(QStringLiteral("Pelmora"));
    box.setLabelText(prompt);
    box.setInputMode(QInputDialog::TextInput);
    if (box.exec() != QDialog::Accepted)
        return std::nullopt;
    return box.textValue();
}

void CloseOpenMessageBoxes()
{
    // A box's end may open another: the boxes open now are closed.
    const QList<QPointer<QMessageBox>> boxes = OpenBoxes();
    for (const QPointer<QMessageBox>& box : boxes)
        if (box)
            box->done(QMessageBox::Ok);
}
