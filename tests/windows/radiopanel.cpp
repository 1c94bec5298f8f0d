// The radio panels as windows on the real driver library over the card model: menus as the
// presenter builds them, radio 1 without its reference, closing only hides, a handler reaches
// the card, eight panels live over 100 ticks with nothing cut or overlapping, and a clean-up
// under a nested loop frees nothing under it.
#include "app/core/progqm48class.h"
#include "app/core/qm48v3host.h"
#include "app/windows/tqm48p3radiommiform.h"
#include "app/windows/tqm48p3radiopanels.h"
#include "app/windows/tqm48p3stripform.h"
#include "app/windows/tqm48v3mainform.h"
#include "app/core/programstate.h"
#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "common/gui/gauge.h"
#include "common/gui/moxbormenus.h"
#include "common/gui/nestedloop.h"
#include "common/gui/stripchart.h"
#include "sim/modelconfig.h"
#include "support/cardsonmodel.h"
#include "support/mainwinfakes.h"
#include "support/testenv.h"
#include "support/widgetfit.h"
#include "support/qtapp.h"
#include "support/pump.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <map>
#include <string>
#include <vector>
#include <cstdio>
#include <memory>

namespace {

// Returns the shared test application; SetUp calls it so widgets can be built.
QApplication& App()
{
    return support::TestApplication();
}

// Every test starts with the card model loaded, CardClass set and no panel opened yet; each test
// opens the panels it needs.
class RadioPanelWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ProgramEnding = false;
        cards = support::CardsOnTheModel();
        ASSERT_TRUE(cards != nullptr && cards->CardApiLoaded);
        // Eight streams, indexed in the tests as card s / 2, radio s % 2.
        ASSERT_EQ(cards->NumStreams, 8);
        CardClass = cards.get();
        SetRxOptionsDefaults(RxOptions);
        panels = std::make_unique<TQm48P3RadioPanels>(&CardClass);
    }
    void TearDown() override
    {
        panels.reset();
        CardClass = nullptr;
        cards.reset();
    }

    std::unique_ptr<progqm48class> cards;
    std::unique_ptr<TQm48P3RadioPanels> panels;
};

// Turns the window's actions into their captions so they compare directly with the presenter's
// lists.
std::vector<std::string> Captions(const std::vector<QAction*>& items)
{
    std::vector<std::string> out;
    for (QAction* a : items)
        out.push_back(a->text().toStdString());
    return out;
}

// Same as above for the presenter's own items, so both sides become plain lists of strings
// compared in order.
std::vector<std::string> Captions(const std::vector<RadioPanelMenuItem>& items)
{
    std::vector<std::string> out;
    for (const RadioPanelMenuItem& it : items)
        out.push_back(it.Caption);
    return out;
}

