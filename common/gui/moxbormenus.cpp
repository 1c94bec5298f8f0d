/*
 * Adds named, tagged items with click handlers to Qt menus, and clears, checks and reads sub-items
 * by their position in the menu's actions() list. A name is set only when IsValidComponentName
 * passes and no object under the owner already carries it. ClearMenuItems drops names at once, so
 * the next set of items can reuse them before the old items are deleted.
 */
#include "common/gui/moxbormenus.h"

#include <QMenu>
#include <typeinfo>

TMenuItem::TMenuItem(QObject* parent) : QAction(parent) {}

namespace {

// Counts '_' as a letter, so a name may start with it.
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool IsNameTaken(QObject* owner, const QString& name)
{
    // The owner itself and its children at any depth are searched.
    if (owner->objectName() == name)
        return true;
    return owner->findChild<QObject*>(name, Qt::FindChildrenRecursively) != nullptr;
}

QAction* SubItem(QMenu* item, int index)
{
    if (item == nullptr || index < 0)
        return nullptr;
    const QList<QAction*> items = item->actions();
    // The index counts every action, hidden ones and separators included; an index past the end
    // gives null.
    return index < items.size() ? items[index] : nullptr;
}

}  // namespace

bool IsValidComponentName(const std::string& name)
{
    if (name.empty() || !IsAsciiLetter(name[0]))
        return false;
    for (char c : name) {
        if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

TMenuItem* AddMenuItem(QObject* ownerMenu, QMenu* parent, const std::string& name, MenuClickHandler handler,
                       int tag, const std::string& caption)
{
    if (parent == nullptr)
        return nullptr;
    QObject* owner = ownerMenu != nullptr ? ownerMenu : parent;
    auto* item = new TMenuItem(parent);
    item->setText(QString::fromStdString(caption));
    item->Tag = tag;
    const QString qname = QString::fromStdString(name);
    // The check runs before the new item gets its name, so it cannot clash with itself; a refused
    // name leaves the item unnamed rather than failing.
    if (IsValidComponentName(name) && !IsNameTaken(owner, qname))
        item->setObjectName(qname);
    if (handler)
        QObject::connect(item, &QAction::triggered, item, [item, handler = std::move(handler)] { handler(item); });
    parent->addAction(item);
    return item;
}

void ClearMenuItems(QMenu* item)
{
    if (item == nullptr)
        return;
    // A copy is taken because removeAction changes the menu's list during the loop.
    const QList<QAction*> items = item->actions();
    for (QAction* sub : items) {
        item->removeAction(sub);
        QObject* doomed = sub;
        // When sub is the item that opens a submenu, the submenu is emptied first and then deleted
        // in the item's place.
        if (QMenu* submenu = sub->menu<QMenu*>(); submenu != nullptr && submenu->menuAction() == sub) {
            ClearMenuItems(submenu);
            doomed = submenu;   // its own item goes with it
        }
        doomed->setObjectName(QString());
        // Names are cleared now because deleteLater keeps the objects alive, and findable by
        // IsNameTaken, until the event loop runs.
        sub->setObjectName(QString());
        doomed->deleteLater();
    }
}

void UncheckMenuItems(QMenu* item)
{
    if (item == nullptr)
        return;
    for (QAction* sub : item->actions())
        sub->setChecked(false);
}

void CheckMenuItem(QMenu* item, int index)
{
    if (QAction* sub = SubItem(item, index)) {
        // setChecked has no effect on an action that is not checkable, so checkability is set
        // first.
        sub->setCheckable(true);
        sub->setChecked(true);
    }
}

std::string GetMenuItemCaption(QMenu* item, int index)
{
    QAction* sub = SubItem(item, index);
    return sub != nullptr ? sub->text().toStdString() : std::string();
}

TMenuItem* AsMenuItem(QObject* object)
{
    // typeid compares exact dynamic types, so a subclass of TMenuItem is refused.
    if (object == nullptr || typeid(*object) != typeid(TMenuItem))
        return nullptr;
    return static_cast<TMenuItem*>(object);
}
