#include "sim/qm48ctransports.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include "platform/tty.h"

// ---------------------------------------------------------------- in-process link

int32_t Qm48CInProcessLink::Exchange(const uint8_t* frame, int32_t frameLength, uint8_t* reply,
                                     int32_t replyCapacity)
{
    if (frame == nullptr || frameLength <= 0)
        return 0;
    std::vector<uint8_t> out;
    uint32_t lateMs = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        model_.Reset();
        model_.Feed(frame, static_cast<size_t>(frameLength), out);
        lateMs = model_.Knobs.LateMs;
    }
    if (out.empty())
        return 0;
    if (lateMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
    const int32_t n = out.size() < static_cast<size_t>(replyCapacity > 0 ? replyCapacity : 0)
                          ? static_cast<int32_t>(out.size())
                          : (replyCapacity > 0 ? replyCapacity : 0);
    if (n > 0 && reply != nullptr)
        std::memcpy(reply, out.data(), static_cast<size_t>(n));
    return reply != nullptr ? n : 0;
}

void Qm48CInProcessLink::WithModel(const std::function<void(Qm48CModel&)>& fn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fn(model_);
}

// ---------------------------------------------------------------- stream server

Qm48CStreamServer::~Qm48CStreamServer() { Stop(); }

bool Qm48CStreamServer::Serve(int fd)
{
    Stop();
    if (fd < 0)
        return false;
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    stopFlag_.store(false);
    hangUpFlag_.store(false);
    ended_.store(false);
    paused_.store(false);
    pausedSeen_.store(false);
    thread_ = std::thread(&Qm48CStreamServer::Run, this);
    return true;
}

void Qm48CStreamServer::Stop()
{
    stopFlag_.store(true);
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
        (void)ignored;
    }
    if (thread_.joinable())
        thread_.join();
    const int fd = fd_.exchange(-1);
    if (fd >= 0)
        ::close(fd);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
    wakeFd_ = -1;
}

bool Qm48CStreamServer::PauseReading()
{
    if (!Serving())
        return false;
    paused_.store(true);
    const uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    (void)ignored;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pausedSeen_.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pausedSeen_.load();
}

void Qm48CStreamServer::HangUp()
{
    hangUpFlag_.store(true);
    Stop();
}

void Qm48CStreamServer::WithModel(const std::function<void(Qm48CModel&)>& fn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fn(model_);
}