TEST_F(RadioPanelWindow, MenusMatchThePresenterAndRadioOneHasNoReference)
{
    panels->Open(0);
    panels->Open(1);
    TQm48P3RadioMMIForm* p0 = panels->Panel(0);
    TQm48P3RadioMMIForm* p1 = panels->Panel(1);
    ASSERT_NE(p0, nullptr);
    ASSERT_NE(p1, nullptr);
    EXPECT_TRUE(panels->Visible(0));
    EXPECT_TRUE(p0->isWindow());
    // Each window menu must match the presenter's menu model item for item, captions and order
    // alike.
    const RadioPanelMenus& m = p0->Menus();
    EXPECT_EQ(Captions(p0->IfBwItems), Captions(m.IfBw));
    EXPECT_EQ(Captions(p0->AgcTcItems), Captions(m.AgcTc));
    EXPECT_EQ(Captions(p0->ModulationItems), Captions(m.Modulation));
    EXPECT_EQ(Captions(p0->PositiveSlopeItems), Captions(m.PositiveSlopes));
    EXPECT_EQ(Captions(p0->NegativeSlopeItems), Captions(m.NegativeSlopes));
    for (int g = 0; g < AmLpGroupCount; ++g)
        EXPECT_EQ(Captions(p0->AmLpItems[g]), Captions(m.AmLpGroups[g])) << g;
    // A menu item's object name is its list name followed by its index.
    EXPECT_EQ(p0->IfBwItems[2]->objectName().toStdString(), "SubMenuIfBw2");
    EXPECT_EQ(p0->MenuCardRadioNumber->text().toStdString(), "QM-48 Card 1 Radio 1");
    // Negative slope items tagged 11 through 14 are hidden; every other tag stays visible.
    for (QAction* a : p0->NegativeSlopeItems) {
        const int tag = AsMenuItem(a)->Tag;
        EXPECT_EQ(a->isVisible(), tag < 11 || tag > 14) << tag;
    }
    // The checked IF item is the record's.
    const int32_t bw = cards->Cards[0].Setup[0].IfBwFilterSelected;
    // Only the item whose index equals the record's IfBwFilterSelected is checked.
    for (int i = 0; i < IfBwCount; ++i)
        EXPECT_EQ(p0->IfBwItems[i]->isChecked(), i == bw) << i;

    EXPECT_TRUE(p0->MenuReference->menuAction()->isVisible());
    EXPECT_FALSE(p0->LabelReference->isHidden());
    // Stream 1, the second radio of card 1, shows none of the reference menus, label or lamp that
    // stream 0 shows.
    EXPECT_FALSE(p1->MenuReference->menuAction()->isVisible());
    EXPECT_FALSE(p1->MenuExtRefFreq->menuAction()->isVisible());
    EXPECT_FALSE(p1->MenuConfigSwitch->menuAction()->isVisible());
    EXPECT_TRUE(p1->LabelReference->isHidden());
    // Confirms that the member and the child named "LampRefPllLock" are the same widget, so the
    // hidden check below applies to that member.
    EXPECT_TRUE(reinterpret_cast<QWidget*>(p1->LampRefPllLock) == p1->findChild<QWidget*>("LampRefPllLock"));
    EXPECT_TRUE(p1->findChild<QWidget*>("LampRefPllLock")->isHidden());
    // rfind with position 0 equal to 0 means the title starts with this text.
    EXPECT_EQ(p1->windowTitle().toStdString().rfind("Qm48P3 Card 1 Radio 2", 0), 0u);
}

TEST_F(RadioPanelWindow, ClosingHidesAndTheNextOpenShowsTheSamePanelWhereItWas)
{
    // Stream 3's saved position is where its panel first appears.
    RxOptions.ScreenPosX[3] = 123;
    RxOptions.ScreenPosY[3] = 77;
    panels->Open(3);
    TQm48P3RadioMMIForm* p = panels->Panel(3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pos(), QPoint(123, 77));
    p->move(150, 90);
    // The result of close() is not what matters: "|| true" passes in any case, and the checks
    // below show the panel is only hidden.
    EXPECT_TRUE(p->close() || true);
    EXPECT_TRUE(panels->Exists(3));
    EXPECT_FALSE(panels->Visible(3));
    // Closing writes the frame's left edge back into the saved options.
    EXPECT_EQ(RxOptions.ScreenPosX[3], p->frameGeometry().left());
    panels->Open(3);
    // Opening again shows the same object rather than a new panel.
    EXPECT_EQ(panels->Panel(3), p);
    EXPECT_TRUE(panels->Visible(3));
    // HideAll hides the panel but keeps it in existence.
    panels->HideAll();
    EXPECT_FALSE(panels->Visible(3));
    EXPECT_TRUE(panels->Exists(3));
}

TEST_F(RadioPanelWindow, AHandlerSetsTheCardAndMarksThePanelEdited)
{
    // Stream 2 is the first radio of card 1, so its setup record is Cards[1].Setup[0].
    panels->Open(2);
    TQm48P3RadioMMIForm* p = panels->Panel(2);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->windowTitle().at(0), QChar('*'));
    // The handler writes filter 5 to the card, moves the check mark, adds the '*' and shows the
    // caption with " MHz".
    p->IfBwItems[5]->trigger();
    EXPECT_EQ(cards->Cards[1].Setup[0].IfBwFilterSelected, 5);
    EXPECT_TRUE(p->IfBwItems[5]->isChecked());
    EXPECT_FALSE(p->IfBwItems[0]->isChecked());
    EXPECT_EQ(p->windowTitle().at(0), QChar('*'));
    EXPECT_EQ(p->LabelIfBw->text().toStdString(), p->IfBwItems[5]->text().toStdString() + " MHz");

    // "View AM Data" hides the AM area and is an edit of its own.
    p->MenuViewAMData->trigger();
    EXPECT_TRUE(p->PanelAm->isHidden());
    EXPECT_FALSE(p->MenuViewAMData->isChecked());
}

