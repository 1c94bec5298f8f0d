// The real Qm48V3 on the card model against hostile peers on loopback: an allowed client that
// sends without pause, a refused address that connects two hundred times a second, and
// connections that wait while the program is out of descriptors. The program's memory stays
// flat, the other client is served all along, a termination signal is acted on at once, the
// log grows by a few lines, not one per refusal, and no descriptor shortage spins the program
// or costs the last state.
#include "support/testenv.h"
#include "support/peerload.h"
#include "support/tcpclientloop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <cerrno>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using peerload::Clock;
using peerload::Drain;
using peerload::MsSince;
using peerload::ResidentKb;
using peerload::RoundTrip;

size_t LogLines(const std::string& root)
{
    std::ifstream in(root + "/SYSTEM/ERLOGS/Qm48V3.Log", std::ios::binary);
    return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

std::string ReadLog(const std::string& root)
{
    std::ifstream in(root + "/SYSTEM/ERLOGS/Qm48V3.Log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 1e9;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The lowest descriptor number the process has free.
size_t FirstFreeDescriptor(pid_t pid)
{
    std::vector<bool> used;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const size_t n = std::strtoul(it->path().filename().c_str(), nullptr, 10);
        if (n >= used.size())
            used.resize(n + 1, false);
        used[n] = true;
    }
    size_t n = 0;
    while (n < used.size() && used[n])
        ++n;
    return n;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Sends 1460-byte blocks of "STR1;" as fast as the connection takes them and reads (and drops)
// every reply, until stop is set.
class Flooder {
public:
    explicit Flooder(uint16_t port) : fd_(tcploop::Connect(port))
    {
        if (fd_ >= 0) {
            SetNonBlocking(fd_);
            thread_ = std::thread([this] { Run(); });
        }
    }
    ~Flooder() { Stop(); }
    bool Connected() const { return fd_ >= 0; }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    size_t Sent() const { return sent_; }
    // When the program closed the connection (an end of stream, a reset, a refused send), if it did.
    bool ClosedByProgram() const { return closed_; }
    Clock::time_point ClosedAt() const { return Clock::time_point(Clock::duration(closedAt_.load())); }

private:
    void Closed()
    {
        closedAt_ = Clock::now().time_since_epoch().count();
        closed_ = true;
    }
    void Run()
    {
        std::string block;
        while (block.size() < 1460)
            block += "STR1;";
        size_t offset = 0;
        char buffer[65536];
        while (!stop_) {
            pollfd p{fd_, POLLIN | POLLOUT, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            if (p.revents & POLLIN) {
                const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    return Closed();
            }
            if (p.revents & POLLOUT) {
                const ssize_t n = ::send(fd_, block.data() + offset, block.size() - offset, MSG_NOSIGNAL);
                if (n > 0) {
                    sent_ += static_cast<size_t>(n);
                    offset = (offset + static_cast<size_t>(n)) % block.size();
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    return Closed();
                }
            }
            if (p.revents & (POLLERR | POLLHUP))
                return Closed();
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> sent_{0};
    std::atomic<bool> closed_{false};
    std::atomic<Clock::rep> closedAt_{0};
    std::thread thread_;
};

class Qm48V3UnderLoad : public testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // The address checker keeps freed blocks from reuse (256 MB of them): with that the
        // program's resident memory grows with any churn, so the program runs with a small one.
        const char* options = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(options ? options : "") + ":quarantine_size_mb=1").c_str(), 1);
#endif
        port = tcploop::FreePort();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(program.Start(testenv::BinDir() + "/Qm48V3", testenv::Root(), port, "127.0.0.1"));
        ASSERT_TRUE(tcploop::WaitFor(10000, [&] { return (fd = tcploop::Connect(port)) >= 0; }));
        // Served, not only accepted by the kernel.
        ASSERT_GT(RoundTrip(fd, "ATC1", "ATC1=", 10000), 0.0);
    }
    void TearDown() override
    {
        if (fd >= 0)
            ::close(fd);
        if (program.pid > 0) {
            EXPECT_EQ(program.Stop(), 0);
        }
    }

    tcploop::Qm48V3WithRemote program;
    uint16_t port = 0;
    int fd = -1;
};

}  // namespace

// One client floods for 5 s: the program's memory stays where it was, a second client is
// answered at once all along, and the termination signal during the flood ends the program.
TEST_F(Qm48V3UnderLoad, AFloodingClientNeitherGrowsTheProgramNorStarvesAnother)
{
    Drain(fd, 300);
    const long before = ResidentKb(program.pid);
    ASSERT_GT(before, 0);
    Flooder flood(port);
    ASSERT_TRUE(flood.Connected());
    std::vector<double> trips;
    long peak = before;
    int unanswered = 0;
    const auto t0 = Clock::now();
    while (MsSince(t0) < 5000) {
        const double ms = RoundTrip(fd, "ATC1", "ATC1=", 3000);
        trips.push_back(ms < 0 ? 3000.0 : ms);  // one that never came counts as the whole wait
        unanswered += ms < 0;
        peak = std::max(peak, ResidentKb(program.pid));
        Drain(fd, 50);
    }
    const double median = Median(trips);
    std::printf("flood: %zu bytes sent, resident %ld kB -> peak %ld kB (+%ld kB), second client %zu round trips, "
                "median %.2f ms, max %.2f ms, %d unanswered\n",
                flood.Sent(), before, peak, peak - before, trips.size(), median,
                trips.empty() ? 0.0 : *std::max_element(trips.begin(), trips.end()), unanswered);
    EXPECT_GT(flood.Sent(), size_t{1} << 20);  // it did flood
    EXPECT_LT(peak - before, 10 * 1024) << "kB";
    EXPECT_LT(median, 100.0);
    EXPECT_EQ(unanswered, 0);

    // The termination signal, the flood still running: acted on at once, that is the clients
    // are let go (the clean-up's first step) within a second. The rest of the clean-up commits
    // files, after the flood has gone: on a busy disk that alone may take longer.
    const auto t1 = Clock::now();
    ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
    int status = 0;
    const bool ended = tcploop::WaitFor(10000, [&] { return ::waitpid(program.pid, &status, WNOHANG) == program.pid; });
    const double endMs = MsSince(t1);
    flood.Stop();
    const double dropMs =
        flood.ClosedByProgram() ? std::chrono::duration<double, std::milli>(flood.ClosedAt() - t1).count() : -1.0;
    std::printf("flood: SIGTERM to the flooding client let go %.0f ms, to exit %.0f ms\n", dropMs, endMs);
    ASSERT_TRUE(ended);
    program.pid = -1;
    ASSERT_TRUE(flood.ClosedByProgram());
    EXPECT_LT(dropMs, 1000.0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
}

// 200 connects a second for 5 s from a refused address: the allowed client's round trips stay
// short and the log says once what happened, with a count, not once per connect.
TEST_F(Qm48V3UnderLoad, AConnectFloodFromARefusedAddressNeitherFreezesNorFillsTheLog)
{
    Drain(fd, 300);
    const size_t linesBefore = LogLines(testenv::Root());
    std::atomic<bool> stop{false};
    std::atomic<int> connects{0};
    std::thread refused([&] {
        std::vector<std::pair<int, Clock::time_point>> open;
        auto next = Clock::now();
        while (!stop) {
            if (Clock::now() >= next) {
                next += std::chrono::milliseconds(5);
                const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                sockaddr_in local{};
                local.sin_family = AF_INET;
                ::inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
                sockaddr_in peer{};
                peer.sin_family = AF_INET;
                peer.sin_port = htons(port);
                peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                    (::connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 || errno == EINPROGRESS)) {
                    open.emplace_back(s, Clock::now());
                    ++connects;
                } else if (s >= 0) {
                    ::close(s);
                }
            }
            // Each is closed once the program has closed it, or after a second.
            for (auto it = open.begin(); it != open.end();) {
                char c;
                const bool old = MsSince(it->second) > 1000;
                if (old || ::recv(it->first, &c, 1, MSG_DONTWAIT) == 0) {
                    ::close(it->first);
                    it = open.erase(it);
                } else {
                    ++it;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        for (auto& o : open)
            ::close(o.first);
    });
    std::vector<double> trips;
    int unanswered = 0;
    const auto t0 = Clock::now();
    while (MsSince(t0) < 5000) {
        const double ms = RoundTrip(fd, "ATC1", "ATC1=", 3000);
        trips.push_back(ms < 0 ? 3000.0 : ms);
        unanswered += ms < 0;
        Drain(fd, 20);
    }
    stop = true;
    refused.join();
    Drain(fd, 500);
    const size_t linesAfter = LogLines(testenv::Root());
    const double median = Median(trips);
    std::printf("refused flood: %d connects, allowed client %zu round trips, median %.2f ms, max %.2f ms, "
                "%d unanswered, log +%zu lines\n",
                connects.load(), trips.size(), median,
                trips.empty() ? 0.0 : *std::max_element(trips.begin(), trips.end()), unanswered,
                linesAfter - linesBefore);
    EXPECT_GT(connects.load(), 500);
    EXPECT_LT(median, 5.0);
    EXPECT_EQ(unanswered, 0);
    EXPECT_LT(linesAfter - linesBefore, 20u);
    const std::string log = ReadLog(testenv::Root());
    EXPECT_NE(log.find("New client connected. IP = 127.0.0.2\r\nNOT ALLOWED TO CONNECT.  DISCONNECTING"),
              std::string::npos);
}


// The program out of descriptors (its limit lowered to what it holds, and connections waiting
// that it cannot take): it does not spin on them, a client is served again once they have
// gone, and at SIGTERM with every descriptor held again by peers the last-state file is
// still written.
TEST_F(Qm48V3UnderLoad, OutOfDescriptorsNeitherSpinsNorLosesTheLastState)
{
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checker looks at an object's type through a pipe of its own: with
    // no descriptor left it finds every object invalid and ends the program. The normal build
    // runs this case.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    ASSERT_GT(program.pid, 0);
    Drain(fd, 300);
    const rlim_t held = peerload::OpenDescriptors(program.pid) + 4;
    const rlimit limit{held, held};
    ASSERT_EQ(::prlimit(program.pid, RLIMIT_NOFILE, &limit, nullptr), 0);
    std::vector<int> peers;
    for (int i = 0; i < 40; ++i)
        peers.push_back(peerload::ConnectWaiting(port));
    const double cpu0 = peerload::CpuSeconds(program.pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double share = (peerload::CpuSeconds(program.pid) - cpu0) / (MsSince(t0) / 1000.0);
    std::printf("out of descriptors: %.1f %% of a core\n", share * 100.0);
    EXPECT_LT(share, 0.25);

    peerload::CloseAll(peers);
    EXPECT_TRUE(tcploop::WaitFor(10000, [&] {
        const int fresh = tcploop::Connect(port);
        const bool served = fresh >= 0 && RoundTrip(fresh, "ATC1", "ATC1=", 1000) > 0;
        if (fresh >= 0)
            ::close(fresh);
        return served;
    })) << "no client served once the descriptors were free";

    for (int i = 0; i < 40; ++i)
        peers.push_back(peerload::ConnectWaiting(port));
    Drain(fd, 500);
    bool ended = false;
    const std::string text = program.TerminateAndReadLastState(ended);
    EXPECT_TRUE(ended);
    peerload::CloseAll(peers);
    EXPECT_NE(text.find("TcpRemoteAddress=127.0.0.1"), std::string::npos) << "the last state was not written";
}

// Out of descriptors with no client connected, so the clean-up has none of theirs to free: the
// last state is still written at SIGTERM, from the descriptors the program holds in reserve.
TEST_F(Qm48V3UnderLoad, OutOfDescriptorsWithNoClientStillSavesTheLastState)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    ASSERT_GT(program.pid, 0);
    Drain(fd, 300);
    const size_t withClient = peerload::OpenDescriptors(program.pid);
    ::close(fd);
    fd = -1;
    ASSERT_TRUE(tcploop::WaitFor(10000, [&] { return peerload::OpenDescriptors(program.pid) < withClient; }))
        << "the program did not let the client go";
    // The limit bounds descriptor numbers: at the program's lowest free number, nothing more
    // can be opened, as when peers have filled every number up to the limit.
    const rlim_t firstFree = FirstFreeDescriptor(program.pid);
    const rlimit limit{firstFree, firstFree};
    ASSERT_EQ(::prlimit(program.pid, RLIMIT_NOFILE, &limit, nullptr), 0);

    bool ended = false;
    const std::string text = program.TerminateAndReadLastState(ended);
    EXPECT_TRUE(ended);
    EXPECT_NE(text.find("TcpRemoteAddress=127.0.0.1"), std::string::npos) << "the last state was not written";
    const std::string log = ReadLog(testenv::Root());
    EXPECT_EQ(log.find("Last state: could not write"), std::string::npos) << log;
    EXPECT_NE(log.find("PROGRAM END"), std::string::npos);
}
