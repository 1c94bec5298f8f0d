// The main window's life cycle without a screen: start-up stages, the tick rule, caption and
// menus, the server's modes, the remote-control entry and both clean-ups, against recording
// stand-ins of the program objects and the window.
#include "support/mainwinfakes.h"

#include "app/core/qm48v3host.h"
#include "platform/powercontrol.h"

#include <gtest/gtest.h>

namespace {

// Each test gets one CallLog that host and view both write to, so their calls form a single
// ordered list. Members are built in declaration order: log, host, view, options, then c. This
// means c gets references to objects that already exist.
class MainWindowController : public testing::Test {
protected:
    // The body runs after c has been built, so these resets of the shared atomic flags only affect
    // what c reads later. Tests must not depend on c's constructor seeing clean values.
    MainWindowController() : host(log), view(log), c(host, view, options)
    {
        ProgramEnding = false;
        ProgramState = StateClosed;
        PlaybackMode = false;
        DeveloperMode = false;
        UnderServer = false;
        ShutdownWindowsRequested = false;
        RestartWindowsRequested = false;
    }
    // Only four flags are put back here. ProgramState, DeveloperMode and UnderServer are reset by
    // the next fixture's constructor instead.
    ~MainWindowController() override
    {
        ProgramEnding = false;
        PlaybackMode = false;
        ShutdownWindowsRequested = false;
        RestartWindowsRequested = false;
    }

    // Runs both start-up stages. FormShow must report the first show, or StartAfterShow has
    // nothing to start. The log is then cleared, so a test sees only its own calls from a running
    // program.
    void Start()
    {
        c.InitProgram();
        ASSERT_TRUE(c.FormShow());
        c.StartAfterShow();
        ASSERT_TRUE(c.Started());
        log.Clear();
    }

    // Counts "poll" entries before and after the loop. The result is the number of ticks that did
    // card work, not the number of ticks run. For example, at rate 10, ten ticks give 5.
    int Ticks(int n)
    {
        const size_t before = log.Count("poll");
        for (int i = 0; i < n; ++i)
            c.Timer20Timer();
        return static_cast<int>(log.Count("poll") - before);
    }

