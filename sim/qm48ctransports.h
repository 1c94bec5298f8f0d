// Transports of the downconverter model:
// - Qm48CInProcessLink: one request frame in, the reply out, on the caller's thread.
// - Qm48CStreamServer: serves the model on a byte-stream descriptor from a thread of its own.
//   Qm48CPtyServer puts it behind a pseudo-terminal and the symlink <root>/SYSTEM/
//   HARDWARECONFIGURATION/ports/COMn, so the driver opens it as an ordinary serial port and
//   every callback kind of its port worker fires for real (started, write done, read done,
//   ended on hang-up).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/qm48cmodel.h"

class Qm48CInProcessLink {
public:
    // The reply (faults applied; Silent or HangUp give none, LateMs is slept) into `reply`.
    // Returns its length, cut to replyCapacity; 0 when nothing was answered.
    int32_t Exchange(const uint8_t* frame, int32_t frameLength, uint8_t* reply, int32_t replyCapacity);
    // Runs fn on the model under the link's lock.
    void WithModel(const std::function<void(Qm48CModel&)>& fn);

private:
    std::mutex mutex_;
    Qm48CModel model_;
};

class Qm48CStreamServer {
public:
    Qm48CStreamServer() = default;
    ~Qm48CStreamServer();   // stops and joins the thread, closes the descriptor
    Qm48CStreamServer(const Qm48CStreamServer&) = delete;
    Qm48CStreamServer& operator=(const Qm48CStreamServer&) = delete;

    // Serves the model on fd (owned from now on). False when the thread cannot be set up.
    bool Serve(int fd);
    void Stop();
    // Closes the descriptor now: the far side sees a hang-up. The thread ends.
    void HangUp();
    // From now on nothing is read (so nothing answered) until Stop or HangUp; true once the
    // thread has taken the pause. Called between exchanges.
    bool PauseReading();
    bool Serving() const { return fd_ >= 0 && !ended_.load(); }

    void WithModel(const std::function<void(Qm48CModel&)>& fn);
    // Every byte received so far, in order (requests as the wire carried them).
    std::vector<uint8_t> Received();
    int32_t ReadCalls() const { return readCalls_.load(); }   // reads that returned bytes
    int32_t RepliesWritten() const { return repliesWritten_.load(); }   // replies written whole

private:
    void Run();

    std::mutex mutex_;
    Qm48CModel model_;
    std::vector<uint8_t> received_;
    std::thread thread_;
    std::atomic<int> fd_{-1};
    int wakeFd_ = -1;
    std::atomic<bool> stopFlag_{false};
    std::atomic<bool> hangUpFlag_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> pausedSeen_{false};
    std::atomic<int32_t> readCalls_{0};
    std::atomic<int32_t> repliesWritten_{0};
};

class Qm48CPtyServer : public Qm48CStreamServer {
public:
    ~Qm48CPtyServer();   // stops, removes the symlink it made
    // Creates the pseudo-terminal (raw, so the line never echoes) and, with portIndex 0..31,
    // the symlink <rootDir>/SYSTEM/HARDWARECONFIGURATION/ports/COM<portIndex+1> -> slave (an
    // existing entry of that name is replaced). portIndex -1 makes no link. False on failure.
    bool Start(const std::string& rootDir, int32_t portIndex);
    const std::string& SlavePath() const { return slavePath_; }
    // Pauses the server and fills the line toward it until the pty refuses more, so a write of
    // the port that opened the slave never completes. False when that could not be done.
    bool StallLine();
    const std::string& LinkPath() const { return linkPath_; }

private:
    std::string slavePath_;
    std::string linkPath_;
    int slaveKeepFd_ = -1;   // held so the master never reads a hang-up between two clients
};
