// The real Qm48V3 on the card model under the server stand-in, with remote control on, and a
// plain blocking socket client for it. Shared by the end-to-end tests and the benchmarks.
#pragma once

#include "app/core/programstate.h"
#include "app/core/qm48setupfiles.h"
#include "common/core/inifile.h"
#include "sim/modelconfig.h"
#include "sim/vornsim.h"
#include "support/childprocess.h"
#include "support/freeport.h"
#include "support/waitfor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tcploop {

using support::WaitFor;

// Ports to listen on that no connect can take meanwhile (tests/support/freeport.h).
using support::FreePort;

// An IPv4 socket address: the dotted address `ip` (port 0 to bind any) or 127.0.0.1 when null.
inline sockaddr_in Ipv4Address(const char* ip, uint16_t port = 0)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (ip != nullptr)
        ::inet_pton(AF_INET, ip, &a.sin_addr);
    else
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A connected socket to 127.0.0.1:port from the address `from`, or -1.
inline int Connect(uint16_t port, const char* from = "127.0.0.1")
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local = Ipv4Address(from);
    sockaddr_in peer = Ipv4Address(nullptr, port);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool SendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Waits until the deadline for bytes and appends what one read brings: their count, 0 when the
// peer closed the connection (or it failed), -1 when the time ran out first.
inline ssize_t ReadSome(int fd, std::string& out, std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return -1;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return -1;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
        return 0;
    out.append(buffer, static_cast<size_t>(n));
    return n;
}

// Appends to out until it holds `size` bytes; false on a close, an error or the time limit.
inline bool ReadTo(int fd, std::string& out, size_t size, int ms = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < size)
        if (ReadSome(fd, out, deadline) <= 0)
            return false;
    return true;
}

// Bytes received until the peer closes (true) or the time runs out (false).
inline bool ReadUntilClosed(int fd, std::string& out, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const ssize_t n = ReadSome(fd, out, deadline);
        if (n <= 0)
            return n == 0;
    }
}

// True while something listens on the loopback or any-address TCP port (read from /proc, so
// the program under test sees no connection).
inline bool ListeningOn(uint16_t port)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, hex) == 0)
                return true;
        }
    }
    return false;
}

struct StartOptions {
    // Stream panels open at start (streams 1..panels), through the server option
    // DisplayLastHwSetup and the last-state file's visible flags.
    int panels = 0;
    // How often the start-up is looked at; a finer step times it more closely.
    int pollMs = 10;
    // Keys of the card model's file set before the start: section, key, value.
    std::vector<std::vector<std::string>> modelKeys;
    // How long the program may take to turn to the state running.
    int startLimitS = 50;
};

// Qm48V3 started in `root` (the caller's current folder) under a fresh server stand-in, with
// remote control on `port` for `allowed`.
class Qm48V3WithRemote {
public:
    bool Start(const std::string& program, const std::string& root, uint16_t port, const std::string& allowed,
               const StartOptions& options = {})
    {
        namespace fs = std::filesystem;
        root_ = root;
        fs::create_directories(root + "/SYSTEM/ERLOGS");
        fs::create_directories(root + LastStateFolder);
        if (!sim::CreateDefaultModelConfig(sim::ModelConfigPathForRoot(root)))
            return false;
        for (const auto& k : options.modelKeys)
            if (k.size() != 3 || !IniWriteString(sim::ModelConfigPathForRoot(root), k[0], k[1], k[2]))
                return false;
        {
            std::ofstream last(root + LastStateFolder + LastStateFileName, std::ios::binary);
            last << "[QM48P3_Area]\r\nNumProgCards=0\r\n";
            for (int s = 0; s < options.panels; ++s)
                last << "[QM48 Position Area Qm48Num_" << s << "]\r\nCard " << s + 1 << "_ScreenWasVisible=YES\r\n";
            last << "[TCP INFO]\r\nWantTcpControl=YES\r\nTcpRemoteAddress=" << allowed << "\r\nTcpPortNum=" << port
                 << "\r\n";
        }
        if (options.panels > 0) {
            fs::create_directories(root + "/SYSTEM/OPTIONS");
            std::ofstream(root + "/SYSTEM/OPTIONS/Server8xOptions.Opt", std::ios::binary)
                << "[OPERATIONS]\r\nDisplayLastHwSetup=YES\r\n";
        }
        if (!server.Create())
            return false;
        using Clock = std::chrono::steady_clock;
        const auto exec = Clock::now();
        const auto since = [&] { return std::chrono::duration<double>(Clock::now() - exec).count(); };
        runningAfterS = -1;
        listeningAfterS = -1;
        pid = server.StartClient(program);
        if (pid <= 0)
            return false;
        const auto deadline = exec + std::chrono::seconds(options.startLimitS);
        bool linked = false;
        while (Clock::now() < deadline) {
            if (listeningAfterS < 0 && ListeningOn(port))
                listeningAfterS = since();
            if (!linked)
                linked = server.WaitForClient(static_cast<uint32_t>(options.pollMs));
            if (linked) {
                server.SendCode(1, 2000);  // the placement code makes it report its state
                if (server.ProgramState() == StateRunning) {
                    runningAfterS = since();
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(options.pollMs));
        }
        if (runningAfterS < 0)
            return false;
        // Remote control starts just before the state turns to running; allow for a late listen.
        if (listeningAfterS < 0)
            WaitFor(2000, [&] {
                if (ListeningOn(port))
                    listeningAfterS = since();
                return listeningAfterS >= 0;
            });
        return true;
    }
    bool Alive() { return pid.Running(); }
    // Server shut-down code; the exit status, or -1 when it had to be ended by its id.
    int Stop(int ms = 20000)
    {
        if (pid <= 0)
            return -1;
        server.PostCode(3);
        const int code = pid.WaitExit(ms);
        return code >= 128 ? -1 : code;
    }
    // SIGTERM, with the last-state file removed first so that only what the program writes as it
    // ends counts: that file's text afterwards (empty when it was not written), ended telling
    // whether the program ended within ms.
    std::string TerminateAndReadLastState(bool& ended, int ms = 10000)
    {
        const std::string lastState = root_ + LastStateFolder + LastStateFileName;
        std::filesystem::remove(lastState);
        ended = pid > 0 && ::kill(pid, SIGTERM) == 0 && pid.WaitExit(ms) >= 0;
        std::ifstream in(lastState, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Stops the program after the server's load-project message, on which it notes which panels
    // are visible and writes that into its last-state file as it ends: the program's own count of
    // its open panels, or -1 when the message went unanswered.
    int StopCountingVisiblePanels()
    {
        // The file as the program read it at start holds the flags asked for: only its rewrite counts.
        const std::string lastState = root_ + LastStateFolder + LastStateFileName;
        std::filesystem::remove(lastState);
        const bool loaded = server.SendCode(7, 5000) && WaitFor(5000, [&] {
            server.SendCode(1, 500);
            return server.ProgramState() == StateProjectLoaded;
        });
        Stop();
        std::ifstream in(lastState, std::ios::binary);
        int visible = 0;
        for (std::string line; std::getline(in, line);)
            visible += line.find("_ScreenWasVisible=YES") != std::string::npos ? 1 : 0;
        return loaded ? visible : -1;
    }
    VornSim server;
    support::ChildProcess pid;
    // Seconds from the program's start to the state running, and to its remote control
    // listening (-1 when not seen).
    double runningAfterS = -1;
    double listeningAfterS = -1;

private:
    std::string root_;
};

}  // namespace tcploop