    CallLog log;
    FakeHost host;
    FakeView view;
    rxv2options options;
    Qm48V3Controller c;
};

// ---- start-up ---------------------------------------------------------------------------------

TEST_F(MainWindowController, FirstStageRunsInOrderAndReadsTheLastStateOverTheDefaults)
{
    host.rootFiles = {"usemoxemode3.txt", "AllowClientAppKill.txt"};
    host.onLoadLastState = [&] {
        EXPECT_EQ(options.TcpPortNum, 13000);  // defaults are in place before the file is read
        options.NumQm48cCards = 9;             // out of range in the file
    };
    c.InitProgram();
    // Only these entries are compared, and in this order. Any other calls made between them are
    // dropped by the filter below.
    const std::vector<std::string> order{"startlog", "terminatehandler", "options", "pcinfo", "link create 0",
                                         "card create", "rows create 4", "gtdefaults", "loadlast", "place 20,40"};
    std::vector<std::string> seen;
    for (const auto& call : log.calls)
        if (std::find(order.begin(), order.end(), call) != order.end())
            seen.push_back(call);
    EXPECT_EQ(seen, order);
    // A standalone start makes no heartbeat thread. Compare "link create 0" here with "link create
    // 1" under the server.
    EXPECT_FALSE(log.Has("alive create"));
    EXPECT_TRUE(DeveloperMode.load());
    EXPECT_TRUE(view.debugVisible);
    EXPECT_EQ(options.NumQm48cCards, 4);
    EXPECT_EQ(ProgramState.load(), StateClosed);
    EXPECT_EQ(view.caption, "Qm48V3 Ver 2.43 (Receiver) (D)");
    EXPECT_FALSE(c.Started());
}

// Under the server, the link is created with 1, there is no pcinfo report, no window placement,
// and the About item is hidden.
TEST_F(MainWindowController, UnderTheServerTheHeartbeatThreadIsMadeAndNoPcReportOrPlacement)
{
    host.underServer = true;
    c.InitProgram();
    EXPECT_TRUE(log.Has("alive create"));
    EXPECT_TRUE(log.Has("link create 1"));
    EXPECT_FALSE(log.Has("pcinfo"));
    EXPECT_TRUE(log.Matching("place ").empty());
    EXPECT_FALSE(view.menus.AboutVisible);
}

TEST_F(MainWindowController, SecondStageBringsUpLinksSetupsPanelsAndListenerThenRuns)
{
    c.InitProgram();
    // These are set after InitProgram, because InitProgram writes defaults into options. The
    // second stage then reads these values.
    options.NumQm48cCards = 2;
    options.WantTcpControl = true;
    options.ScreenWasVisible[1] = true;
    options.ScreenWasVisible[3] = true;
    host.displayLastHwSetup = true;
    host.card.failingLinks = {1};
    host.card.streams = 3;  // stream 3 is not scanned: its panel stays shut
    ASSERT_TRUE(c.FormShow());
    EXPECT_FALSE(c.FormShow());  // one start message only
    log.Clear();
    c.StartAfterShow();
    // With three streams, setups 0/0, 0/1 and 1/0 run. Only panel 1 opens: ScreenWasVisible[3]
    // names stream 3, which is not scanned.
    const std::vector<std::string> expect{"alive resume", "link ready", "link process", "sleep 1", "numqm48c 2",
                                          "init 0", "sleep 20", "init 1", "sleep 20", "setup 0/0", "setup 0/1",
                                          "panel open 1", "setup 1/0", "link process", "sleep 1", "tcp start", "colors"};
    // Only the first expect.size() calls are compared; later calls are not checked. std::min keeps
    // the slice inside the log when fewer calls were made.
    std::vector<std::string> seen(log.calls.begin(), log.calls.begin() + std::min(log.calls.size(), expect.size()));
    EXPECT_EQ(seen, expect);
    EXPECT_EQ(ProgramState.load(), StateRunning);
    EXPECT_TRUE(c.Started());
    log.Clear();
    c.StartAfterShow();  // a second message changes nothing
    EXPECT_TRUE(log.calls.empty());
    EXPECT_FALSE(c.FormShow());  // shown again after a hide
}

// What the scan left for the operator (a card the library did not open) is shown once the
// program runs, without waiting for its OK, and once only.
// A log that cannot be written is the one trace the operator would otherwise never see: the
// start-up notice says it, before what the scan found, and a program without either shows none.
TEST_F(MainWindowController, ALogThatCannotBeWrittenIsInTheStartupNotice)
{
    // Each problem text is prefixed with "[WARNING]". When there is also a card notice, it follows
    // after a blank line ("\r\n\r\n").
    struct Case {
        const char* problem;
        const char* card;
        const char* shown;   // nullptr: no notice
    } const cases[] = {
        {"/r/SYSTEM/ERLOGS/Qm48V3.Log: cannot open the log file (Read-only file system): its lines are not written",
         "",
         "notice [WARNING] /r/SYSTEM/ERLOGS/Qm48V3.Log: cannot open the log file (Read-only file system): its lines "
         "are not written"},
        {"/r/L.Log: cannot open the log file (No space left on device): its lines are not written",
         "Card 2 does not answer.",
         "notice [WARNING] /r/L.Log: cannot open the log file (No space left on device): its lines are not "
         "written\r\n\r\nCard 2 does not answer."},
        {"", "", nullptr},
    };
    // A fresh controller is built for each case, so no case inherits the once-only notice state of
    // another. The host, view and log are shared, and each case sets or clears what it needs.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.problem);
        host.logFileProblem = k.problem;
        host.card.startupNotice = k.card;
        Qm48V3Controller fresh(host, view, options);
        fresh.InitProgram();
        ASSERT_TRUE(fresh.FormShow());
        // The log is cleared after FormShow, so only the notices from StartAfterShow are counted.
        log.Clear();
        fresh.StartAfterShow();
        const auto notices = log.Matching("notice");
        if (k.shown == nullptr) {
            EXPECT_TRUE(notices.empty());
        } else {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices.front(), k.shown);
        }
    }
}

TEST_F(MainWindowController, TheStartupNoticeIsShownOnceWhenTheProgramRuns)
{
    // The notice is set before InitProgram. It is still expected only after the second stage, not
    // in the first.
    host.card.startupNotice = "Card 2 was not opened by the driver library (why): streams 3 to 8 are not served";
    c.InitProgram();
    options.WantTcpControl = true;
    EXPECT_TRUE(log.Matching("notice").empty());
    ASSERT_TRUE(c.FormShow());
    log.Clear();
    c.StartAfterShow();
    ASSERT_FALSE(log.calls.empty());
    // The notice is the last call, after "tcp start", so it comes once the program runs and is not
    // shown as a modal step part-way through.
    EXPECT_EQ(log.calls.back(),
              "notice [WARNING] Card 2 was not opened by the driver library (why): streams 3 to 8 are not served");
    EXPECT_TRUE(log.Has("tcp start"));
    EXPECT_EQ(ProgramState.load(), StateRunning);
    // The menu pauses the program and resumes it. Calling StartAfterShow again must not repeat the
    // notice, so one notice stays in the log.
    c.MenuNumQm48CCardsClick();   // a pause and its end
    c.StartAfterShow();
    EXPECT_EQ(log.Matching("notice").size(), 1u);
}

