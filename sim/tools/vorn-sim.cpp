// vorn-sim: the server stand-in on the command line. Commands are read from the arguments
// (or from standard input with "-"), one word after another, and run in order:
//
//   create | create-small          the shared objects (small: a SizePos of 4096 bytes)
//   start PROGRAM                  starts a client with the marker arguments
//   wait-client MS                 waits until a client has attached
//   place LEFT TOP WIDTH MIN       window placement
//   playback STREAM VALUE          playback flag of a stream
//   project STREAM NAME            project setup name of a stream
//   code N                         sends N and expects one acknowledgement
//   nack N                         sends N and expects none (0, 11 or more)
//   raw CODE COPY                  differing copies; expects no acknowledgement
//   post N                         sends N without waiting (3, 4)
//   wait-ack N MS                  waits until AckCounter is N (the tear-down adds one)
//   wait-heartbeat MS | wait-closing MS | wait-exit MS | sleep MS
//   status                         prints the client's CwSizePos fields
//
// Every command prints one line; --out FILE writes them to FILE. Exit code 0 when every
// expectation held, 1 otherwise, 2 on a usage error. The objects are removed at the end.
// SIGTERM, SIGINT and SIGHUP stop the run: a client it started is asked to end (SIGTERM, then
// SIGKILL after ClientEndGraceMs) and reaped, the objects are removed, and the exit code is
// 128 + the signal.
#include "sim/stopsignals.h"
#include "sim/vornsim.h"

#include <charconv>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

bool ToInt(const std::string& text, long long& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Long enough for Qm48V3's own shut-down (its server link and the library's clean-up).
constexpr long long ClientEndGraceMs = 10000;

bool Stopped() { return sim::StopSignal() != 0; }

// False at the deadline, or at once when a stop signal has arrived.
bool WaitMs(long long ms, auto predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline || Stopped())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The client, by its id: asked to end, then killed when it does not, and always reaped.
void EndClient(pid_t client)
{
    if (client <= 0 || ::waitpid(client, nullptr, WNOHANG) != 0)
        return;
    ::kill(client, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ClientEndGraceMs);
    while (::waitpid(client, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(client, SIGKILL);
            ::waitpid(client, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> words;
    std::string outPath;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) {
            outPath = argv[++i];
        } else if (a == "-") {
            std::string w;
            while (std::cin >> w)
                words.push_back(w);
        } else {
            words.push_back(a);
        }
    }
    std::FILE* out = outPath.empty() ? stdout : std::fopen(outPath.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "vorn-sim: cannot write %s\n", outPath.c_str());
        return 2;
    }
    auto say = [&](const std::string& line) {
        std::fprintf(out, "%s\n", line.c_str());
        std::fflush(out);
    };

    // Before anything is made, so no stop signal can leave an object behind.
    sim::InstallStopHandlers();
    VornSim sim;
    sim.StopWaitsWhen(&Stopped);
    pid_t client = -1;
    bool allHeld = true;
    size_t at = 0;
    auto need = [&](size_t n) { return at + n <= words.size(); };
    auto number = [&](long long& v) { return ToInt(words[at++], v); };

    while (at < words.size() && !Stopped()) {
        const std::string cmd = words[at++];
        long long a = 0, b = 0, c = 0, d = 0;
        bool ok = true;
        if (cmd == "create" || cmd == "create-small") {
            ok = cmd == "create" ? sim.Create() : sim.Create(4096);
            say(cmd + (ok ? " ok" : " failed"));
        } else if (cmd == "start" && need(1)) {
            client = sim.StartClient(words[at++]);
            ok = client > 0;
            say(std::string("start ") + (ok ? std::to_string(client) : "failed"));
        } else if (cmd == "wait-client" && need(1) && number(a)) {
            ok = sim.WaitForClient(static_cast<uint32_t>(a));
            say("client " + std::to_string(sim.ClientProcessId()));
        } else if (cmd == "place" && need(4) && number(a) && number(b) && number(c) && number(d)) {
            sim.WritePlacement(static_cast<int32_t>(a), static_cast<int32_t>(b), static_cast<int32_t>(c), d != 0);
            say("place ok");
        } else if (cmd == "playback" && need(2) && number(a) && number(b)) {
            sim.WritePlaybackFlag(static_cast<int32_t>(a), static_cast<uint8_t>(b));
            say("playback ok");
        } else if (cmd == "project" && need(2) && number(a)) {
            sim.WriteProjectName(static_cast<int32_t>(a), words[at++]);
            say("project ok");
        } else if ((cmd == "code" || cmd == "nack") && need(1) && number(a)) {
            const bool acked = cmd == "code" ? sim.SendCode(static_cast<int32_t>(a))
                                             : sim.SendRaw(static_cast<int32_t>(a), static_cast<int32_t>(a));
            ok = acked == (cmd == "code");
            say(cmd + " " + std::to_string(a) + (acked ? " acked" : " not acked"));
        } else if (cmd == "raw" && need(2) && number(a) && number(b)) {
            const bool acked = sim.SendRaw(static_cast<int32_t>(a), static_cast<int32_t>(b));
            ok = !acked;
            say("raw " + std::to_string(a) + " " + std::to_string(b) + (acked ? " acked" : " not acked"));
        } else if (cmd == "post" && need(1) && number(a)) {
            ok = sim.PostCode(static_cast<int32_t>(a));
            say("post " + std::to_string(a));
        } else if (cmd == "wait-heartbeat" && need(1) && number(a)) {
            const uint32_t before = sim.HeartbeatCounter();
            ok = WaitMs(a, [&] { return sim.HeartbeatCounter() != before && sim.Alive() == 1; });
            say(std::string("heartbeat ") + (ok ? "advancing" : "still"));
        } else if (cmd == "wait-ack" && need(2) && number(a) && number(b)) {
            ok = sim.WaitAck(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
            say("ack " + std::to_string(sim.AckCounter()));
        } else if (cmd == "wait-closing" && need(1) && number(a)) {
            ok = WaitMs(a, [&] { return sim.Closing() == 1; });
            say(std::string("closing ") + (ok ? "1" : "0"));
        } else if (cmd == "wait-exit" && need(1) && number(a)) {
            int status = 0;
            ok = client > 0 && WaitMs(a, [&] { return ::waitpid(client, &status, WNOHANG) == client; });
            if (ok)
                client = -1;
            say("exit " + (ok ? std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status))
                              : std::string("none")));
        } else if (cmd == "sleep" && need(1) && number(a)) {
            WaitMs(a, [] { return false; });
        } else if (cmd == "status") {
            std::ostringstream s;
            s << "status height=" << sim.WindowHeight() << " state=" << sim.ProgramState()
              << " playback=" << int(sim.PlaybackMode()) << " closing=" << int(sim.Closing())
              << " alive=" << int(sim.Alive()) << " heartbeat=" << sim.HeartbeatCounter()
              << " ack=" << sim.AckCounter();
            say(s.str());
        } else {
            std::fprintf(stderr, "vorn-sim: bad command near '%s'\n", cmd.c_str());
            return 2;
        }
        if (!ok)
            allHeld = false;
    }
    const int stop = sim::StopSignal();
    if (stop != 0) {
        EndClient(client);
        say("stopped by signal " + std::to_string(stop));
    }
    sim.Destroy();
    if (out != stdout)
        std::fclose(out);
    if (stop != 0)
        return 128 + stop;
    return allHeld ? 0 : 1;
}
