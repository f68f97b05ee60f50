// The program's only menu, "mail": the mailbox's name when there are several, "check",
// "setting...", adding and removing a mailbox, and "exit".
#include "app/PopupMenu.h"

#include "core/Translate.h"

#include <QMenu>

namespace {

// A name as a menu item shows it: '&' marks no shortcut, and a tab starts no shortcut column.
QString AsMenuText(QString text)
{
    text.replace(u'&', QStringLiteral("&&"));
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    return text;
}

} // namespace

std::unique_ptr<QMenu> LoadMailMenu(QWidget* pOwner, const CMailMenuOptions& options)
{
    auto menu = std::make_unique<QMenu>(QStringLiteral("mail"), pOwner);
    menu->setObjectName(QStringLiteral("mail"));
    if (!options.m_strName.isEmpty()) {
        menu->addAction(AsMenuText(options.m_strName))->setEnabled(false);
        menu->addSeparator();
    }
    menu->addAction(QString::fromUtf8(Tr("check")))->setData(ID_MAIL_CHECK);
    menu->addAction(QString::fromUtf8(Tr("setting...")))->setData(ID_MAIL_SETTING);
    menu->addSeparator();
    menu->addAction(QString::fromUtf8(Tr("Add a mailbox...")))->setData(ID_MAIL_ADD);
    if (options.m_bRemovable)
        menu->addAction(QString::fromUtf8(Tr("Remove this mailbox...")))->setData(ID_MAIL_REMOVE);
    menu->addSeparator();
    menu->addAction(QString::fromUtf8(Tr("exit")))->setData(ID_APP_EXIT);
    return menu;
}

int TrackPopupMenu(QMenu& menu, const QPoint& screenPoint)
{
    const QAction* pChosen = menu.exec(screenPoint);
    return pChosen ? pChosen->data().toInt() : 0;
}