// A shut-down that comes in a box of the second stage (a downconverter's port) ends the stage at
// its next step: no further link, setup, listener or notice, and the clean-up runs once the stage
// has returned.
TEST_F(MainWindowController, AShutdownInABoxOfTheSecondStageEndsTheStageAtItsNextStep)
{
    host.underServer = true;
    host.card.startupNotice = "Card 2 was not opened";
    c.InitProgram();
    options.NumQm48cCards = 3;
    options.WantTcpControl = true;
    ASSERT_TRUE(c.FormShow());
    // Card init calls this for each card k. Closing at k == 0 means only one "init" entry may
    // appear.
    host.card.onInit = [&](int32_t k) {
        if (k == 0)
            c.FormCloseQuery();
    };
    log.Clear();
    c.StartAfterShow();
    EXPECT_EQ(log.Matching("init").size(), 1u);
    EXPECT_FALSE(log.Has("setup 0/0"));
    EXPECT_FALSE(log.Has("tcp start"));
    EXPECT_FALSE(log.Has("card free"));   // the stage was still on the stack
    EXPECT_FALSE(c.Started());
    // The shut-down is posted rather than run inside the stage. The card is still allocated until
    // the posted shut-down runs.
    EXPECT_EQ(view.deferredPosts, 1);
    // This runs the posted shut-down, after the stage has returned. The held notice is dropped and
    // "quit" comes last.
    c.RunDeferredShutdown();
    EXPECT_TRUE(log.Has("card free"));
    EXPECT_TRUE(log.Matching("notice").empty());
    EXPECT_EQ(log.calls.back(), "quit");
}

// ---- tick, caption, menus -----------------------------------------------------------------------

TEST_F(MainWindowController, TickWorksAtTenHertzUpToTenAndOnEveryTickAbove)
{
    Start();
    // Each pair is a rate and the polls expected in ten ticks. At rate 10 or below, every second
    // tick polls (5 of 10). Above 10, every tick polls (10 of 10).
    for (auto [rate, polls] : std::vector<std::pair<int, int>>{{10, 5}, {1, 5}, {11, 10}, {100, 10}}) {
        host.sampleRate = rate;
        EXPECT_EQ(Ticks(10), polls) << "rate " << rate;
    }
}

TEST_F(MainWindowController, NoTickWorkBeforeTheSecondStageOrOnceEnding)
{
    c.InitProgram();
    EXPECT_EQ(Ticks(4), 0);
    // StartAfterShow is called without FormShow. Because ProgramEnding is then set, zero polls
    // must hold whether or not the stage ran.
    c.StartAfterShow();
    ProgramEnding = true;
    EXPECT_EQ(Ticks(4), 0);
}

TEST_F(MainWindowController, LiveTickPollsThenRowsPanelsLedsAndGT)
{
    Start();
    // Each row is followed by its panel's live refresh when that panel is visible. That puts
    // "panel live 2" between row 2 and row 3, then the LEDs, then "gt refresh" because gtOpen is
    // set.
    view.visiblePanels = {2};
    view.gtOpen = true;
    host.sampleRate = 20;
    c.Timer20Timer();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"poll", "row 0", "row 1", "row 2", "panel live 2", "row 3", "led 0",
                                                   "led 1", "gt refresh"}));
}

// A stream that stopped answering is told on the tick whose poll found it, without a modal run,
// before the rows show it; once only.
TEST_F(MainWindowController, ALiveTickShowsTheNoticeOfAStreamThatStoppedAnswering)
{
    Start();
    host.sampleRate = 20;
    host.card.radioNotice = "Stream 2 (card 1, radio 2) does not answer";
    // The notice comes straight after the poll that found the stream, before any row. Only the
    // poll and rows, notice and LEDs are expected.
    c.Timer20Timer();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"poll", "notice [WARNING] Stream 2 (card 1, radio 2) does not answer",
                                                   "row 0", "row 1", "row 2", "row 3", "led 0", "led 1"}));
    log.Clear();
    c.Timer20Timer();
    EXPECT_TRUE(log.Matching("notice").empty());
}

TEST_F(MainWindowController, PlaybackTickShowsTheRowsWithoutTouchingTheCards)
{
    Start();
    // In playback the tick draws the four rows only: no poll and no LED calls.
    PlaybackMode = true;
    host.sampleRate = 20;
    c.Timer20Timer();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"row 0", "row 1", "row 2", "row 3"}));
}

TEST_F(MainWindowController, SimulationBlinksFiveWorkingTicksOnFiveOff)
{
    // The simulate flag is set before Start, so the scan sees it.
    host.card.simulate = true;
    Start();
    host.sampleRate = 20;
    std::string shown;
    // Trace of the expected string: ticks 1–4 show no marker, ticks 5–9 show it, 10–14 hide it,
    // 15–19 show it, and 20 hides it.
    for (int i = 0; i < 20; ++i) {
        c.Timer20Timer();
        shown += view.caption.find("  SIMULATION") != std::string::npos ? '1' : '0';
    }
    EXPECT_EQ(shown, "00001111100000111110");
}

TEST_F(MainWindowController, CaptionTable)
{
    struct Case {
        bool playback, developer, tcp;
        int32_t streams, playbackCount;
        const char* text;
    };
    // "(D)" follows developer mode. " Network" appears with TCP control only outside playback. "NO
    // CARDS INSTALLED" follows the stream count when live, and the playback count when in
    // playback.
    const Case cases[] = {
        {false, true, false, 0, 0, "Qm48V3 Ver 2.43 (Receiver) NO CARDS INSTALLED (D)"},
        {false, false, true, 4, 0, "Qm48V3 Ver 2.43 (Receiver) Network"},
        {true, false, true, 4, 0, "Qm48V3 Ver 2.43 (Receiver) PLAYBACK NO CARDS INSTALLED"},
        {true, true, false, 0, 3, "Qm48V3 Ver 2.43 (Receiver) PLAYBACK (D)"},
        {false, false, false, 2, 0, "Qm48V3 Ver 2.43 (Receiver)"},
    };
    c.InitProgram();
    for (const Case& k : cases) {
        PlaybackMode = k.playback;
        DeveloperMode = k.developer;
        options.WantTcpControl = k.tcp;
        host.card.streams = k.streams;
        host.playbackCount = k.playbackCount;
        EXPECT_EQ(c.CaptionText(), k.text);
    }
}

