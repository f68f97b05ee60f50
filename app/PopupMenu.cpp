// The program's only menu, "mail": "check", "setting...", a separator and "exit".
#include "app/PopupMenu.h"

#include "core/Translate.h"

#include <QMenu>

std::unique_ptr<QMenu> LoadMailMenu(QWidget* pOwner)
{
    auto menu = std::make_unique<QMenu>(QStringLiteral("mail"), pOwner);
    menu->setObjectName(QStringLiteral("mail"));
    menu->addAction(QString::fromUtf8(Tr("check")))->setData(ID_MAIL_CHECK);
    menu->addAction(QString::fromUtf8(Tr("setting...")))->setData(ID_MAIL_SETTING);
    menu->addSeparator();
    menu->addAction(QString::fromUtf8(Tr("exit")))->setData(ID_APP_EXIT);
    return menu;
}

int TrackPopupMenu(QMenu& menu, const QPoint& screenPoint)
{
    const QAction* pChosen = menu.exec(screenPoint);
    return pChosen ? pChosen->data().toInt() : 0;
}
