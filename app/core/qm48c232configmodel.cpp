/*
 * Implements the downconverter port dialog model and its link adapter. CardClassQm48cLinks
 * forwards each call to the card access object; with a null object, calls do nothing and queries
 * return false. Begin snapshots every port, baud rate and the card count. Each handler then closes
 * the selected link, changes the setting in the options and opens the link again.
 * RefreshQm48cPortPage builds the page from the options and the link state, and Finish either
 * restores the snapshot or closes the links.
 */
#include "app/core/qm48c232configmodel.h"

#include "app/core/progqm48class.h"
#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"

#include <algorithm>

// ---- links through the card access object ------------------------------------------------------

void CardClassQm48cLinks::KillComQm48C(int32_t k)
{
    if (cardClass_ != nullptr)
        cardClass_->KillComQm48C(k);
}

bool CardClassQm48cLinks::InitComQm48C(int32_t k)
{
    return cardClass_ != nullptr && cardClass_->InitComQm48C(k, options_);
}

bool CardClassQm48cLinks::HasGoodComQm48C(int32_t k) { return cardClass_ != nullptr && cardClass_->HasGoodComQm48C(k); }

bool CardClassQm48cLinks::FlashQm48cLed(int32_t k) { return cardClass_ != nullptr && cardClass_->FlashQm48cLed(k); }

void CardClassQm48cLinks::Click() { SpeakerClick(); }

// ---- model -------------------------------------------------------------------------------------

void Qm48cPortDialogModel::Begin()
{
    updating_ = false;
    // Selection -1 means no tab, and HaveTab then rejects every handler.
    selected_ = options_.NumQm48cCards > 0 ? 0 : -1;
    for (int32_t k = 0; k < MaxQm48C; ++k)
        savedPorts_[k] = SavedPort{options_.PortNum[k], options_.BaudRate[k]};
    savedCount_ = options_.NumQm48cCards;
}

std::vector<std::string> Qm48cPortDialogModel::PortListTexts()
{
    std::vector<std::string> texts;
    for (int32_t i = 1; i <= Qm48cPortCount; ++i)
        texts.push_back("Port " + FormatFixed(2, 0, i));
    return texts;
}

bool Qm48cPortDialogModel::RefreshQm48cPortPage(int32_t tabCount, Qm48cPortPage& page)
{
    // The flag also makes the port and baud handlers return, so widget events raised while a page
    // is shown change nothing.
    if (updating_)
        return false;
    updating_ = true;
    page = Qm48cPortPage{};
    // A negative count builds no tabs, and one above MaxQm48C builds only MaxQm48C tabs.
    const int32_t count = std::clamp(options_.NumQm48cCards, 0, MaxQm48C);
    // Tabs are rebuilt only when the strip's count differs, and a rebuild moves the selection back
    // to the first tab.
    if (tabCount != count) {
        page.TabsRebuilt = true;
        for (int32_t i = 1; i <= count; ++i)
            page.TabTexts.push_back("Card " + FormatFixed(2, 0, i));
        selected_ = count > 0 ? 0 : -1;
    }
    page.SelectedTab = HaveTab() ? selected_ : -1;
    if (page.SelectedTab >= 0) {
        const int32_t k = page.SelectedTab;
        const int32_t port = options_.PortNum[k];
        // PortNum is a list index: PortNum 0 is the entry built with i = 1.
        page.PortIndex = port >= 0 && port < Qm48cPortCount ? port : -1;
        // A baud rate equal to neither constant leaves both radio buttons unchecked.
        page.Baud57600 = options_.BaudRate[k] == Qm48cBaud57600;
        page.Baud2p5 = options_.BaudRate[k] == Qm48cBaud2p5M;
        // Without a good link, the page keeps its defaults: "Invalid", red lamp, flash button
        // hidden.
        if (links_.HasGoodComQm48C(k)) {
            page.StatusText = "Valid";
            page.Lamp = Qm48cLamp::Lime;
            page.FlashLedVisible = true;
        }
    }
    updating_ = false;
    return true;
}

void Qm48cPortDialogModel::TabControl1Change(int32_t tab)
{
    selected_ = tab;
}

void Qm48cPortDialogModel::ComboPortSelectChange(int32_t listIndex)
{
    if (updating_ || !HaveTab() || listIndex < 0 || listIndex >= Qm48cPortCount)
        return;
    const int32_t k = selected_;
    // The link is closed before the setting changes, so InitComQm48C opens it with the new port.
    links_.KillComQm48C(k);
    options_.PortNum[k] = listIndex;
    links_.InitComQm48C(k);
}

void Qm48cPortDialogModel::RadioBaud57600Click()
{
    if (updating_ || !HaveTab())
        return;
    const int32_t k = selected_;
    links_.KillComQm48C(k);
    options_.BaudRate[k] = Qm48cBaud57600;
    links_.InitComQm48C(k);
}

void Qm48cPortDialogModel::RadioBaud2p5Click()
{
    if (updating_ || !HaveTab())
        return;
    const int32_t k = selected_;
    links_.KillComQm48C(k);
    options_.BaudRate[k] = Qm48cBaud2p5M;
    links_.InitComQm48C(k);
}

void Qm48cPortDialogModel::SpeedButtonPingClick()
{
    if (!HaveTab())
        return;
    links_.Click();
    // Ping opens the link without closing it first, unlike Reset.
    links_.InitComQm48C(selected_);
    links_.Click();
}

void Qm48cPortDialogModel::ButtonResetClick()
{
    if (!HaveTab())
        return;
    links_.Click();
    links_.KillComQm48C(selected_);
    links_.Click();
    links_.InitComQm48C(selected_);
    links_.Click();
}

void Qm48cPortDialogModel::ButtonFlashLedClick()
{
    if (!HaveTab())
        return;
    links_.Click();
    links_.FlashQm48cLed(selected_);
    links_.Click();
}

bool Qm48cPortDialogModel::Finish(bool cancelled)
{
    if (cancelled) {
        // The ending flag is read once, before any link is closed.
        const bool ending = ProgramEnding.load();
        // Every slot is closed, even those beyond the saved count, before the snapshot comes back.
        for (int32_t k = 0; k < MaxQm48C; ++k)
            links_.KillComQm48C(k);
        for (int32_t k = 0; k < MaxQm48C; ++k) {
            options_.PortNum[k] = savedPorts_[k].PortNum;
            options_.BaudRate[k] = savedPorts_[k].BaudRate;
        }
        options_.NumQm48cCards = savedCount_;
        // A shut-down ended the run: the settings go back, the links stay closed.
        if (!ending)
            for (int32_t k = 0; k < std::clamp(options_.NumQm48cCards, 0, MaxQm48C); ++k)
                links_.InitComQm48C(k);
        return false;
    }
    // Accepting closes only the configured links.
    for (int32_t k = 0; k < std::clamp(options_.NumQm48cCards, 0, MaxQm48C); ++k)
        links_.KillComQm48C(k);
    return true;
}