std::vector<uint8_t> Qm48CStreamServer::Received()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void Qm48CStreamServer::Run()
{
    uint8_t buffer[512];
    while (!stopFlag_.load()) {
        if (paused_.load()) {
            // Reads nothing until stopped: what the far side writes stays in the line.
            pausedSeen_.store(true);
            pollfd w{wakeFd_, POLLIN, 0};
            ::poll(&w, 1, -1);
            uint64_t drain = 0;
            ssize_t ignored = ::read(wakeFd_, &drain, sizeof drain);
            (void)ignored;
            continue;
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            if (stopFlag_.load())
                break;   // Stop
            uint64_t drain = 0;   // a pause: taken at the loop's top
            ssize_t ignored = ::read(wakeFd_, &drain, sizeof drain);
            (void)ignored;
            continue;
        }
        if (fds[1].revents & (POLLERR | POLLNVAL))
            break;
        if (fds[1].revents & POLLHUP && !(fds[1].revents & POLLIN)) {
            // No client on the far side (a pty whose slave is not open): wait a little.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (!(fds[1].revents & POLLIN))
            continue;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            if (errno == EIO) {   // pty master while no slave is open
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            break;
        }
        if (n == 0)
            break;
        readCalls_.fetch_add(1);
        std::vector<uint8_t> reply;
        Qm48CModelKnobs knobs;
        int32_t completed = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.insert(received_.end(), buffer, buffer + n);
            completed = model_.Feed(buffer, static_cast<size_t>(n), reply);
            knobs = model_.Knobs;
        }
        if (knobs.HangUp && completed > 0) {
            hangUpFlag_.store(true);
            break;   // the descriptor closes below
        }
        if (reply.empty())
            continue;
        if (knobs.LateMs > 0) {
            pollfd w{wakeFd_, POLLIN, 0};
            if (::poll(&w, 1, static_cast<int>(knobs.LateMs)) > 0)
                break;
        }
        // A held reply goes out once the next request starts to arrive (a reply that missed its
        // own request's wait, on cue) or the knob is cleared, however long that takes.
        bool held = knobs.HoldReply, stopped = false;
        while (held && !stopped) {
            pollfd w[2] = {{wakeFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
            ::poll(w, 2, 2);
            stopped = (w[0].revents & POLLIN) != 0;
            std::lock_guard<std::mutex> lock(mutex_);
            if (w[1].revents & POLLIN)
                model_.Knobs.HoldReply = false;   // one reply only
            held = model_.Knobs.HoldReply;
        }
        if (stopped)
            break;
        size_t done = 0;
        while (done < reply.size() && !stopFlag_.load()) {
            const ssize_t m = ::write(fd_, reply.data() + done, reply.size() - done);
            if (m > 0) {
                done += static_cast<size_t>(m);
            } else if (m < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd w[2] = {{wakeFd_, POLLIN, 0}, {fd_, POLLOUT, 0}};
                ::poll(w, 2, 50);
                if (w[0].revents & POLLIN)
                    break;
            } else {
                break;
            }
        }
        if (done == reply.size())
            repliesWritten_.fetch_add(1);
    }
    ended_.store(true);
    if (hangUpFlag_.load()) {
        // Closing the descriptor is the hang-up; done here so a knob-triggered one needs no
        // call from outside. Stop() finds it closed.
        const int fd = fd_.exchange(-1);
        if (fd >= 0)
            ::close(fd);
    }
}

// ---------------------------------------------------------------- pseudo-terminal

bool Qm48CPtyServer::StallLine()
{
    if (slaveKeepFd_ < 0 || !PauseReading())
        return false;
    // Filled from the port's side until the pty takes no more: a write of the port then never
    // completes, as on a line whose far end stopped taking bytes. The kernel moves bytes on to
    // the master's own buffer after a while, making room again: filled again until a pause
    // leaves no room twice in a row.
    uint8_t chunk[4096];
    std::memset(chunk, 0x55, sizeof chunk);
    size_t total = 0;
    int quietRounds = 0;
    for (int round = 0; round < 500 && quietRounds < 2; ++round) {
        size_t added = 0;
        for (;;) {
            const ssize_t n = ::write(slaveKeepFd_, chunk, sizeof chunk);
            if (n > 0) {
                added += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            break;
        }
        total += added;
        quietRounds = added == 0 ? quietRounds + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return quietRounds >= 2 && total > 0;
}

Qm48CPtyServer::~Qm48CPtyServer()
{
    Stop();
    if (slaveKeepFd_ >= 0)
        ::close(slaveKeepFd_);
    if (!linkPath_.empty()) {
        std::error_code ec;
        std::filesystem::remove(linkPath_, ec);
    }
}

bool Qm48CPtyServer::Start(const std::string& rootDir, int32_t portIndex)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0)
        return false;
    char name[128] = {};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return false;
    }
    slavePath_ = name;
    // Held open for the server's life: the master then never sees a hang-up between clients,
    // and the line is raw before any client opens it (a fresh pty echoes).
    slaveKeepFd_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slaveKeepFd_ < 0) {
        ::close(master);
        return false;
    }
    struct termios t;
    if (::tcgetattr(slaveKeepFd_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(slaveKeepFd_, TCSANOW, &t);
    }
    if (portIndex >= 0) {
        const std::string portName = platform::TtyPortName(portIndex);
        if (portName.empty()) {
            ::close(master);
            return false;
        }
        std::filesystem::path folder = std::filesystem::path(rootDir) / platform::TtyPortLinkFolder;
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        const std::filesystem::path link = folder / portName;
        std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(slavePath_, link, ec);
        if (ec) {
            ::close(master);
            return false;
        }
        linkPath_ = link.string();
    }
    return Serve(master);
}
