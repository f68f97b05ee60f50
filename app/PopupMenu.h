// The program's only menu, "mail": "check", "setting...", a separator and "exit".
#pragma once

#include <QPoint>

#include <memory>

class QMenu;
class QWidget;

constexpr int ID_MAIL_CHECK = 32771;
constexpr int ID_MAIL_SETTING = 32773;
constexpr int ID_APP_EXIT = 57665;

// The menu's drop-down; each item's data is its command id.
[[nodiscard]] std::unique_ptr<QMenu> LoadMailMenu(QWidget* pOwner);

// Shows the menu with its top-left corner at `screenPoint` until the user picks an item or
// dismisses it; the chosen item's command id, or 0.
[[nodiscard]] int TrackPopupMenu(QMenu& menu, const QPoint& screenPoint);
