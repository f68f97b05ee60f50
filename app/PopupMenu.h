// The program's only menu, "mail": the mailbox's name when there are several, "check",
// "setting...", adding and removing a mailbox, and "exit".
#pragma once

#include <QPoint>
#include <QString>

#include <memory>

class QMenu;
class QWidget;

constexpr int ID_MAIL_CHECK = 32771;
constexpr int ID_MAIL_SETTING = 32773;
constexpr int ID_MAIL_ADD = 32774;
constexpr int ID_MAIL_REMOVE = 32775;
constexpr int ID_APP_EXIT = 57665;

// What the menu of one envelope holds beyond its fixed items.
struct CMailMenuOptions
{
    // The mailbox's name, as the menu's first line (disabled); empty: no such line.
    QString m_strName;
    // Whether the mailbox may be removed from the menu.
    bool m_bRemovable = false;
};

// The menu's drop-down; each item's data is its command id.
[[nodiscard]] std::unique_ptr<QMenu> LoadMailMenu(QWidget* pOwner,
                                                  const CMailMenuOptions& options = {});

// Shows the menu with its top-left corner at `screenPoint` until the user picks an item or
// dismisses it; the chosen item's command id, or 0.
[[nodiscard]] int TrackPopupMenu(QMenu& menu, const QPoint& screenPoint);