TEST_F(MainWindowController, AcceptedNetConfigHidesNetworkUntilRestart)
{
    options.WantTcpControl = true;
    Start();
    // This is set again because Start runs InitProgram, which puts defaults into options.
    options.WantTcpControl = true;
    view.netAccept = true;
    // Once the dialog is accepted, NetConfigChanged holds and the caption drops " Network" even
    // though WantTcpControl is still true.
    c.PopMenuNetConfigClick();
    EXPECT_TRUE(c.NetConfigChanged());
    EXPECT_EQ(view.caption.find(" Network"), std::string::npos);
}

TEST_F(MainWindowController, MenuStates)
{
    host.card.qm48cCards = {1};
    Start();
    MainMenuStates m = c.MenuStates();
    EXPECT_TRUE(m.AboutVisible && m.FlashLedsEnabled && m.NetConfigEnabled && m.NumQm48cEnabled);
    EXPECT_TRUE(m.Qm48cItemsVisible);
    // Four stream items are visible, matching the four rows the default host scan gives.
    EXPECT_EQ(m.StreamItemVisible, (std::array<bool, 8>{true, true, true, true, false, false, false, false}));
    host.card.qm48cCards.clear();
    // With a project loaded, configuration items are disabled but LED flashing stays enabled. Only
    // playback disables flashing.
    ProgramState = StateProjectLoaded;
    m = c.MenuStates();
    EXPECT_FALSE(m.Qm48cItemsVisible);
    EXPECT_FALSE(m.NetConfigEnabled || m.Qm48cConfigureEnabled || m.NumQm48cEnabled);
    EXPECT_TRUE(m.FlashLedsEnabled);
    PlaybackMode = true;
    EXPECT_FALSE(c.MenuStates().FlashLedsEnabled);
}

TEST_F(MainWindowController, StreamMenus)
{
    host.card.invalidCards = {1};
    Start();
    c.SetupStreamClick(1);
    EXPECT_TRUE(log.Has("panel open 1"));
    c.SetupStreamClick(2);  // card 1 is not valid: a message instead of a panel
    EXPECT_FALSE(log.Has("panel open 2"));
    c.SetupStreamClick(4);  // not a scanned stream
    EXPECT_FALSE(log.Has("panel open 4"));

    // Streams 1 and 0 act on leds[0], and stream 7 acts on leds[3]. This fits an LED index of
    // stream / 2.
    host.card.leds[0] = 2147483647;  // idle: start blinking
    c.FlashLedStreamClick(1);
    EXPECT_EQ(host.card.leds[0], 0);
    host.card.leds[0] = 10;  // blinking: stop
    c.FlashLedStreamClick(0);
    EXPECT_EQ(host.card.leds[0], 50);
    c.FlashLedStreamClick(7);
    EXPECT_EQ(host.card.leds[3], 0);
}

// ---- server modes -------------------------------------------------------------------------------

class MainWindowModes : public MainWindowController {
protected:
    // Every mode test starts under the server, with a running program, StateRunning and an empty
    // log.
    void SetUp() override
    {
        host.underServer = true;
        Start();
    }
};

TEST_F(MainWindowModes, StateAfterEachCode)
{
    // Codes 6, 8, 9 and 10 leave StateRunning; code 7 leaves StateProjectLoaded. The list runs in
    // order, so each code starts from the state the previous one left.
    const std::pair<int, int32_t> cases[] = {{6, StateRunning}, {7, StateProjectLoaded}, {8, StateRunning},
                                             {7, StateProjectLoaded}, {10, StateRunning}, {9, StateRunning}};
    for (auto [code, state] : cases) {
        c.OnServerModeMessage(code);
        EXPECT_EQ(ProgramState.load(), state) << "code " << code;
    }
    EXPECT_TRUE(log.Has("options reload"));
}

TEST_F(MainWindowModes, IgnoredBeforeTheSecondStageOutsideTheCodesAndWhenStandalone)
{
    c.OnServerModeMessage(11);
    c.OnServerModeMessage(5);
    EXPECT_EQ(ProgramState.load(), StateRunning);
    // Codes 11 and 5 above lie outside the handled codes and leave the state unchanged.
    UnderServer = false;  // the handlers do nothing and leave the busy state
    c.OnServerModeMessage(6);
    EXPECT_EQ(ProgramState.load(), StateBusy);
    EXPECT_FALSE(log.Has("options reload"));
}

