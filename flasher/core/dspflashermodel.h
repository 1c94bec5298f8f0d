// The flasher window's logic without widgets: what every control shows, which cards can be
// ticked, the flash run over the cards ticked when it starts, the LED blinking, the caption
// blink, the refusals, and the shut-down. The form applies View() and forwards its events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flasher/core/progqm48class.h"
#include "flasher/core/flashersettings.h"
#include "receiver/programlocks.h"

namespace flasher {

inline constexpr const char* ProgramName = "Qm48V3DspFlash";
inline constexpr const char* ProgramVersion = "1.30";
inline constexpr const char* ProgramComment = "QM48v3 DSP Flash Application";
inline constexpr const char* InstanceMutexName = FlasherInstanceLock;
inline constexpr const char* MsgAlreadyRunning = "ALREADY HAVE THE PROGRAM RUNNING.  KILL IT FIRST!";
inline constexpr const char* MsgAlreadyRunningTitle = "RUN FAIL";
inline constexpr const char* MsgReceiverRunning =
    "CANNOT START WHILE THE RECEIVER PROGRAM Qm48V3 RUNS: LOADING THE CARD LIBRARY WOULD RESET ITS CARDS.  "
    "CLOSE IT FIRST!";
// What a copy whose locks are apart from this one's (a test's setting) may do.
inline constexpr const char* LocksApartUnguarded =
    "a flasher or Qm48V3 started without the same setting is neither refused nor kept off the cards";
inline constexpr const char* NoFileText = "Click to select DSP Flash file";
inline constexpr const char* FlashingDesignText = "Flashing Card....Stand by (about 60 secs).....";
inline constexpr const char* RestartLogText = "=====>>>>>>  Received Message to Restart Windows  <<<<<<=====";
inline constexpr const char* MsgRestartNotAllowed =
    "THE MACHINE IS NOT RESTARTED: the root folder holds no AllowPowerOff.txt.\n\nThe program ends now; "
    "restart the machine yourself for the new DSP image to take effect.";
inline constexpr const char* ImageExtension = "bin";
inline constexpr int32_t FlasherRows = 4;        // rows, boxes and LED items for cards 1..4
inline constexpr int32_t ProgressMax = 62;       // fills in about 62 s, a little more than a card's flash
inline constexpr uint32_t LimeColour = 0x0000FF00;   // colour references, 0x00BBGGRR
inline constexpr uint32_t RedColour = 0x000000FF;

struct FlasherRowView {
    bool Visible = false;
    std::string Label;
    bool Enabled = false;
    bool Checked = false;
};

struct FlasherView {
    std::string Caption;
    std::string CardCountText;
    FlasherRowView Rows[FlasherRows];
    std::string FileText;
    bool FlashPanelVisible = false;
    uint32_t FlashPanelColour = RedColour;
    bool ButtonDown = false;
    bool ButtonEnabled = true;
    bool LabelFlashingVisible = false;
    std::string FlashingText = FlashingDesignText;
    bool ProgressVisible = false;
    int32_t ProgressPosition = 0;
    // What the operator must know of a run in progress: that the program ends after the card
    // being flashed and which ticked cards it leaves, or that a restart was refused; empty: none.
    std::string RunNote;
    bool NeedsRebootVisible = false;
    bool LedItemVisible[FlasherRows] = {};
};

// What the run needs of the window while it goes through the cards.
class FlasherRunHost {
public:
    virtual ~FlasherRunHost() = default;
    virtual void ShowState() = 0;   // apply View() and process pending events
    virtual void SetBusyCursor(bool on) = 0;
    virtual void ShowFlashFailed(const std::string& text) = 0;   // plain box
    // The program is ending and nobody may be at the screen (a close, a session's end): text
    // (the cards left unflashed, a card that failed meanwhile) goes where its end is watched,
    // never into a box that would keep it up.
    virtual void TellEnding(const std::string& text) = 0;
    virtual void Chime() = 0;
};

class DspFlasherModel {
public:
    // The card object is created later (CreateCards), after the log has started.
    DspFlasherModel() = default;
    ~DspFlasherModel();

    // Creates the card access object (the library load, the scan); test places optional.
    void CreateCards(const FlasherCardPlaces& places = {});
    progqm48class* Cards() const { return cards_.get(); }
    int32_t CardCount() const;
    int32_t RowCount() const;   // cards with a row: at most 4

    FlasherView View() const;
    std::string CaptionText() const;

    // The second start-up stage: every radio's setup to the card, then the timer works.
    void StartAfterShow();
    // Every 100 ms: the caption blink (every 5th call) and one LED step of every card.
    void TimerTick();

    // A box clicked: a card without the DSP-flash capability stays unticked.
    void SetTicked(int32_t row, bool on);
    bool Ticked(int32_t row) const;

    // The file choice; refused while a run is on.
    bool FileChoiceAllowed() const { return !buttonDown_; }
    std::string FileStartFolder() const;
    void FileChosen(const std::string& path);

    // Why the file at path cannot be an image (missing, unreadable, not a regular file, shorter
    // than 2 bytes, larger than the card takes); empty when it can.
    static std::string ImageFileProblem(const std::string& path);

    // The flash run over the cards ticked now (later ticks do not change it). False without a
    // run: no card ticked or no file (the panel is hidden then), a run already on, or a file
    // that is no image, which is said through `refusal` before any card is touched.
    bool RunFlash(FlasherRunHost& host, std::string& refusal);
    bool Running() const { return running_; }
    // The cards of the run in progress or of the last one, which of them failed, and which
    // were never started because the program is ending.
    const std::vector<int32_t>& RunCards() const { return runCards_; }
    const std::vector<int32_t>& FailedCards() const { return failedCards_; }
    const std::vector<int32_t>& LeftCards() const { return leftCards_; }

    // The program is ending (a signal, the window's close): a run in progress finishes the card
    // it is flashing (a flash is never cut) and starts no further card, and no run starts after
    // this; RunNote says so. True when a run was on.
    bool EndAfterCurrentCard();

    // One progress step (the GUI timer calls it every second while the bar shows).
    void ProgressStep();

    // "Card n" of the LED menu: starts a blink, or stops one; ignored during a run.
    void FlashLedCardClick(int32_t card);

    // No restart during a run (the card object is in use on the stack): refused, and said in
    // RunNote. A close waits for the run's end (EndAfterCurrentCard).
    bool RequestRestart();   // true: the window posts its restart message
    // The restart message: true when the restart was asked for (the log line is written then).
    bool TakeRestartRequest();

    // Nothing when already ending: saves the settings with the window's place, frees the card
    // object (the library unloads). True when it ran.
    bool ShutdownProgram(int32_t left, int32_t top);

    rxv2options Options;
    bool Started = false;
    bool NeedsReboot = false;
    bool RestartWindowsRequested = false;
    bool CaptionBlink = false;
    int32_t BlinkCounter = 0;
    bool RefreshBusy = false;

private:
    bool CanFlash(int32_t row) const;

    std::unique_ptr<progqm48class> cards_;
    bool ticked_[FlasherRows] = {};
    bool buttonDown_ = false;
    bool running_ = false;
    bool labelFlashingVisible_ = false;
    bool progressVisible_ = false;
    int32_t progressPosition_ = 0;
    std::string flashingText_ = FlashingDesignText;
    std::string runNote_;
    std::vector<int32_t> runCards_;
    std::vector<int32_t> failedCards_;
    std::vector<int32_t> leftCards_;
    int32_t currentCard_ = -1;
    bool ending_ = false;
};

}  // namespace flasher
