// The server link that the main window owns: attaches to the server's shared objects, writes
// the heartbeat, applies the window placement the server asks for, and dispatches the server's
// message codes on the GUI thread. Inert (opens nothing, starts nothing) when not enabled.
#pragma once

#include "app/core/hwsharedmemclass.h"
#include "app/core/servereventthread.h"
#include "app/core/serverwindow.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QObject;
class QTimer;

class hwclientsharebaseclass {
public:
    // wakeGuiThread: how the message thread gets a dispatcher call onto the GUI thread. Empty: a
    // zero-time timer of the GUI thread's, started through the Qt event loop. Tests pass their own.
    hwclientsharebaseclass(bool enabled, int32_t row, ServerWindow* mainWindow, uint8_t dataAreaByte,
                           std::function<void()> wakeGuiThread = {});
    ~hwclientsharebaseclass();
    hwclientsharebaseclass(const hwclientsharebaseclass&) = delete;
    hwclientsharebaseclass& operator=(const hwclientsharebaseclass&) = delete;

    void StartServerLink();
    void StopServerLink();
    bool IsServerLinkReady() const;
    // Before a pass that writes the shared objects (the card access object's data area lies in
    // SizePos): false once the link was dropped because the server shrank an object.
    bool CheckSharedMem();
    void ApplyServerPlacement(const uint8_t* placementBlock, uint8_t* cwSizePosView);
    // The placement the server has in SizePos now (the live and playback mode handlers).
    void ApplyServerPlacement();
    void WriteHeartbeat();
    void ProcessServerMessages();
    // The application message hook: never handles the message (always false).
    bool OnApplicationMessage();

    // Reads of this row in SizePos for the mode handlers; out-of-range streams and a missing
    // area give 0 / false.
    int32_t CountPlaybackStreams() const;
    // The stream's project setup name, read within its 64 bytes. False (and logged) when the
    // name would leave the project folder: '/', '\', "..", ':' or a control byte.
    bool ReadProjectSetupName(int32_t stream, std::string& name) const;

    std::unique_ptr<servereventthread> EventThread;
    ServerWindow* MainWindow = nullptr;
    bool ShutdownPosted = false;
    bool SweepPhase = false;
    std::atomic<bool> LinkReady{false};
    std::unique_ptr<hwsharedmemclass> SharedMem;
    bool Enabled = false;
    int32_t ClientRow = 0;
    uint8_t DataAreaByte = 0;
    std::atomic<int32_t> PlaybackStreamCount{0};

private:
    std::function<void()> wakeGuiThread_;
    QTimer* wakeTimer_ = nullptr;      // queued starts of it die with it
    QObject* messageHook_ = nullptr;   // the event filter on the application
    bool inDispatch_ = false;          // a window operation of a sweep may deliver events
};