TEST_F(MainWindowModes, AModeCodeWhileADownconverterMenuRunsIsRunWhenTheMenuEnds)
{
    options.NumQm48cCards = 1;
    // With flags 3, the playback switch makes three rows, which is why "rows create 3" is checked
    // below.
    host.serverPlaybackFlags = 3;
    view.promptAccept = true;
    view.promptAnswer = 1;
    const std::function<void()> menus[] = {[&] { c.MenuNumQm48CCardsClick(); }, [&] { c.MenuQm48CConfigureClick(); }};
    for (const auto& menu : menus) {
        PlaybackMode = false;
        log.Clear();
        // This runs while the menu's dialog is up. Codes arriving there are held rather than run.
        view.insideDialog = [&] {
            c.OnServerModeMessage(9);
            c.OnServerModeMessage(10);  // the last one counts
            EXPECT_FALSE(PlaybackMode.load()) << "not while the menu has the links down";
        };
        menu();
        EXPECT_TRUE(c.Started());
        EXPECT_TRUE(PlaybackMode.load());
        EXPECT_EQ(ProgramState.load(), StateRunning);
        // The rows are made after "init 0", so the held playback code ran only after the menu had
        // relinked.
        EXPECT_GT(log.IndexOf("rows create 3"), log.IndexOf("init 0"));
        // Code 9 leaves playback, so the next menu's round starts live.
        c.OnServerModeMessage(9);
        EXPECT_FALSE(PlaybackMode.load());
    }
}

TEST_F(MainWindowController, AModeCodeBeforeTheSecondStageEndsIsRunThen)
{
    host.underServer = true;
    host.serverPlaybackFlags = 2;
    c.InitProgram();
    // Code 10 arrives before the second stage. It is held until StartAfterShow ends, and then
    // makes 2 rows from flags 2.
    c.OnServerModeMessage(10);
    EXPECT_FALSE(PlaybackMode.load());
    ASSERT_TRUE(c.FormShow());
    c.StartAfterShow();
    EXPECT_TRUE(PlaybackMode.load());
    EXPECT_EQ(ProgramState.load(), StateRunning);
    EXPECT_EQ(view.rowCount, 2);
}

TEST_F(MainWindowModes, LoadProjectRecallsOnlyExistingFilesAndReopensPanels)
{
    host.projectNames = {{0, "Alpha"}, {2, "../x/evil"}};
    host.existingFiles = {"/root/USER/SERVERFILES/DDBASE/Alpha.QM44V2", "/root/USER/SERVERFILES/DDBASE/.QM44V2"};
    host.existingFiles.erase("/root/USER/SERVERFILES/DDBASE/.QM44V2");  // the empty name's path: no such file
    host.displayLastHwSetup = true;
    view.panels = {1, 3};
    view.visiblePanels = {1};
    c.OnServerModeMessage(7);
    // Only stream 0 has a name whose file exists. The name for stream 2 gives a path not in
    // existingFiles, and nothing is recalled for it.
    EXPECT_EQ(log.Matching("recall"), (std::vector<std::string>{"recall 0 /root/USER/SERVERFILES/DDBASE/Alpha.QM44V2"}));
    // One setup is run per stream, four in all, whether or not a file was recalled.
    EXPECT_EQ(log.Matching("setup").size(), 4u);
    EXPECT_TRUE(options.ScreenWasVisible[1]);
    EXPECT_FALSE(options.ScreenWasVisible[3]);  // created but hidden
    // All panels are hidden first. Then only panels that were visible (panel 1 here) are reopened.
    EXPECT_LT(log.IndexOf("panels hide"), log.IndexOf("panel open 1"));
    EXPECT_FALSE(log.Has("panel open 3"));
}

TEST_F(MainWindowModes, PlaybackShowsTheServersStreamsAndLiveRescans)
{
    view.visiblePanels = {0};
    host.serverPlaybackFlags = 3;
    c.OnServerModeMessage(10);
    EXPECT_TRUE(PlaybackMode.load());
    EXPECT_EQ(view.rowCount, 3);
    EXPECT_EQ(view.height, 3);
    EXPECT_TRUE(log.Has("panels hide"));
    EXPECT_TRUE(log.Has("placement"));
    // Entering playback does not scan. Leaving it does scan, before the setups, and restores the
    // four live rows.
    EXPECT_FALSE(log.Has("scan"));
    c.OnServerModeMessage(7);  // a project load in playback recalls nothing
    EXPECT_TRUE(log.Matching("recall").empty());
    log.Clear();
    c.OnServerModeMessage(9);
    EXPECT_FALSE(PlaybackMode.load());
    EXPECT_EQ(view.rowCount, 4);
    EXPECT_TRUE(log.Has("scan"));
    EXPECT_LT(log.IndexOf("scan"), log.IndexOf("setup 0/0"));
    EXPECT_FALSE(log.Has("panel open 0"));  // panels are not reopened when playback ends
}

// ---- remote control -----------------------------------------------------------------------------

