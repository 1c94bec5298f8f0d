// Menus built at run time: names, tags and handlers of added items, check marks and captions
// by index, clearing, and the exact-class test of AsMenuItem.
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/gui/moxbormenus.h"

namespace {

QApplication& App()
{
    static int argc = 1;
    static char name[] = "test_gui_menus";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class DerivedMenuItem : public TMenuItem {};

class GuiMenus : public testing::Test {
protected:
    QApplication& app = App();   // before any widget member
    QMenu popup;                  // the owner menu
};

TEST_F(GuiMenus, AddedItemsKeepCaptionTagNameAndOrder)
{
    QMenu* bandwidth = popup.addMenu("IF BW");
    std::vector<int> clickedTags;
    auto handler = [&](QObject* sender) {
        TMenuItem* item = AsMenuItem(sender);
        ASSERT_NE(item, nullptr);
        clickedTags.push_back(item->Tag);
    };
    for (int i = 0; i < 3; ++i)
        AddMenuItem(&popup, bandwidth, "SubMenuIfBw" + std::to_string(i), handler, i, "BW " + std::to_string(i));

    ASSERT_EQ(bandwidth->actions().size(), 3);
    EXPECT_EQ(GetMenuItemCaption(bandwidth, 0), "BW 0");
    EXPECT_EQ(GetMenuItemCaption(bandwidth, 2), "BW 2");
    EXPECT_EQ(bandwidth->actions()[1]->objectName(), "SubMenuIfBw1");
    bandwidth->actions()[2]->trigger();
    bandwidth->actions()[0]->trigger();
    EXPECT_EQ(clickedTags, (std::vector<int>{2, 0}));
}

TEST_F(GuiMenus, RefusedNamesLeaveTheItemWithoutAName)
{
    QMenu* positive = popup.addMenu("Positive Slopes");
    QMenu* negative = popup.addMenu("Negative Slopes");
    struct Case {
        const char* name;
        bool kept;
    } cases[] = {{"Bad Name", false}, {"9Lives", false}, {"", false}, {"Ok_Name2", true}, {"_x", true},
                 {"Ok_Name2", false}};   // taken by the item just before
    for (const Case& c : cases) {
        TMenuItem* item = AddMenuItem(&popup, positive, c.name, nullptr, 0, c.name);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->objectName().toStdString(), c.kept ? c.name : "") << c.name;
    }
    // The owner decides: a name taken in another submenu of the same owner is taken.
    EXPECT_EQ(AddMenuItem(&popup, negative, "_x", nullptr, 0, "x")->objectName(), "");
    EXPECT_EQ(positive->actions().size(), 6);   // refused names still add the item
}

TEST_F(GuiMenus, CheckUncheckAndCaptionsByIndex)
{
    QMenu* agc = popup.addMenu("AGC");
    for (int i = 0; i < 4; ++i)
        AddMenuItem(&popup, agc, "", nullptr, i, std::to_string(i * 10));
    CheckMenuItem(agc, 2);
    EXPECT_TRUE(agc->actions()[2]->isChecked());
    CheckMenuItem(agc, 4);    // beyond the last: nothing
    CheckMenuItem(agc, -1);
    EXPECT_EQ(GetMenuItemCaption(agc, 4), "");
    EXPECT_EQ(GetMenuItemCaption(agc, -1), "");
    agc->actions()[3]->setVisible(false);   // hidden items still count
    EXPECT_EQ(GetMenuItemCaption(agc, 3), "30");
    CheckMenuItem(agc, 0);
    UncheckMenuItems(agc);
    for (QAction* a : agc->actions())
        EXPECT_FALSE(a->isChecked());
}

TEST_F(GuiMenus, ClearDeletesEverySubItemAndFreesTheNames)
{
    QMenu* slopes = popup.addMenu("AGC Slope");
    QMenu* inner = slopes->addMenu("Negative Slopes");
    QPointer<QAction> direct = AddMenuItem(&popup, slopes, "SubMenuAgcSlope0", nullptr, 0, "a");
    QPointer<QAction> nested = AddMenuItem(&popup, inner, "SubMenuAgcSlope6", nullptr, 6, "b");
    QPointer<QMenu> innerGuard = inner;

    ClearMenuItems(slopes);
    EXPECT_TRUE(slopes->actions().isEmpty());
    // The names are free again at once, so a rebuild right after the clear keeps them.
    EXPECT_EQ(AddMenuItem(&popup, slopes, "SubMenuAgcSlope0", nullptr, 0, "a")->objectName(), "SubMenuAgcSlope0");
    EXPECT_EQ(AddMenuItem(&popup, slopes, "SubMenuAgcSlope6", nullptr, 0, "b")->objectName(), "SubMenuAgcSlope6");

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(direct.isNull());
    EXPECT_TRUE(nested.isNull());
    EXPECT_TRUE(innerGuard.isNull());
    EXPECT_EQ(slopes->actions().size(), 2);
}

TEST_F(GuiMenus, AsMenuItemWantsExactlyTheMenuItemClass)
{
    TMenuItem item;
    DerivedMenuItem derived;
    QAction plain;
    EXPECT_EQ(AsMenuItem(&item), &item);
    EXPECT_EQ(AsMenuItem(&derived), nullptr);
    EXPECT_EQ(AsMenuItem(&plain), nullptr);
    EXPECT_EQ(AsMenuItem(&popup), nullptr);
    EXPECT_EQ(AsMenuItem(nullptr), nullptr);
}

}  // namespace
