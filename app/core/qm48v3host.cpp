/*
 * Puts MainHost onto the program's globals and objects. CardClassAccess forwards MainCardAccess
 * calls to the global progqm48class, checks card and stream indexes, and hands over its notices.
 * Qm48V3ProgramHost owns the server link, the heartbeat thread and the card access wrapper, and it
 * creates or frees the globals CardClass and ServerOptions. Order matters: CreateAliveThread must
 * come before CreateServerLink, which builds the thread from the link, and CreateCardClass after
 * it, to take the link's shared SizePosView. A std::terminate goes to the controller given by
 * SetController, at most once, and then the process aborts.
 */
#include "app/core/qm48v3host.h"

#include "app/core/alivethread.h"
#include "app/core/hwclientsharebaseclass.h"
#include "app/core/hwclienttable.h"
#include "app/core/progqm48class.h"
#include "app/core/programglobals.h"
#include "app/core/qm48setupfiles.h"
#include "app/core/serveroptionclass.h"
#include "common/core/fileutil.h"
#include "common/core/moxerrorlog.h"
#include "common/core/pcinfo.h"
#include "common/core/winoffclass.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

rxv2options RxOptions;
// Card() goes by this pointer, so it is null before CreateCardClass and after FreeCardClass.
progqm48class* CardClass = nullptr;

namespace {

// The controller that a std::terminate reaches. SetController sets it; TerminateEntry and the
// destructor clear it.
Qm48V3Controller* TerminateTarget = nullptr;

// InstallTerminateHandler installs this. It runs the controller's TerminateHandler at most once,
// then aborts in every case.
void TerminateEntry()
{
    if (Qm48V3Controller* c = TerminateTarget) {
        TerminateTarget = nullptr;  // a fault inside the clean-up must not come round again
        c->TerminateHandler();
    }
    std::abort();
}

}  // namespace

// ---- card access --------------------------------------------------------------------------------

bool CardClassAccess::SimulateMode() const { return card_.SimulateMode; }
int32_t CardClassAccess::NumStreams() const { return card_.NumStreams; }
int32_t CardClassAccess::CardCount() const { return card_.CardCount; }

// An index outside 0..MaxCards-1 never reads Cards and counts as not valid; for example, -1 or
// MaxCards gives false.
bool CardClassAccess::CardValid(int32_t card) const
{
    return card >= 0 && card < MaxCards && card_.Cards[card].CardValid;
}

bool CardClassAccess::CanDoQm48C(int32_t card) const
{
    return card >= 0 && card < MaxCards && card_.Cards[card].CanDoQm48C;
}

// Cards out of range read as 0 flashes.
int32_t CardClassAccess::LedFlashCount(int32_t card) const
{
    return card >= 0 && card < MaxCards ? card_.LedFlashCount[card] : 0;
}

// Writes to cards out of range are dropped.
void CardClassAccess::SetLedFlashCount(int32_t card, int32_t count)
{
    if (card >= 0 && card < MaxCards)
        card_.LedFlashCount[card] = count;
}

void CardClassAccess::SetupQm48(int32_t card, int32_t radio) { card_.SetupQm48(card, radio); }
void CardClassAccess::SetNumQm48C(int32_t count) { card_.SetNumQm48C(count); }
bool CardClassAccess::InitComQm48C(int32_t k) { return card_.InitComQm48C(k, options_); }
void CardClassAccess::KillComQm48C(int32_t k) { card_.KillComQm48C(k); }
void CardClassAccess::PollStreamStatus() { card_.PollStreamStatus(); }
void CardClassAccess::UpdateCardLedFlash(int32_t card) { card_.UpdateCardLedFlash(card); }
void CardClassAccess::ScanCards() { card_.ScanCards(); }

// std::exchange returns the notice and leaves it empty, so a second call gives an empty string
// until the card class sets a new one.
std::string CardClassAccess::TakeStartupNotice() { return std::exchange(card_.StartupNotice, std::string()); }
std::string CardClassAccess::TakeRadioNotice() { return std::exchange(card_.RadioNotice, std::string()); }