TEST_F(MainWindowController, RemoteRequestsAreProcessedLiveOnlyAndPowerRequestsArePosted)
{
    Start();
    const uint8_t bytes[3] = {1, 2, 3};
    // Without a TCP processor, the request is dropped.
    c.OnTcpCommand(3, bytes);  // no processor
    EXPECT_FALSE(log.Has("tcp process 3"));
    host.tcpProcessor = true;
    // This marks a restart request as the request is processed. It lets the test see whether the
    // power message gets posted.
    host.onTcp = [] { RestartWindowsRequested = true; };
    // In playback, the request is neither processed nor able to post a power message.
    PlaybackMode = true;
    c.OnTcpCommand(3, bytes);
    EXPECT_FALSE(log.Has("tcp process 3"));
    EXPECT_FALSE(log.Has("post windowsoff"));
    PlaybackMode = false;
    view.visiblePanels = {1};
    c.OnTcpCommand(3, bytes);
    // The request is processed first and "post windowsoff" is the last call. The panel refresh
    // waits for the posted display call.
    EXPECT_EQ(log.calls.front(), "tcp process 3");
    EXPECT_EQ(log.calls.back(), "post windowsoff");
    c.RunPostedDisplayRefresh();
    EXPECT_TRUE(log.Has("panel refresh 1"));
    EXPECT_FALSE(log.Has("savelast"));  // the shut-down waits for the posted message
}

class MainWindowRemoteRefresh : public MainWindowController {
protected:
    void SetUp() override
    {
        Start();
        host.tcpProcessor = true;
        host.sampleRate = 20;  // every tick works
        view.panels = {0, 1, 2, 3};
        view.visiblePanels = {0, 2};
    }
    void Request()
    {
        // A four-byte request. Its content is not examined here; host.tcpRequestHeldSetting
        // decides whether it counts as changing a setting.
        const uint8_t bytes[4] = {'F', 'R', 'Q', '1'};
        c.OnTcpCommand(4, bytes);
    }
    // Counts the refreshes owed to remote requests, as opposed to "panel live" refreshes from the
    // tick.
    size_t PanelRefreshes() const { return log.Matching("panel refresh ").size(); }
};

TEST_F(MainWindowRemoteRefresh, ABurstInOnePassRefreshesEachPanelOnceAfterThePass)
{
    // Fifty requests in one pass give one posted refresh. Running it refreshes all four panels
    // once each, including hidden panels 1 and 3.
    for (int i = 0; i < 50; ++i)
        Request();
    EXPECT_EQ(log.Count("tcp process 4"), 50u);
    EXPECT_EQ(view.refreshPosts, 1);
    EXPECT_EQ(PanelRefreshes(), 0u);
    c.RunPostedDisplayRefresh();
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(log.Count("panel refresh " + std::to_string(s)), 1u) << s;
    Request();  // the next pass posts again
    EXPECT_EQ(view.refreshPosts, 2);
}

TEST_F(MainWindowRemoteRefresh, OneRequestIsOnThePanelOnceThePostedCallRunsBeforeTheNextTick)
{
    Request();
    EXPECT_EQ(PanelRefreshes(), 0u);
    c.RunPostedDisplayRefresh();
    EXPECT_EQ(log.Count("panel refresh 0"), 1u);
    const size_t before = PanelRefreshes();
    c.Timer20Timer();
    EXPECT_EQ(PanelRefreshes(), before);  // the tick's own live refresh, nothing owed
    EXPECT_TRUE(log.Has("panel live 0"));
}

TEST_F(MainWindowRemoteRefresh, ARequestOfQueriesOnlyRefreshesNothing)
{
    // Queries-only requests change no setting, so nothing is posted or refreshed.
    host.tcpRequestHeldSetting = false;
    for (int i = 0; i < 5; ++i)
        Request();
    EXPECT_EQ(log.Count("tcp process 4"), 5u);
    EXPECT_EQ(view.refreshPosts, 0);
    EXPECT_FALSE(log.Has("post refresh"));
    EXPECT_EQ(PanelRefreshes(), 0u);
}

TEST_F(MainWindowRemoteRefresh, NothingRefreshesOnceTheShutdownBegan)
{
    // Ended at once, and a full clean-up waiting for the loop of another window to end.
    const std::function<void(Qm48V3Controller&)> shutdowns[] = {
        [](Qm48V3Controller& program) { program.ShutdownImmediate(); },
        [&](Qm48V3Controller& program) {
            // One nested loop makes ShutdownProgram wait instead of freeing at once.
            view.nestedDepth = 1;
            program.ShutdownProgram();
        }};
    const uint8_t bytes[1] = {'X'};
    for (const auto& shutdown : shutdowns) {
        // Each shut-down kind gets its own controller, because a shut-down runs once per run.
        Qm48V3Controller program(host, view, options);
        program.InitProgram();
        ASSERT_TRUE(program.FormShow());
        program.StartAfterShow();
        log.Clear();
        program.OnTcpCommand(1, bytes);
        // A refresh is already posted when the shut-down begins. Running it afterwards, or a late
        // request, must log nothing.
        ASSERT_TRUE(log.Has("post refresh"));
        shutdown(program);
        log.Clear();
        program.RunPostedDisplayRefresh();
        program.OnTcpCommand(1, bytes);  // a read that still arrives
        EXPECT_TRUE(log.calls.empty());
    }
}

