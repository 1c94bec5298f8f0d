// The program objects of Qm48V3 behind the controller's MainHost: the error log, the options
// object, the server link and its heartbeat thread, the card access object, the last-state
// file and (once it exists) the remote-control listener.
#pragma once

#include "app/core/qm48v3controller.h"

#include <functional>
#include <memory>

class alivethread;
class hwclientsharebaseclass;
class progqm48class;
class ServerWindow;

// The program-wide variables other units reach.
extern rxv2options RxOptions;
extern progqm48class* CardClass;

// The card access object as the controller sees it.
class CardClassAccess : public MainCardAccess {
public:
    CardClassAccess(progqm48class& cardClass, const rxv2options& options) : card_(cardClass), options_(options) {}
    bool SimulateMode() const override;
    int32_t NumStreams() const override;
    int32_t CardCount() const override;
    bool CardValid(int32_t card) const override;
    bool CanDoQm48C(int32_t card) const override;
    int32_t LedFlashCount(int32_t card) const override;
    void SetLedFlashCount(int32_t card, int32_t count) override;
    void SetupQm48(int32_t card, int32_t radio) override;
    void SetNumQm48C(int32_t count) override;
    bool InitComQm48C(int32_t k) override;
    void KillComQm48C(int32_t k) override;
    void PollStreamStatus() override;
    void UpdateCardLedFlash(int32_t card) override;
    void ScanCards() override;
    void RecallProjectSetup(int32_t stream, const std::string& path) override;
    std::string TakeStartupNotice() override;
    std::string TakeRadioNotice() override;

private:
    progqm48class& card_;
    const rxv2options& options_;
};

// The remote-control listener and processor come with their own windows; until then these
// hooks stay empty and remote control is off.
struct TcpHooks {
    std::function<void()> Start;
    std::function<bool()> HasProcessor;
    std::function<bool(int32_t count, const uint8_t* bytes)> Process;  // true: it held a setting
    std::function<void()> Free;
};

class Qm48V3ProgramHost : public MainHost {
public:
    // window: the server link's seam on the main window; windowHandle: the log's window handle.
    Qm48V3ProgramHost(ServerWindow* window, void* windowHandle, rxv2options& options);
    ~Qm48V3ProgramHost() override;
    Qm48V3ProgramHost(const Qm48V3ProgramHost&) = delete;
    Qm48V3ProgramHost& operator=(const Qm48V3ProgramHost&) = delete;

    // The controller TerminateHandler reaches.
    void SetController(Qm48V3Controller* controller);
    TcpHooks Tcp;

    void StartLogging() override;
    std::string LogFileProblem() override;
    void InstallTerminateHandler() override;
    bool RootFileExists(const char* name) override;
    void CreateServerOptions() override;
    bool IsRunningUnderServer() override;
    void LogPcInfo() override;
    void CreateAliveThread() override;
    void CreateServerLink(bool underServer) override;
    void CreateCardClass() override;
    MainCardAccess* Card() override;
    void SetGTCalcDefaults(rxv2options& options) override;
    void LoadLastStateFile() override;
    void ResumeAliveThread() override;
    void MarkServerLinkReady() override;
    void ProcessServerMessages() override;
    void SleepMs(uint32_t ms) override;
    void StartTcpServer() override;
    int32_t RxStatusSampleRateHz() override;
    bool DisplayLastHwSetup() override;
    bool StayOnTop() override;
    void ReloadServerOptions() override;
    int32_t PlaybackStreamCount() override;
    void SetPlaybackStreamCount(int32_t count) override;
    int32_t CountPlaybackStreams() override;
    bool ReadProjectSetupName(int32_t stream, std::string& name) override;
    void ApplyServerPlacement() override;
    void CheckServerLink() override;
    std::string RootDir() override;
    bool FileExists(const std::string& path) override;
    bool HasTcpProcessor() override;
    bool ProcessTcpMessage(int32_t count, const uint8_t* bytes) override;
    void SaveLastStateFile() override;
    void FreeTcp() override;
    void StopAliveThread() override;
    void FreeCardClass() override;
    void EndLogging() override;
    void LastHeartbeat() override;
    void FreeServerLink() override;
    void PowerOffHost(bool restart) override;

private:
    ServerWindow* window_;
    void* windowHandle_;
    rxv2options& options_;
    bool wantAlive_ = false;
    std::unique_ptr<hwclientsharebaseclass> link_;
    std::unique_ptr<alivethread> alive_;
    std::unique_ptr<CardClassAccess> access_;
    bool logging_ = false;
};
