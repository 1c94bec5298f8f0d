// What the downconverter port dialog does, without widgets: per configured downconverter the
// serial port and baud rate of RxOptions, changed live (each change closes the link and opens
// it again), a ping, a reset, the LED blink, and on Cancel everything as it was when the
// dialog opened.
#pragma once

#include "app/core/qm48setupfiles.h"
#include "app/core/rxoptions.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class progqm48class;

inline constexpr int32_t Qm48cBaud57600 = 57600;
inline constexpr int32_t Qm48cBaud2p5M = 2500000;

// The downconverter links as the dialog uses them (the card access object in the program).
class Qm48cLinkControl {
public:
    virtual ~Qm48cLinkControl() = default;
    virtual void KillComQm48C(int32_t k) = 0;
    virtual bool InitComQm48C(int32_t k) = 0;  // with PortNum[k] and BaudRate[k] of the settings
    virtual bool HasGoodComQm48C(int32_t k) = 0;
    virtual bool FlashQm48cLed(int32_t k) = 0;
    virtual void Click() = 0;
};

class CardClassQm48cLinks : public Qm48cLinkControl {
public:
    CardClassQm48cLinks(progqm48class* cardClass, const rxv2options& options)
        : cardClass_(cardClass), options_(options)
    {
    }
    void KillComQm48C(int32_t k) override;
    bool InitComQm48C(int32_t k) override;
    bool HasGoodComQm48C(int32_t k) override;
    bool FlashQm48cLed(int32_t k) override;
    void Click() override;

private:
    progqm48class* cardClass_;
    const rxv2options& options_;
};

enum class Qm48cLamp { Lime, Red };

// What the page shows after a refresh.
struct Qm48cPortPage {
    bool TabsRebuilt = false;
    std::vector<std::string> TabTexts;  // valid when TabsRebuilt
    int32_t SelectedTab = -1;           // -1: no downconverter configured
    int32_t PortIndex = -1;             // list index; -1 when the setting is outside the list
    bool Baud57600 = false;
    bool Baud2p5 = false;
    std::string StatusText = "Invalid";
    Qm48cLamp Lamp = Qm48cLamp::Red;
    bool FlashLedVisible = false;
};

class Qm48cPortDialogModel {
public:
    Qm48cPortDialogModel(rxv2options& options, Qm48cLinkControl& links) : options_(options), links_(links) {}

    // Step 1 and 2 of a run: saved settings, tab 0, the port list texts.
    void Begin();
    static std::vector<std::string> PortListTexts();
    // Fills the page of the selected tab; tabCount is the tab strip's current count. False
    // (page untouched) while Updating.
    bool RefreshQm48cPortPage(int32_t tabCount, Qm48cPortPage& page);

    void TabControl1Change(int32_t tab);
    void ComboPortSelectChange(int32_t listIndex);
    void RadioBaud57600Click();
    void RadioBaud2p5Click();
    void SpeedButtonPingClick();
    void ButtonResetClick();
    void ButtonFlashLedClick();

    // The end of the run: cancelled restores the saved settings (links re-opened unless the
    // program is ending); accepted closes the links for the caller to open. Result: accepted.
    bool Finish(bool cancelled);

    bool Updating() const { return updating_; }
    void SetUpdating(bool on) { updating_ = on; }
    int32_t SelectedTab() const { return selected_; }

    struct SavedPort {
        int32_t PortNum;
        int32_t BaudRate;
    };

private:
    bool HaveTab() const { return selected_ >= 0 && selected_ < options_.NumQm48cCards && selected_ < MaxQm48C; }

    rxv2options& options_;
    Qm48cLinkControl& links_;
    bool updating_ = false;
    int32_t selected_ = -1;
    std::array<SavedPort, MaxQm48C> savedPorts_{};
    int32_t savedCount_ = 0;
};