TEST_F(MainWindowController, WindowsOffRunsTheCleanUpThenThePowerRequest)
{
    Start();
    c.OnWindowsOffMessage();  // neither flag: nothing
    EXPECT_TRUE(log.calls.empty());
    ShutdownWindowsRequested = true;
    // With the power-off flag set, the clean-up runs first. "card free" comes before "poweroff",
    // and only then does the log end and the window close.
    c.OnWindowsOffMessage();
    EXPECT_TRUE(ProgramEnding.load());
    EXPECT_LT(log.IndexOf("card free"), log.IndexOf("poweroff"));
    EXPECT_LT(log.IndexOf("poweroff"), log.IndexOf("endlog state=0"));  // its outcome is logged
    EXPECT_LT(log.IndexOf("poweroff"), log.IndexOf("close"));
    EXPECT_FALSE(log.Has("restart"));
}

TEST(MainWindowHost, PowerRequestsGoToTheProcessPowerControl)
{
    // The process-wide power control is swapped for a recorder and the previous one is put back
    // before the checks. This way other tests see the original.
    platform::RecordingPowerControl recorder;
    platform::PowerControl& previous = platform::CurrentPowerControl();
    platform::SetCurrentPowerControl(&recorder);
    rxv2options o;
    // The host is built with null pointers; only the power calls and options are used here. false
    // asks for power-off and true for restart.
    Qm48V3ProgramHost host(nullptr, nullptr, o);
    host.PowerOffHost(false);
    host.PowerOffHost(true);
    platform::SetCurrentPowerControl(&previous);
    using R = platform::RecordingPowerControl::Request;
    EXPECT_EQ(recorder.Requests(), (std::vector<R>{R::PowerOff, R::Restart}));
}

// ---- downconverter menus ---------------------------------------------------------------------------

TEST_F(MainWindowController, NumberOfDownconvertersFromFourToTwo)
{
    options.NumQm48cCards = 4;
    Start();
    // This is set again after Start for the same reason: InitProgram writes defaults.
    options.NumQm48cCards = 4;
    view.promptAccept = true;
    view.promptAnswer = 2;
    view.insideDialog = [&] { EXPECT_EQ(Ticks(4), 0); };  // the timer pauses
    c.MenuNumQm48CCardsClick();
    // All four links are killed before the count changes. Only the two kept are initialised again,
    // and the state is saved before the first kill.
    const std::vector<std::string> links{"kill 0", "kill 1", "kill 2", "kill 3", "numqm48c 2", "init 0", "init 1"};
    std::vector<std::string> seen;
    for (const auto& call : log.calls)
        if (call.rfind("kill", 0) == 0 || call.rfind("init", 0) == 0 || call.rfind("numqm48c", 0) == 0)
            seen.push_back(call);
    EXPECT_EQ(seen, links);
    EXPECT_EQ(options.NumQm48cCards, 2);
    EXPECT_LT(log.IndexOf("savelast"), log.IndexOf("kill 0"));
    EXPECT_TRUE(c.Started());
}

TEST_F(MainWindowController, PortDialogRelinksBeforeAndAfterAndSavesWhenAccepted)
{
    options.NumQm48cCards = 1;
    Start();
    options.NumQm48cCards = 1;
    view.portAccept = true;
    c.MenuQm48CConfigureClick();
    // The sequence is: a pause, relink, save, then the dialog; after acceptance, a second save and
    // relink. When declined, only the first save is made.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"sleep 500", "kill 0", "init 0", "savelast", "portdialog run",
                                                   "savelast", "kill 0", "init 0"}));
    log.Clear();
    view.portAccept = false;
    c.MenuQm48CConfigureClick();
    EXPECT_EQ(log.Count("savelast"), 1u);
}

// ---- shut-down ----------------------------------------------------------------------------------

TEST_F(MainWindowController, FullCleanUpUnderTheServerInOrder)
{
    host.underServer = true;
    Start();
    view.gtOpen = true;
    // Under the server, the full clean-up includes cancelling the open GT dialog, the heartbeat,
    // and freeing the link before the window closes.
    EXPECT_TRUE(c.FormCloseQuery());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"sleep 10", "panels keep places", "tcp free", "savelast",
                                                   "alive stop", "gt cancel", "rows free", "panels free", "card free",
                                                   "endlog state=0", "heartbeat", "link free", "close", "quit"}));
    EXPECT_TRUE(ProgramEnding.load());
    log.Clear();
    // Every later shut-down entry returns without a call, since the clean-up has already run for
    // this program.
    c.ShutdownProgram();
    c.ShutdownImmediate();
    c.OnServerShutdownMessage(0);
    EXPECT_TRUE(log.calls.empty());  // once per run
}

TEST_F(MainWindowController, StandaloneCleanUpKeepsThePositionAndLeavesTheLinkToTheEnd)
{
    Start();
    view.left = 321;
    view.top = 77;
    // Standalone, the window's left and top are stored in MainScreenPosX and MainScreenPosY. The
    // link, heartbeat and GT calls are left out.
    c.OnServerShutdownMessage(0);
    EXPECT_EQ(MainScreenPosX, 321);
    EXPECT_EQ(MainScreenPosY, 77);
    EXPECT_LT(log.IndexOf("panels keep places"), log.IndexOf("savelast"));  // a panel moved and not left
    EXPECT_FALSE(log.Has("heartbeat"));
    EXPECT_FALSE(log.Has("link free"));
    EXPECT_FALSE(log.Has("gt cancel"));
}

