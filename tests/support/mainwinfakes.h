// Recording stand-ins for the main window's program objects, card access object and window,
// all writing into one ordered call list, so a test sees the order of a start-up or clean-up.
#pragma once

#include "app/core/programglobals.h"
#include "app/core/programstate.h"
#include "app/core/qm48v3controller.h"
#include "common/core/moxerrorlog.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Every fake holds a reference to one of these, so the test owns it and it must outlive them.
// Entries are plain strings such as "init 3" or "panel open 2", kept in the order the calls were
// made. Count and Has match whole entries exactly, so Has("init") is false even when "init 0" was
// logged.
struct CallLog {
    std::vector<std::string> calls;
    void Add(const std::string& c) { calls.push_back(c); }
    size_t Count(const std::string& c) const { return std::count(calls.begin(), calls.end(), c); }
    bool Has(const std::string& c) const { return Count(c) > 0; }
    // Index of the first call equal to c, or -1.
    int IndexOf(const std::string& c) const
    {
        auto it = std::find(calls.begin(), calls.end(), c);
        return it == calls.end() ? -1 : static_cast<int>(it - calls.begin());
    }
    // Collects the entries that start with prefix, in logged order: with "init 0", "scan" and
    // "init 1" logged, Matching("init ") gives "init 0" then "init 1".
    std::vector<std::string> Matching(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }
    void Clear() { calls.clear(); }
};

// The public fields script what the card reports, and each command adds an entry to the shared
// list instead of touching hardware.
class FakeCard : public MainCardAccess {
public:
    explicit FakeCard(CallLog& log) : log_(log) {}
    bool simulate = false;
    int32_t streams = 4;
    int32_t cards = 2;
    std::set<int32_t> invalidCards;
    std::set<int32_t> qm48cCards;
    std::set<int32_t> failingLinks;
    // The LED methods index this array directly by card number, so tests keep those card numbers
    // from 0 to 7.
    int32_t leds[8] = {};

    bool SimulateMode() const override { return simulate; }
    int32_t NumStreams() const override { return streams; }
    int32_t CardCount() const override { return cards; }
    // With cards = 2 and invalidCards = {1}, card 0 is valid, card 1 is listed and card 2 is past
    // the count.
    bool CardValid(int32_t c) const override { return c < cards && !invalidCards.count(c); }
    bool CanDoQm48C(int32_t c) const override { return qm48cCards.count(c) > 0; }
    int32_t LedFlashCount(int32_t c) const override { return leds[c]; }
    void SetLedFlashCount(int32_t c, int32_t n) override { leds[c] = n; }
    void SetupQm48(int32_t c, int32_t r) override { log_.Add("setup " + std::to_string(c) + "/" + std::to_string(r)); }
    void SetNumQm48C(int32_t n) override { log_.Add("numqm48c " + std::to_string(n)); }
    std::function<void(int32_t)> onInit;   // inside the call, as a box of the library would be
    // "init k" is logged before onInit runs, so anything onInit logs or posts appears after it.
    // The call fails only for links named in failingLinks.
    bool InitComQm48C(int32_t k) override
    {
        log_.Add("init " + std::to_string(k));
        if (onInit)
            onInit(k);
        return !failingLinks.count(k);
    }
    void KillComQm48C(int32_t k) override { log_.Add("kill " + std::to_string(k)); }
    void PollStreamStatus() override { log_.Add("poll"); }
    void UpdateCardLedFlash(int32_t c) override { log_.Add("led " + std::to_string(c)); }
    void ScanCards() override { log_.Add("scan"); }
    void RecallProjectSetup(int32_t s, const std::string& path) override
    {
        log_.Add("recall " + std::to_string(s) + " " + path);
    }
    std::string startupNotice;
    // The notice is handed over once: the first take returns it and leaves the field empty, so
    // later takes return an empty string.
    std::string TakeStartupNotice() override { return std::exchange(startupNotice, std::string()); }
    std::string radioNotice;
    std::string TakeRadioNotice() override { return std::exchange(radioNotice, std::string()); }

private:
    CallLog& log_;
};

// The card is built with the same log, so card and host calls fall into one ordered list. The card
// is reachable through Card() only between CreateCardClass and FreeCardClass.
class FakeHost : public MainHost {
public:
    explicit FakeHost(CallLog& log) : card(log), log_(log) {}
    FakeCard card;
    bool cardExists = false;
    bool underServer = false;
    std::set<std::string> rootFiles;
    std::set<std::string> existingFiles;
    std::map<int32_t, std::string> projectNames;
    int32_t sampleRate = 10;
    bool displayLastHwSetup = false;
    bool stayOnTop = false;
    int32_t playbackCount = 0;
    int32_t serverPlaybackFlags = 0;
    bool tcpProcessor = false;
    bool tcpRequestHeldSetting = true;  // what the processor says of each request
    std::function<void()> onTcp;
    std::function<void()> onLoadLastState;

