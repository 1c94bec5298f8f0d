// Menus built at run time: items added to a menu with a name, a tag and a click handler, and
// the sub-items of a menu cleared, checked and read by index (from 0; hidden items count).
#pragma once

#include <QAction>
#include <functional>
#include <string>

class QMenu;

// A menu item made by AddMenuItem. Tag is the caller's number for the item (an index, a value).
class TMenuItem : public QAction {
    Q_OBJECT
public:
    explicit TMenuItem(QObject* parent = nullptr);
    int Tag = 0;
};

// The handler gets the clicked item as its sender.
using MenuClickHandler = std::function<void(QObject* sender)>;

// A new item at the end of parent's sub-items, with the caption, tag and handler. The name
// becomes the item's object name when it is a valid identifier not yet taken by another item
// in ownerMenu (parent when ownerMenu is null); otherwise the item stays without a name.
TMenuItem* AddMenuItem(QObject* ownerMenu, QMenu* parent, const std::string& name, MenuClickHandler handler,
                       int tag, const std::string& caption);
// Deletes every sub-item (submenus with their items). The deletion is deferred to the event
// loop, since the handler of one of these items may be the caller; the items leave the menu
// and give up their names at once.
void ClearMenuItems(QMenu* item);
void UncheckMenuItems(QMenu* item);
// Sets the check mark of sub-item index when it exists.
void CheckMenuItem(QMenu* item, int index);
// The caption of sub-item index; empty when it does not exist.
std::string GetMenuItemCaption(QMenu* item, int index);
// The object itself when it is exactly a TMenuItem (not of a class derived from it), else null.
TMenuItem* AsMenuItem(QObject* object);

// Letters, digits and '_', not starting with a digit (ASCII only), as component names must be.
bool IsValidComponentName(const std::string& name);