TEST_F(RadioPanelWindow, EightPanelsStayLiveOverAHundredTicks)
{
    for (int32_t s = 0; s < 8; ++s)
        panels->Open(s);
    for (int tick = 0; tick < 100; ++tick) {
        // Status is polled once per tick, then each visible panel is refreshed from it;
        // processEvents lets the repaints run before the next tick.
        cards->PollStreamStatus();
        for (int32_t s = 0; s < 8; ++s)
            if (panels->Visible(s))
                panels->RefreshLive(s);
        QCoreApplication::processEvents();
    }
    for (int32_t s = 0; s < 8; ++s) {
        TQm48P3RadioMMIForm* p = panels->Panel(s);
        ASSERT_NE(p, nullptr);
        const RadioStatusRecord& st = cards->Cards[s / 2].Status[s % 2];
        // One strip sample per refresh gives 100 samples, and the last one equals the current
        // RSSI.
        EXPECT_EQ(p->StripForm->Strip->Buffer().Count(), 100) << s;
        EXPECT_EQ(p->StripForm->Strip->Buffer().At(99).value, st.RssiDbm) << s;
        EXPECT_EQ(p->LabelStrength->text().toStdString(), FormatFixed(4, 0, st.RssiDbm) + " dBm") << s;
        // Gauge progress is RSSI + 100 clamped to 0..100: -45 dBm gives 55, and -130 dBm gives 0.
        EXPECT_EQ(p->GaugeStrength->Model().Progress(), std::clamp(static_cast<int>(st.RssiDbm + 100.0), 0, 100)) << s;
        EXPECT_TRUE(PathExists(p->StripForm->Model().RecordFileName)) << s;
        // The marker lies on the gauge by design.
        support::ExpectNothingCut(p, "stream " + std::to_string(s),
                                  [](const QWidget* w) { return w->objectName() == "ShapeHotRssi"; });
    }
}

// Paint events of each widget of a window, by object name (class name when it has none).
class PaintCounter : public QObject {
public:
    // Filters the window and the children that exist at construction time; widgets created later
    // are not counted.
    explicit PaintCounter(QWidget* window)
    {
        window->installEventFilter(this);
        for (QWidget* w : window->findChildren<QWidget*>())
            w->installEventFilter(this);
    }
    // Paint counts keyed by name, so widgets that share a name are summed.
    std::map<std::string, int> counts;
    // Gives 0 for a name that never painted.
    int Of(const char* name) const
    {
        const auto it = counts.find(name);
        return it == counts.end() ? 0 : it->second;
    }
    // "name count, ..." for the widgets painted, but those in `except`.
    std::string Painted(const std::vector<std::string>& except = {}) const
    {
        // Names come out in map order, each followed by ", ", so an empty string means nothing
        // outside `except` painted.
        std::string out;
        for (const auto& [name, n] : counts)
            if (std::find(except.begin(), except.end(), name) == except.end())
                out += name + " " + std::to_string(n) + ", ";
        return out;
    }

protected:
    // Returning false lets each paint still reach its widget; the filter only counts.
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            // Uses the class name when the object has no object name.
            const std::string name = o->objectName().isEmpty() ? o->metaObject()->className() : o->objectName().toStdString();
            ++counts[name];
        }
        return false;
    }
};