// Streams outside 0..MaxStreams-1 are ignored. The stream maps to its card and radio, the file is
// recalled into that card with the stream's file state, and each line the recall returns is logged
// under the stream.
void CardClassAccess::RecallProjectSetup(int32_t stream, const std::string& path)
{
    if (stream < 0 || stream >= MaxStreams)
        return;
    int32_t card = 0, radio = 0;
    StreamToCardRadio(stream, card, radio);
    const SetupRecall recall = RecallStreamSetup(path, stream, card_.Cards[card], &card_.SetupFileState[stream]);
    for (const std::string& line : recall.Lines)
        LogMessage(line, stream);
    // A refused project file leaves the stream's setup and file as they were.
    if (recall.Taken)
        card_.SetupFileName[stream] = path;
}

// ---- host -----------------------------------------------------------------------------------------

Qm48V3ProgramHost::Qm48V3ProgramHost(ServerWindow* window, void* windowHandle, rxv2options& options)
    : window_(window), windowHandle_(windowHandle), options_(options)
{
}

// Clears the terminate target first, so a terminate during teardown only aborts. Then it frees the
// heartbeat thread before the link it was built on, and the wrapper before the CardClass it refers
// to.
Qm48V3ProgramHost::~Qm48V3ProgramHost()
{
    if (TerminateTarget != nullptr)
        TerminateTarget = nullptr;
    alive_.reset();
    link_.reset();
    access_.reset();
    // After the short clean-up the library stays loaded until the process ends.
    if (CardClass != nullptr && !ProgramEnding.load()) {
        delete CardClass;
        CardClass = nullptr;
    }
    // Ends the log only if EndLogging has not already done so.
    if (logging_)
        ::EndLogging(false);
}

void Qm48V3ProgramHost::SetController(Qm48V3Controller* controller) { TerminateTarget = controller; }

void Qm48V3ProgramHost::StartLogging()
{
    const std::string name = HwClientBaseName();
    ::StartLogging(false, ProgramVersion, windowHandle_, name.c_str(), "\\SYSTEM\\ERLOGS\\", name.c_str());
    logging_ = true;
}

std::string Qm48V3ProgramHost::LogFileProblem() { return ::LogFileProblem(); }

void Qm48V3ProgramHost::InstallTerminateHandler() { std::set_terminate(&TerminateEntry); }

// Joins the root folder and the name with a slash; unlike FileExists, a folder also counts.
bool Qm48V3ProgramHost::RootFileExists(const char* name) { return PathExists(std::string(::RootDir) + "/" + name); }

// Deletes any earlier options object, so a second call does not leave the first one behind.
void Qm48V3ProgramHost::CreateServerOptions()
{
    delete ServerOptions;
    ServerOptions = new serveroptionclass(false);
}

bool Qm48V3ProgramHost::IsRunningUnderServer() { return ::IsRunningUnderServer(); }

void Qm48V3ProgramHost::LogPcInfo() { ::LogPcInfo(); }

// Only records the wish; the thread is made in CreateServerLink, so this call must come first.
void Qm48V3ProgramHost::CreateAliveThread() { wantAlive_ = true; }

void Qm48V3ProgramHost::CreateServerLink(bool underServer)
{
    link_ = std::make_unique<hwclientsharebaseclass>(underServer, HwClientIndex, window_, DataAreaByte);
    // Created suspended; it needs the link, which the first stage makes right after it.
    if (wantAlive_)
        alive_ = std::make_unique<alivethread>(link_.get(), underServer);
}

// Without a link or its shared memory, the places keep their defaults. Any earlier card class is
// deleted before the new one is made.
void Qm48V3ProgramHost::CreateCardClass()
{
    CardClassPlaces places;
    if (link_ && link_->SharedMem)
        places.SizePosView = link_->SharedMem->SizePosView;
    delete CardClass;
    CardClass = new progqm48class(places);
    access_ = std::make_unique<CardClassAccess>(*CardClass, options_);
}

MainCardAccess* Qm48V3ProgramHost::Card() { return CardClass != nullptr ? access_.get() : nullptr; }

void Qm48V3ProgramHost::SetGTCalcDefaults(rxv2options& options) { ::SetGTCalcDefaults(options.GTCalcInfo); }

namespace {

// Points the last-state load and save at the options and screen-position globals. Card fields are
// filled only while a card class exists; otherwise they stay at LastStateTarget's defaults.
LastStateTarget MakeTarget(rxv2options& options)
{
    LastStateTarget t;
    t.Options = &options;
    t.MainScreenPosX = &MainScreenPosX;
    t.MainScreenPosY = &MainScreenPosY;
    if (CardClass != nullptr) {
        t.CardCount = CardClass->CardCount;
        t.SetupFileName = CardClass->SetupFileName;
        t.Cards = CardClass->Cards;
        t.FileStates = CardClass->SetupFileState;
    }
    return t;
}

}  // namespace

