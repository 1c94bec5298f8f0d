/*
 * Implements the flasher window's logic over one card object that CreateCards makes and
 * ShutdownProgram frees; without it every count is 0, so no row, tick or flash reaches it. View()
 * copies the model's state into a FlasherView for the form to apply. RunFlash drives the run
 * through the FlasherRunHost, whose ShowState processes events, so EndAfterCurrentCard, ticks and
 * clicks can arrive mid-run and see running_, buttonDown_ and ending_. StartAfterShow must come
 * before TimerTick does anything.
 */
#include "flasher/core/dspflashermodel.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "flasher/core/flashertiming.h"
#include "receiver/qm48apilist.h"

namespace flasher {

namespace {

// "card 2, card 3", as the log and the window name the cards.
std::string CardList(const std::vector<int32_t>& cards)
{
    // Cards are numbered from 1 for people, so {1, 2} gives "card 2, card 3"; an empty list gives
    // "".
    std::string text;
    for (size_t i = 0; i < cards.size(); ++i)
        text += (i == 0 ? "card " : ", card ") + std::to_string(cards[i] + 1);
    return text;
}

}  // namespace

DspFlasherModel::~DspFlasherModel() = default;

void DspFlasherModel::CreateCards(const FlasherCardPlaces& places)
{
    cards_ = std::make_unique<progqm48class>(places);
}

// A null card object, or a negative count from it, gives 0.
int32_t DspFlasherModel::CardCount() const { return cards_ ? std::max(cards_->CardCount, 0) : 0; }

int32_t DspFlasherModel::RowCount() const { return std::min(CardCount(), FlasherRows); }

bool DspFlasherModel::CanFlash(int32_t row) const
{
    // RowCount() is 0 without a card object, so cards_ is only dereferenced when it exists.
    return row >= 0 && row < RowCount() && cards_->Cards[row].HasDspFlash;
}

std::string DspFlasherModel::CaptionText() const
{
    std::string caption = std::string(ProgramName) + "   Ver " + ProgramVersion;
    // SIMULATION only shows while CaptionBlink is on, so it blinks at the rate TimerTick toggles
    // it.
    if (cards_ && cards_->SimulateMode && CaptionBlink)
        caption += "  SIMULATION";
    if (CardCount() <= 0)
        caption += " NO CARDS INSTALLED";
    return caption;
}

FlasherView DspFlasherModel::View() const
{
    FlasherView v;
    v.Caption = CaptionText();
    v.CardCountText = std::to_string(CardCount());
    bool anyTicked = false;
    for (int32_t i = 0; i < FlasherRows; ++i) {
        FlasherRowView& row = v.Rows[i];
        row.Visible = i < RowCount();
        v.LedItemVisible[i] = i < CardCount();
        if (!row.Visible)
            continue;
        const CardRecord& card = cards_->Cards[i];
        // The BCD date words read as a date: "2012 0315".
        row.Label = "Card " + std::to_string(i + 1) + "  " + FormatHex(static_cast<uint32_t>(card.DspYear) & 0xFFFF, 4, false) +
                    " " + FormatHex(static_cast<uint32_t>(card.DspMonthDay) & 0xFFFF, 4, false);
        row.Enabled = card.HasDspFlash;
        // ticked_ alone is not trusted: a row is only shown ticked when its card can flash.
        row.Checked = ticked_[i] && card.HasDspFlash;
        anyTicked = anyTicked || row.Checked;
    }
    const std::string base = GetFileBaseName(Options.DspFlashFn);
    v.FileText = base.empty() ? NoFileText : base;
    // During a run the panel stays as it was when the run started: its button is the run's.
    v.FlashPanelVisible = buttonDown_ || (anyTicked && !Options.DspFlashFn.empty() && PathExists(Options.DspFlashFn));
    // Lime while a run holds the button down, red otherwise.
    v.FlashPanelColour = buttonDown_ ? LimeColour : RedColour;
    v.ButtonDown = buttonDown_;
    v.ButtonEnabled = !running_;
    v.LabelFlashingVisible = labelFlashingVisible_;
    v.FlashingText = flashingText_;
    v.ProgressVisible = progressVisible_;
    v.ProgressPosition = progressPosition_;
    v.RunNote = runNote_;
    v.NeedsRebootVisible = NeedsReboot;
    return v;
}

void DspFlasherModel::StartAfterShow()
{
    // A second call does nothing, so each radio of each card is set up once.
    if (Started)
        return;
    for (int32_t c = 0; c < CardCount(); ++c)
        for (int32_t r = 0; r < RadiosPerCard; ++r)
            cards_->SetupQm48(c, r);
    Started = true;
}

void DspFlasherModel::TimerTick()
{
    // ShutdownProgram sets ProgramEnding before it frees the card object, so a tick after that
    // does not reach it.
    if (ProgramEnding.load() || !Started)
        return;
    // The blink flips on every fifth call: with the 100 ms tick, every 500 ms.
    if (++BlinkCounter >= 5) {
        BlinkCounter = 0;
        CaptionBlink = !CaptionBlink;
    }
    for (int32_t c = 0; c < CardCount(); ++c)
        cards_->UpdateCardLedFlash(c);
}

void DspFlasherModel::SetTicked(int32_t row, bool on)
{
    // Rows outside 0..3 are ignored, and a card that cannot flash stores false.
    if (row >= 0 && row < FlasherRows)
        ticked_[row] = on && CanFlash(row);
}

bool DspFlasherModel::Ticked(int32_t row) const { return row >= 0 && row < FlasherRows && ticked_[row] && CanFlash(row); }

std::string DspFlasherModel::FileStartFolder() const
{
    // With no base name in the chosen path, the chooser starts in the root folder.
    if (GetFileBaseName(Options.DspFlashFn).empty())
        return RootDirOrCurrent();
    // Both separators count, so "C:\img\a.bin" starts in "C:\img"; a bare name such as "a.bin"
    // falls back to the root folder.
    const size_t cut = Options.DspFlashFn.find_last_of("\\/");
    return cut == std::string::npos ? RootDirOrCurrent() : Options.DspFlashFn.substr(0, cut);
}

void DspFlasherModel::FileChosen(const std::string& path)
{
    // Ignored during a run and for an empty path, so the last choice stays.
    if (FileChoiceAllowed() && !path.empty())
        Options.DspFlashFn = path;
}

std::string DspFlasherModel::ImageFileProblem(const std::string& path)
{
    struct stat st {};
    // Checks run in order and the first failure is the one reported.
    if (path.empty() || !PathExists(path) || ::stat(path.c_str(), &st) != 0)
        return "DSP FLASH FILE NOT FOUND: " + path;
    if (!S_ISREG(st.st_mode))
        return "DSP FLASH FILE IS NOT A FILE: " + path;
    if (st.st_size < 2)
        return "DSP FLASH FILE IS EMPTY: " + path;
    if (st.st_size > Qm48ApiMaxDspImageBytes)
        return "DSP FLASH FILE TOO LARGE: " + path + " has " + std::to_string(st.st_size) + " bytes, at most " +
               std::to_string(Qm48ApiMaxDspImageBytes);
    // Reading one byte shows the file can actually be opened and read, not just that it exists.
    std::ifstream file(path, std::ios::binary);
    char first = 0;
    if (!file || !file.get(first))
        return "DSP FLASH FILE CANNOT BE READ: " + path;
    return {};
}

bool DspFlasherModel::RunFlash(FlasherRunHost& host, std::string& refusal)
{
    // Cleared first: false with an empty refusal is a silent no-op, false with text is a refused
    // file.
    refusal.clear();
    bool anyTicked = false;
    for (int32_t i = 0; i < RowCount(); ++i)
        anyTicked = anyTicked || Ticked(i);
    // These cases are refused without a message; the panel is hidden for most of them.
    if (running_ || buttonDown_ || ending_ || !anyTicked || Options.DspFlashFn.empty())
        return false;
    // The file may have gone or changed since the panel showed: it is checked before any card.
    const std::string image = Options.DspFlashFn;
    refusal = ImageFileProblem(image);
    if (!refusal.empty()) {
        LogMessage(refusal, 0);
        return false;
    }
    // The cards of the run are those ticked now: a box changed while a card flashes (the window
    // stays live through the library's wait) does not change the run.
    runCards_.clear();
    failedCards_.clear();
    leftCards_.clear();
    for (int32_t i = 0; i < RowCount(); ++i)
        if (Ticked(i))
            runCards_.push_back(i);

    // Set before the first ShowState so the window already shows the run's panel and a disabled
    // button while events are processed.
    buttonDown_ = true;
    running_ = true;
    labelFlashingVisible_ = true;
    host.ShowState();
    progressVisible_ = false;

    bool flashedAny = false;
    for (const int32_t card : runCards_) {
        // ending_ can be set during any ShowState or a card's flash; every card after that goes to
        // leftCards_ unstarted.
        if (ending_) {
            leftCards_.push_back(card);
            continue;
        }
        currentCard_ = card;
        flashedAny = true;
        host.SetBusyCursor(true);
        flashingText_ = "Flashing Card " + std::to_string(card + 1) + "  ....Stand by (about 60 secs).....";
        progressVisible_ = true;
        // Each card's bar starts again at 0; ProgressStep advances it, at most to ProgressMax.
        progressPosition_ = 0;
        host.ShowState();
        LogMessage("Flashing the DSP of card " + std::to_string(card + 1) + " with " + image, 0);
        if (!cards_->FlashCardDsp(card, image)) {
            failedCards_.push_back(card);
            const std::string text = "FLASHING DSP FAILED for card " + std::to_string(card + 1) + " ..see dll error log";
            LogMessage(text, 0);
            // The busy cursor is cleared before the box or the ending text comes up.
            host.SetBusyCursor(false);
            if (ending_)
                host.TellEnding(text);
            else
                host.ShowFlashFailed(text);
        } else {
            LogMessage("Flashed the DSP of card " + std::to_string(card + 1), 0);
        }
        host.SetBusyCursor(false);
    }
    currentCard_ = -1;
    running_ = false;
    progressVisible_ = false;
    labelFlashingVisible_ = false;
    flashingText_ = FlashingDesignText;
    // An ending run's note is kept; otherwise the note, such as a refused restart, is cleared.
    if (!ending_)
        runNote_.clear();   // a refused restart may be asked for again now
    // The chime only needs every card to have been started: cards that failed still chime.
    if (leftCards_.empty()) {
        host.Chime();
    } else {
        const std::string text = "DSP FLASH RUN ENDED, THE PROGRAM IS ENDING: not flashed: " + CardList(leftCards_);
        LogMessage(text, 0);
        // The window keeps saying it until it closes.
        labelFlashingVisible_ = true;
        flashingText_ = text;
        host.TellEnding(text);
    }
    // flashedAny is set when a card's flash starts, so a failed flash also asks for a reboot.
    NeedsReboot = NeedsReboot || flashedAny;
    // Cleared after the chime or ending text, so the file choice and LED clicks stay refused until
    // then.
    buttonDown_ = false;
    host.ShowState();
    return true;
}

bool DspFlasherModel::EndAfterCurrentCard()
{
    // A second call changes nothing and only reports whether a run is on.
    if (ending_)
        return running_;
    ending_ = true;
    if (!running_)
        return false;
    // The cards of the run after the one in progress are never started.
    std::vector<int32_t> left;
    const auto current = std::find(runCards_.begin(), runCards_.end(), currentCard_);
    // Before the first card starts currentCard_ is -1, nothing is found, and every run card is
    // left. Run {0, 2, 3} at card 2 leaves {3}.
    left.assign(current == runCards_.end() ? runCards_.begin() : current + 1, runCards_.end());
    if (currentCard_ >= 0) {
        LogMessage("The DSP flash of card " + std::to_string(currentCard_ + 1) +
                       " in progress is finished first; no further card is started",
                   0);
        // For example "THE PROGRAM ENDS ONCE CARD 3 IS FLASHED; NOT TO BE FLASHED: card 4".
        runNote_ = "THE PROGRAM ENDS ONCE CARD " + std::to_string(currentCard_ + 1) + " IS FLASHED";
    } else {
        runNote_ = "THE PROGRAM IS ENDING";
    }
    if (!left.empty())
        runNote_ += "; NOT TO BE FLASHED: " + CardList(left);
    return true;
}

void DspFlasherModel::ProgressStep()
{
    // Only moves while the bar shows, and stops at ProgressMax (62).
    if (progressVisible_ && progressPosition_ < ProgressMax)
        ++progressPosition_;
}

void DspFlasherModel::FlashLedCardClick(int32_t card)
{
    // Ignored without a card object, for a card without a row, or while a run holds the button.
    if (!cards_ || card < 0 || card >= std::min(CardCount(), FlasherRows) || buttonDown_)
        return;
    int32_t& count = cards_->LedFlashCount[card];
    // A count below LedBlinkSteps is set to LedBlinkSteps; a count at or above it is set to 0.
    count = count < progqm48class::LedBlinkSteps ? progqm48class::LedBlinkSteps : 0;
}

bool DspFlasherModel::RequestRestart()
{
    if (running_) {
        LogMessage("RESTART REFUSED: a DSP flash run is in progress", 0);
        // An ending run's note says more than the refusal.
        if (!ending_)
            runNote_ = "RESTART REFUSED: A DSP FLASH RUN IS IN PROGRESS; ASK AGAIN ONCE IT HAS ENDED";
        return false;
    }
    RestartWindowsRequested = true;
    return true;
}

bool DspFlasherModel::TakeRestartRequest()
{
    // While a run is on the request waits; RestartWindowsRequested is not cleared here.
    if (!RestartWindowsRequested || running_)
        return false;
    LogMessage(RestartLogText, 1);
    return true;
}

bool DspFlasherModel::ShutdownProgram(int32_t left, int32_t top)
{
    // Runs once, and never during a flash run.
    if (ProgramEnding.load() || running_)
        return false;
    // Set before the wait so TimerTick stops working from here on.
    ProgramEnding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(FlasherTimes.ShutdownWaitMs));
    Options.MainScreenPosX = left;
    Options.MainScreenPosY = top;
    if (!SaveFlasherSettings(Options))
        LogMessage("COULD NOT WRITE " + SettingsFilePath(), 0);
    // The card object is freed last, after the settings are saved.
    cards_.reset();
    return true;
}

}  // namespace flasher