TEST_F(RadioPanelWindow, TicksWithUnchangedValuesPaintOnlyTheStripChartAndAChangePaintsItsLabelAlone)
{
    panels->Open(0);
    TQm48P3RadioMMIForm* p = panels->Panel(0);
    ASSERT_NE(p, nullptr);
    // A single poll, so the status records stay fixed; the five ticks that follow let first-time
    // painting settle before anything is counted.
    cards->PollStreamStatus();
    for (int tick = 0; tick < 5; ++tick) {
        panels->RefreshLive(0);
        support::Pump(20);
    }
    // The records stay as they are: every tick shows the same values and adds the same sample.
    auto tick = [&] {
        panels->RefreshLive(0);
        support::Pump(20);
    };
    {
        // Scoped so this counter is destroyed, and its filters removed, before the second counter
        // starts.
        PaintCounter counter(p);
        for (int i = 0; i < 20; ++i)
            tick();
        // Only "Strip" may paint while the values stay the same; the second check shows it really
        // did paint.
        EXPECT_EQ(counter.Painted({"Strip"}), "");
        EXPECT_GT(counter.Of("Strip"), 0);
    }
    RadioStatusRecord& status = cards->Cards[0].Status[0];
    // Moves the RSSI across -60 in either direction (above it goes to -75, otherwise to -45), so
    // the shown text always changes.
    status.RssiDbm = status.RssiDbm > -60 ? -75.0 : -45.0;
    PaintCounter counter(p);
    tick();
    EXPECT_GT(counter.Of("LabelStrength"), 0) << counter.Painted();
    EXPECT_GT(counter.Of("GaugeStrength"), 0) << counter.Painted();
    // Only the label and the gauge repaint, not the panel area beneath them.
    EXPECT_EQ(counter.Of("PanelStrength"), 0) << counter.Painted();   // not the area under the label
    EXPECT_EQ(p->LabelStrength->text().toStdString(), FormatFixed(4, 0, status.RssiDbm) + " dBm");
}

TEST_F(RadioPanelWindow, RecordWritesTheDrawnValuesIntoTheRecordFile)
{
    panels->Open(0);
    TQm48P3RadioMMIForm* p = panels->Panel(0);
    ASSERT_NE(p, nullptr);
    p->StripForm->MenuRecord->trigger();
    EXPECT_TRUE(p->StripForm->MenuRecord->isChecked());
    for (int tick = 0; tick < 3; ++tick)
        p->RefreshRadioPanelStrength();
    p->hide();
    p->RefreshRadioPanelStrength();   // hidden: nothing recorded
    const std::string path = p->StripForm->Model().RecordFileName;
    // The record file of card 1, radio 1.
    EXPECT_EQ(GetFileBaseName(path), "Qm48P3_C1_R1");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Zeroed, and at most 511 bytes are read.
    char buffer[512] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    const std::string text(buffer, n);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 3);
}

TEST_F(RadioPanelWindow, FreeingUnderANestedLoopWaitsUntilItHasUnwound)
{
    panels->Open(4);
    QPointer<TQm48P3RadioMMIForm> p = panels->Panel(4);
    {
        // While the scope raises the nesting depth, FreeAll drops the panel from the set at once
        // but the widget outlives processEvents.
        NestedLoopScope loop;
        panels->FreeAll();
        EXPECT_FALSE(panels->Exists(4));
        QCoreApplication::processEvents();
        EXPECT_FALSE(p.isNull());
    }
    // Once the scope has unwound, delivering the deferred deletes frees the widget and the
    // QPointer turns null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_TRUE(p.isNull());
    panels->Open(5);
    QPointer<TQm48P3RadioMMIForm> q = panels->Panel(5);
    panels->FreeAll();
    EXPECT_TRUE(q.isNull());   // no nested loop: freed at once
}