TEST_F(MainWindowController, ImmediateCleanUpSavesNothingAndStopsTheHeartbeatBeforeTheLinkGoes)
{
    host.underServer = true;
    Start();
    // Code 1 runs the immediate path. It saves nothing, frees no cards, and stops the heartbeat
    // before freeing the link.
    c.OnServerShutdownMessage(1);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"endlog state=0", "alive stop", "link free", "close", "quit"}));
}

TEST_F(MainWindowController, ShutdownInsideADialogWaitsForTheOutermostHandler)
{
    host.underServer = true;
    options.NumQm48cCards = 1;
    Start();
    options.NumQm48cCards = 1;
    view.portAccept = true;
    view.insideDialog = [&] {
        // Inside the dialog, the shut-down only marks the program as ending and closing, and ends
        // the modal run. The clean-up is posted, to run after the menu handler returns.
        c.OnServerShutdownMessage(0);
        EXPECT_TRUE(ProgramEnding.load());
        EXPECT_EQ(ProgramState.load(), StateClosing);
        EXPECT_FALSE(log.Has("card free"));  // the dialog's handler is still on the stack
    };
    c.MenuQm48CConfigureClick();
    EXPECT_TRUE(log.Has("end modal"));
    // The only save is the one made before the dialog; the save after acceptance is skipped.
    EXPECT_EQ(log.Count("savelast"), 1u);  // not the accepted dialog's save
    EXPECT_EQ(log.Count("init 0"), 1u);    // no relink after the ended run
    EXPECT_EQ(view.deferredPosts, 1);
    EXPECT_FALSE(log.Has("card free"));
    log.Clear();
    c.RunDeferredShutdown();
    // This matches the full clean-up order, but without "gt cancel", because no GT dialog is open.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"sleep 10", "panels keep places", "tcp free", "savelast",
                                                   "alive stop", "rows free", "panels free", "card free",
                                                   "endlog state=0", "heartbeat", "link free", "close", "quit"}));
}

TEST_F(MainWindowController, ShutdownWhileTheGTDialogRunsCancelsItAndItsOpenerFreesIt)
{
    Start();
    // The close happens inside the GT dialog. The dialog's opener frees it when the modal run
    // ends, so the later clean-up finds nothing to cancel.
    view.insideDialog = [&] { c.FormCloseQuery(); };
    c.MenuGoverTClick();
    ASSERT_TRUE(log.Has("gt freed"));
    c.RunDeferredShutdown();
    EXPECT_TRUE(log.Has("card free"));
    EXPECT_FALSE(log.Has("gt cancel"));  // ended with the modal runs; nothing left open to cancel
}

TEST_F(MainWindowController, ShutdownInALoopOfAnotherWindowWaitsUntilThatLoopHasEnded)
{
    Start();
    view.nestedDepth = 1;
    c.OnServerShutdownMessage(0);
    EXPECT_TRUE(log.Has("end modal"));
    EXPECT_EQ(view.deferredPosts, 1);
    // While nestedDepth is still 1, the deferred shut-down posts itself again instead of freeing.
    // It frees only once the depth is 0.
    c.RunDeferredShutdown();  // still inside: looks again later
    EXPECT_EQ(view.deferredPosts, 2);
    EXPECT_FALSE(log.Has("card free"));
    view.nestedDepth = 0;
    c.RunDeferredShutdown();
    EXPECT_TRUE(log.Has("card free"));
    EXPECT_EQ(log.calls.back(), "quit");
}

TEST_F(MainWindowController, KeyKClosesAndKillNeedsTheDebugMenu)
{
    Start();
    c.FormKeyUp('J');
    c.ButtonKillClick();
    EXPECT_FALSE(log.Has("close"));
    // Key code 75 closes the window. 'J' does not, and the kill button closes only while the debug
    // controls are visible.
    c.FormKeyUp(75);
    EXPECT_EQ(log.Count("close"), 1u);
    view.debugVisible = true;
    c.ButtonKillClick();
    EXPECT_EQ(log.Count("close"), 2u);
}

TEST_F(MainWindowController, TerminateHandlerRunsTheFullCleanUp)
{
    Start();
    // The terminate handler runs the same full clean-up, with save and card free, and leaves the
    // state StateClosed.
    c.TerminateHandler();
    EXPECT_TRUE(log.Has("savelast"));
    EXPECT_TRUE(log.Has("card free"));
    EXPECT_EQ(ProgramState.load(), StateClosed);
}

TEST_F(MainWindowController, StayOnTopBringsVisiblePanelsForwardOnDeactivation)
{
    Start();
    // Deactivation does nothing unless stayOnTop is set. With it set, panels 0 and 3 are brought
    // forward and panel 5 gets no call.
    view.visiblePanels = {0, 3, 5};
    c.OnApplicationDeactivate();
    EXPECT_TRUE(log.calls.empty());
    host.stayOnTop = true;
    c.OnApplicationDeactivate();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"panel front 0", "panel front 3"}));
}

}  // namespace
