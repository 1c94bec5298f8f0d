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
        std::lock_guard<std::mutex> lock(Mutex_);
        Model_.Reset();
        Model_.Feed(frame, static_cast<size_t>(frameLength), out);
        lateMs = Model_.Knobs.LateMs;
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
    std::lock_guard<std::mutex> lock(Mutex_);
    fn(Model_);
}

// ---------------------------------------------------------------- stream server

Qm48CStreamServer::~Qm48CStreamServer() { Stop(); }

bool Qm48CStreamServer::Serve(int fd)
{
    Stop();
    if (fd < 0)
        return false;
    WakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (WakeFd_ < 0) {
        ::close(fd);
        return false;
    }
    Fd_ = fd;
    StopFlag_.store(false);
    HangUpFlag_.store(false);
    Ended_.store(false);
    Thread_ = std::thread(&Qm48CStreamServer::Run, this);
    return true;
}

void Qm48CStreamServer::Stop()
{
    StopFlag_.store(true);
    if (WakeFd_ >= 0) {
        const uint64_t one = 1;
        ssize_t ignored = ::write(WakeFd_, &one, sizeof one);
        (void)ignored;
    }
    if (Thread_.joinable())
        Thread_.join();
    const int fd = Fd_.exchange(-1);
    if (fd >= 0)
        ::close(fd);
    if (WakeFd_ >= 0)
        ::close(WakeFd_);
    WakeFd_ = -1;
}

void Qm48CStreamServer::HangUp()
{
    HangUpFlag_.store(true);
    Stop();
}

void Qm48CStreamServer::WithModel(const std::function<void(Qm48CModel&)>& fn)
{
    std::lock_guard<std::mutex> lock(Mutex_);
    fn(Model_);
}

std::vector<uint8_t> Qm48CStreamServer::Received()
{
    std::lock_guard<std::mutex> lock(Mutex_);
    return Received_;
}

void Qm48CStreamServer::Run()
{
    uint8_t buffer[512];
    while (!StopFlag_.load()) {
        pollfd fds[2] = {{WakeFd_, POLLIN, 0}, {Fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents & POLLIN)
            break;   // Stop
        if (fds[1].revents & (POLLERR | POLLNVAL))
            break;
        if (fds[1].revents & POLLHUP && !(fds[1].revents & POLLIN)) {
            // No client on the far side (a pty whose slave is not open): wait a little.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (!(fds[1].revents & POLLIN))
            continue;
        const ssize_t n = ::read(Fd_, buffer, sizeof buffer);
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
        ReadCalls_.fetch_add(1);
        std::vector<uint8_t> reply;
        Qm48CModelKnobs knobs;
        int32_t completed = 0;
        {
            std::lock_guard<std::mutex> lock(Mutex_);
            Received_.insert(Received_.end(), buffer, buffer + n);
            completed = Model_.Feed(buffer, static_cast<size_t>(n), reply);
            knobs = Model_.Knobs;
        }
        if (knobs.HangUp && completed > 0) {
            HangUpFlag_.store(true);
            break;   // the descriptor closes below
        }
        if (reply.empty())
            continue;
        if (knobs.LateMs > 0) {
            pollfd w{WakeFd_, POLLIN, 0};
            if (::poll(&w, 1, static_cast<int>(knobs.LateMs)) > 0)
                break;
        }
        // A held reply goes out once the next request starts to arrive (a reply that missed its
        // own request's wait, on cue) or the knob is cleared, however long that takes.
        bool held = knobs.HoldReply, stopped = false;
        while (held && !stopped) {
            pollfd w[2] = {{WakeFd_, POLLIN, 0}, {Fd_, POLLIN, 0}};
            ::poll(w, 2, 2);
            stopped = (w[0].revents & POLLIN) != 0;
            std::lock_guard<std::mutex> lock(Mutex_);
            if (w[1].revents & POLLIN)
                Model_.Knobs.HoldReply = false;   // one reply only
            held = Model_.Knobs.HoldReply;
        }
        if (stopped)
            break;
        size_t done = 0;
        while (done < reply.size() && !StopFlag_.load()) {
            const ssize_t m = ::write(Fd_, reply.data() + done, reply.size() - done);
            if (m > 0) {
                done += static_cast<size_t>(m);
            } else if (m < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd w[2] = {{WakeFd_, POLLIN, 0}, {Fd_, POLLOUT, 0}};
                ::poll(w, 2, 50);
                if (w[0].revents & POLLIN)
                    break;
            } else {
                break;
            }
        }
        if (done == reply.size())
            RepliesWritten_.fetch_add(1);
    }
    Ended_.store(true);
    if (HangUpFlag_.load()) {
        // Closing the descriptor is the hang-up; done here so a knob-triggered one needs no
        // call from outside. Stop() finds it closed.
        const int fd = Fd_.exchange(-1);
        if (fd >= 0)
            ::close(fd);
    }
}

// ---------------------------------------------------------------- pseudo-terminal

Qm48CPtyServer::~Qm48CPtyServer()
{
    Stop();
    if (SlaveKeepFd_ >= 0)
        ::close(SlaveKeepFd_);
    if (!LinkPath_.empty()) {
        std::error_code ec;
        std::filesystem::remove(LinkPath_, ec);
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
    SlavePath_ = name;
    // Held open for the server's life: the master then never sees a hang-up between clients,
    // and the line is raw before any client opens it (a fresh pty echoes).
    SlaveKeepFd_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (SlaveKeepFd_ < 0) {
        ::close(master);
        return false;
    }
    struct termios t;
    if (::tcgetattr(SlaveKeepFd_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(SlaveKeepFd_, TCSANOW, &t);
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
        std::filesystem::create_symlink(SlavePath_, link, ec);
        if (ec) {
            ::close(master);
            return false;
        }
        LinkPath_ = link.string();
    }
    return Serve(master);
}