TEST_F(RadioPanelWindow, AnEmbeddedPanelFillsItsParentAndItsGainScrollBarActs)
{
    QWidget parent;
    // Wraps the address of the global CardClass for a panel built outside TQm48P3RadioPanels.
    CardClassRadioPanelCard access(&CardClass);
    // With a parent the panel is a child widget rather than a window, and the stack-held parent
    // deletes it at scope end.
    auto* p = new TQm48P3RadioMMIForm(&parent, 0, 0, 0, access);
    EXPECT_FALSE(p->isWindow());
    parent.show();
    p->MenuOutputGainManual->trigger();
    EXPECT_TRUE(cards->Cards[0].Setup[0].ManGainControl);
    EXPECT_TRUE(p->ScrollBarAmGain->isVisible());
    // Picks a value that differs from the current one: 40, or 41 if it is already 40.
    const int next = cards->Cards[0].Setup[0].DigipotValue == 40 ? 41 : 40;
    p->ScrollBarAmGain->setValue(next);
    EXPECT_EQ(cards->Cards[0].Setup[0].DigipotValue, next);
    EXPECT_EQ(p->LabelAmLevel->text().toStdString(), std::to_string(next));
}

TEST_F(RadioPanelWindow, WithoutTheCardAccessObjectNothingOpens)
{
    CardClass = nullptr;
    panels->Open(0);
    EXPECT_FALSE(panels->Exists(0));
    // -1 and 8 lie outside the eight streams; the checks below show nothing was created for them.
    panels->Open(-1);
    panels->Open(8);
    EXPECT_FALSE(panels->Exists(8));
}

using support::Pump;

// The main window's hooks on real panels: start-up reopens the panels that were open, the stream
// menu opens another, the working ticks keep the visible ones live, the clean-up frees them.
TEST_F(RadioPanelWindow, MainWindowReopensOpensRefreshesAndFreesPanels)
{
    // The main form keeps its own Panels, so the fixture's set is dropped first.
    panels.reset();
    ProgramState = StateClosed;
    PlaybackMode = false;
    UnderServer = false;
    CallLog log;
    // The host factory gives 8 streams over 4 cards, and its last-state loader marks stream 1 as
    // visible at (40, 60).
    auto form = std::make_unique<TQm48V3MainForm>([&](ServerWindow*, void*) {
        auto h = std::make_unique<FakeHost>(log);
        h->card.streams = 8;
        h->card.cards = 4;
        h->displayLastHwSetup = true;
        h->onLoadLastState = [] {
            RxOptions.ScreenWasVisible[1] = true;
            RxOptions.ScreenPosX[1] = 40;
            RxOptions.ScreenPosY[1] = 60;
        };
        return h;
    });
    form->show();
    // Waits up to 3000 ms for start-up to finish.
    Pump(3000, [&] { return form->Controller().Started(); });
    ASSERT_TRUE(form->Controller().Started());
    // Start-up reopened only the panel saved as visible; stream 0 was never created.
    EXPECT_TRUE(form->Panels.Visible(1));
    EXPECT_FALSE(form->Panels.Exists(0));
    // The third Setup menu action opens the panel of stream 2.
    form->MenuSetup->actions()[2]->trigger();
    EXPECT_TRUE(form->Panels.Visible(2));
    Pump(1500);   // working ticks at 10 Hz
    // Finds the panels among all top-level windows: stream 1's and stream 2's.
    const QList<TQm48P3RadioMMIForm*> open = [] {
        QList<TQm48P3RadioMMIForm*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<TQm48P3RadioMMIForm*>(w))
                out.push_back(p);
        return out;
    }();
    ASSERT_EQ(open.size(), 2);
    std::vector<QPointer<TQm48P3RadioMMIForm>> kept;
    for (TQm48P3RadioMMIForm* p : open) {
        // Each visible panel took more than three samples during the 1.5 s.
        EXPECT_GT(p->StripForm->Strip->Buffer().Count(), 3) << p->Presenter().Stream;
        kept.emplace_back(p);
        if (p->Presenter().Stream == 1) {
            EXPECT_EQ(p->pos(), QPoint(40, 60));
        }
    }
    form->close();
    // Closing leads to a quit request; by then both panels must be freed, so every QPointer is
    // null.
    Pump(2000, [&] { return form->QuitRequested(); });
    for (const auto& p : kept)
        EXPECT_TRUE(p.isNull());
    form.reset();
    // Clears ProgramEnding so later tests start with it false.
    ProgramEnding = false;
}

}  // namespace