void Qm48V3ProgramHost::LoadLastStateFile() { ::LoadLastStateFile(MakeTarget(options_)); }
void Qm48V3ProgramHost::SaveLastStateFile() { ::SaveLastStateFile(MakeTarget(options_)); }

void Qm48V3ProgramHost::ResumeAliveThread()
{
    if (alive_)
        alive_->Resume();
}

void Qm48V3ProgramHost::MarkServerLinkReady()
{
    if (link_)
        link_->LinkReady = true;
}

void Qm48V3ProgramHost::ProcessServerMessages()
{
    if (link_)
        link_->ProcessServerMessages();
}

void Qm48V3ProgramHost::SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void Qm48V3ProgramHost::StartTcpServer()
{
    if (Tcp.Start)
        Tcp.Start();
}

// Falls back to 10 Hz before the server options exist.
int32_t Qm48V3ProgramHost::RxStatusSampleRateHz()
{
    return ServerOptions != nullptr ? ServerOptions->srvoptinfo.RxStatusSampleRateHz : 10;
}

// False while there are no server options.
bool Qm48V3ProgramHost::DisplayLastHwSetup()
{
    return ServerOptions != nullptr && ServerOptions->srvoptinfo.DisplayLastHwSetup;
}

bool Qm48V3ProgramHost::StayOnTop()
{
    return ServerOptions != nullptr && ServerOptions->srvoptinfo.ServerHardwareStayOnTopAry[HwClientIndex];
}

void Qm48V3ProgramHost::ReloadServerOptions()
{
    if (ServerOptions != nullptr)
        ServerOptions->ReadOptions();
}

// Read with load(); 0 without a link.
int32_t Qm48V3ProgramHost::PlaybackStreamCount() { return link_ ? link_->PlaybackStreamCount.load() : 0; }

void Qm48V3ProgramHost::SetPlaybackStreamCount(int32_t count)
{
    if (link_)
        link_->PlaybackStreamCount = count;
}

int32_t Qm48V3ProgramHost::CountPlaybackStreams() { return link_ ? link_->CountPlaybackStreams() : 0; }

bool Qm48V3ProgramHost::ReadProjectSetupName(int32_t stream, std::string& name)
{
    return link_ && link_->ReadProjectSetupName(stream, name);
}

void Qm48V3ProgramHost::ApplyServerPlacement()
{
    if (link_)
        link_->ApplyServerPlacement();
}

void Qm48V3ProgramHost::CheckServerLink()
{
    if (link_)
        link_->CheckSharedMem();
}

std::string Qm48V3ProgramHost::RootDir() { return std::string(::RootDir); }

// True only for a file; a folder at the path gives false.
bool Qm48V3ProgramHost::FileExists(const std::string& path) { return PathExists(path) && !IsDirectory(path); }

// Each Tcp entry may be unset and is checked before the call; an unset processor counts as none.
bool Qm48V3ProgramHost::HasTcpProcessor() { return Tcp.HasProcessor && Tcp.HasProcessor(); }

// An unset Process returns false, so nothing shown is refreshed.
bool Qm48V3ProgramHost::ProcessTcpMessage(int32_t count, const uint8_t* bytes)
{
    return Tcp.Process && Tcp.Process(count, bytes);
}

void Qm48V3ProgramHost::FreeTcp()
{
    if (Tcp.Free)
        Tcp.Free();
}

// Frees the heartbeat thread; after this, ResumeAliveThread and the destructor find nothing to act
// on.
void Qm48V3ProgramHost::StopAliveThread() { alive_.reset(); }

// The wrapper goes before the object it refers to, and the null global makes Card() return null.
void Qm48V3ProgramHost::FreeCardClass()
{
    access_.reset();
    delete CardClass;
    CardClass = nullptr;
}

void Qm48V3ProgramHost::EndLogging()
{
    ::EndLogging(false);
    logging_ = false;
}

void Qm48V3ProgramHost::LastHeartbeat()
{
    if (link_)
        link_->WriteHeartbeat();
}

void Qm48V3ProgramHost::FreeServerLink() { link_.reset(); }

// restart picks a restart of the machine instead of a power-off.
void Qm48V3ProgramHost::PowerOffHost(bool restart)
{
    winoffclass off;
    if (restart)
        off.RestartWindows();
    else
        off.ShutDownWindows();
}