    // Clears ProgramEnding, so a test that set it beforehand can see that starting the log resets
    // it.
    void StartLogging() override
    {
        log_.Add("startlog");
        ProgramEnding = false;  // as the log's start does
    }
    std::string logFileProblem;
    std::string LogFileProblem() override { return logFileProblem; }
    void InstallTerminateHandler() override { log_.Add("terminatehandler"); }
    bool RootFileExists(const char* name) override { return rootFiles.count(name) > 0; }
    void CreateServerOptions() override { log_.Add("options"); }
    bool IsRunningUnderServer() override { return underServer; }
    void LogPcInfo() override { log_.Add("pcinfo"); }
    void CreateAliveThread() override { log_.Add("alive create"); }
    void CreateServerLink(bool u) override { log_.Add(std::string("link create ") + (u ? "1" : "0")); }
    void CreateCardClass() override
    {
        log_.Add("card create");
        cardExists = true;
    }
    MainCardAccess* Card() override { return cardExists ? &card : nullptr; }
    void SetGTCalcDefaults(rxv2options&) override { log_.Add("gtdefaults"); }
    void LoadLastStateFile() override
    {
        log_.Add("loadlast");
        if (onLoadLastState)
            onLoadLastState();
    }
    void ResumeAliveThread() override { log_.Add("alive resume"); }
    void MarkServerLinkReady() override { log_.Add("link ready"); }
    void ProcessServerMessages() override { log_.Add("link process"); }
    void SleepMs(uint32_t ms) override { log_.Add("sleep " + std::to_string(ms)); }
    void StartTcpServer() override { log_.Add("tcp start"); }
    int32_t RxStatusSampleRateHz() override { return sampleRate; }
    bool DisplayLastHwSetup() override { return displayLastHwSetup; }
    bool StayOnTop() override { return stayOnTop; }
    void ReloadServerOptions() override { log_.Add("options reload"); }
    int32_t PlaybackStreamCount() override { return playbackCount; }
    void SetPlaybackStreamCount(int32_t n) override { playbackCount = n; }
    int32_t CountPlaybackStreams() override { return serverPlaybackFlags; }
    // A stream with no entry yields an empty name and true. A name containing '/' is still handed
    // back, but the call returns false.
    bool ReadProjectSetupName(int32_t s, std::string& name) override
    {
        auto it = projectNames.find(s);
        name = it == projectNames.end() ? std::string() : it->second;
        return name.find('/') == std::string::npos;
    }
    void ApplyServerPlacement() override { log_.Add("placement"); }
    // Link checks are only counted, so the call list stays free of them however often they run.
    int linkChecks = 0;
    void CheckServerLink() override { ++linkChecks; }
    std::string RootDir() override { return "/root"; }
    bool FileExists(const std::string& p) override { return existingFiles.count(p) > 0; }
    bool HasTcpProcessor() override { return tcpProcessor; }
    // Only the byte count is logged, and the bytes themselves are never read. onTcp runs after the
    // entry, and the return value is whatever tcpRequestHeldSetting holds at that moment.
    bool ProcessTcpMessage(int32_t count, const uint8_t*) override
    {
        log_.Add("tcp process " + std::to_string(count));
        if (onTcp)
            onTcp();
        return tcpRequestHeldSetting;
    }
    void SaveLastStateFile() override { log_.Add("savelast"); }
    void FreeTcp() override { log_.Add("tcp free"); }
    void StopAliveThread() override { log_.Add("alive stop"); }
    void FreeCardClass() override
    {
        log_.Add("card free");
        cardExists = false;
    }
    // The entry records ProgramState as it is when logging ends, so a test can check the state the
    // shutdown reached by then.
    void EndLogging() override { log_.Add("endlog state=" + std::to_string(ProgramState.load())); }
    void LastHeartbeat() override { log_.Add("heartbeat"); }
    void FreeServerLink() override { log_.Add("link free"); }
    void PowerOffHost(bool restart) override { log_.Add(restart ? "restart" : "poweroff"); }

private:
    CallLog& log_;
};

// The public fields stand for window state the code under test reads back. The accept flags and
// promptAnswer decide how each dialog ends.
class FakeView : public MainView {
public:
    explicit FakeView(CallLog& log) : log_(log) {}
    std::string caption;
    bool debugVisible = false;
    MainMenuStates menus;
    int32_t rowCount = 0;
    int32_t height = 0;
    int32_t left = 5, top = 6;
    std::set<int32_t> panels;
    std::set<int32_t> visiblePanels;
    bool gtOpen = false;
    int nestedDepth = 0;
    bool netAccept = false;
    bool portAccept = false;
    bool promptAccept = false;
    int32_t promptAnswer = 0;
    // Runs inside a "dialog", as a nested loop would deliver it.
    std::function<void()> insideDialog;
    int deferredPosts = 0;
    int refreshPosts = 0;

    void SetCaption(const std::string& t) override { caption = t; }
    void SetDebugMenuVisible(bool v) override { debugVisible = v; }
    bool DebugMenuVisible() override { return debugVisible; }
    void ApplyMenuStates(const MainMenuStates& m) override { menus = m; }
    void CreateQuickStatusRows(int32_t n) override
    {
        rowCount = n;
        log_.Add("rows create " + std::to_string(n));
    }
    // Logs only when rows exist, so a second free in a row adds no entry.
    void FreeQuickStatusRows() override
    {
        if (rowCount > 0)
            log_.Add("rows free");
        rowCount = 0;
    }
    bool HasQuickStatusRow(int32_t i) override { return i >= 0 && i < rowCount; }
    void RefreshQuickStatusRow(int32_t i) override { log_.Add("row " + std::to_string(i)); }
    void UpdateWindowHeight(int32_t rows) override { height = rows; }
    void ApplyColors() override { log_.Add("colors"); }
    int32_t WindowLeft() override { return left; }
    int32_t WindowTop() override { return top; }
    void PlaceWindow(int32_t l, int32_t t) override { log_.Add("place " + std::to_string(l) + "," + std::to_string(t)); }
    // A visible panel counts as existing. HideRadioPanels empties only the visible set, so hidden
    // panels still exist until FreeRadioPanels clears both sets.
    bool RadioPanelExists(int32_t s) override { return panels.count(s) > 0 || visiblePanels.count(s) > 0; }
    bool RadioPanelVisible(int32_t s) override { return visiblePanels.count(s) > 0; }
    void OpenRadioPanel(int32_t s) override
    {
        log_.Add("panel open " + std::to_string(s));
        panels.insert(s);
        visiblePanels.insert(s);
    }
    void RefreshRadioPanel(int32_t s) override { log_.Add("panel refresh " + std::to_string(s)); }
    void RefreshRadioPanelLive(int32_t s) override { log_.Add("panel live " + std::to_string(s)); }
    void BringRadioPanelToFront(int32_t s) override { log_.Add("panel front " + std::to_string(s)); }
    void KeepRadioPanelPlaces() override { log_.Add("panels keep places"); }
    void HideRadioPanels() override
    {
        log_.Add("panels hide");
        visiblePanels.clear();
    }
    void FreeRadioPanels() override
    {
        log_.Add("panels free");
        panels.clear();
        visiblePanels.clear();
    }
    // The dialogs all run through Dialog, so their accept flags count only while ProgramEnding is
    // unset. If it is set before or during the run, the dialog reports a refusal.
    void ShowAbout() override { Dialog("about"); }
    bool RunNetConfigDialog() override { return Dialog("netconfig") && netAccept; }
    bool RunQm48cPortDialog() override { return Dialog("portdialog") && portAccept; }
    // On refusal v is left as it was, and promptAnswer is written only when the prompt is
    // accepted.
    bool PromptNumQm48cCards(int32_t& v) override
    {
        if (!Dialog("prompt") || !promptAccept)
            return false;
        v = promptAnswer;
        return true;
    }
    bool GTDialogOpen() override { return gtOpen; }
    void BringGTDialogToFront() override { log_.Add("gt front"); }
    // gtOpen is true only while Dialog runs, so an insideDialog callback sees GTDialogOpen()
    // return true. "gt freed" follows "gt run" and anything the callback logged.
    void RunGTDialog() override
    {
        gtOpen = true;
        Dialog("gt");
        gtOpen = false;  // the opener frees it when the run returns
        log_.Add("gt freed");
    }
    void CancelGTDialog() override { log_.Add("gt cancel"); }
    void TimerRefreshGTCalc() override { log_.Add("gt refresh"); }
    void EndModalRuns() override { log_.Add("end modal"); }
    void ShowNotice(const std::string& text, const std::string& caption) override
    {
        log_.Add("notice [" + caption + "] " + text);
    }
    int NestedLoopDepth() override { return nestedDepth; }
    void PostWindowsOff() override { log_.Add("post windowsoff"); }
    // The counter lets a test check how many deferred shutdowns were posted without searching the
    // call list.
    void PostDeferredShutdown() override
    {
        ++deferredPosts;
        log_.Add("post deferred");
    }
    void PostDisplayRefresh() override
    {
        ++refreshPosts;
        log_.Add("post refresh");
    }
    void CloseWindow() override { log_.Add("close"); }
    void QuitEventLoop() override { log_.Add("quit"); }

private:
    // A modal run: the dialog's nested loop is where posted messages arrive.
    bool Dialog(const std::string& name)
    {
        // The entry is logged first, so calls made from insideDialog appear after "<name> run".
        log_.Add(name + " run");
        if (insideDialog) {
            auto f = insideDialog;
            // The callback is cleared before it runs, so it fires for one dialog only, and a
            // dialog it opens itself does not run it again.
            insideDialog = nullptr;
            f();
        }
        // This is read after the callback, so a callback that sets ProgramEnding makes this same
        // dialog report a refusal.
        return !ProgramEnding.load();
    }
    CallLog& log_;
};
