// Cross-process part: flock on a 0600 lock file in RuntimeDir, one per machine-wide name. The
// kernel frees a flock when its holder dies, so a dead holder never blocks ("abandoned" is
// simply obtained). In-process part: one registry entry per name, shared by every NamedMutex
// object of that name, holding the owner thread and the recursion depth.
//
// A flock belongs to the open file description, which a forked child shares with its parent.
// An entry is therefore tied to the pid that opened it; used in any other pid it is left alone
// (never unlocked, only its descriptor closed) and replaced by a fresh one, so a child never
// inherits its parent's lock.
//
// This file is linked into the driver library: the registry is a leaked heap object created
// on first use; there is no global with a constructor or destructor.
#include "platform/namedmutex.h"

#include "platform/naming.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace platform {

namespace {

constexpr uint32_t InfiniteWait = 0xFFFFFFFFu;

struct Entry {
    pid_t pid = 0;
    int fd = -1;
    std::mutex gate;
    std::condition_variable released;
    std::thread::id owner;
    uint32_t depth = 0;
    bool flocked = false;
};

struct Registry {
    std::mutex* lock = new std::mutex;
    std::unordered_map<std::string, Entry*> entries;
};

constinit std::atomic<Registry*> TheRegistry{nullptr};

// A fork while another thread held the registry lock would leave the child's copy locked
// for ever; the child gets a fresh lock instead (the old one is leaked).
void AfterForkInChild()
{
    Registry* registry = TheRegistry.load();
    if (registry)
        registry->lock = new std::mutex;
}

Registry& GetRegistry()
{
    Registry* registry = TheRegistry.load(std::memory_order_acquire);
    if (registry)
        return *registry;
    auto* fresh = new Registry;
    if (TheRegistry.compare_exchange_strong(registry, fresh, std::memory_order_acq_rel)) {
        ::pthread_atfork(nullptr, nullptr, &AfterForkInChild);
        return *fresh;
    }
    delete fresh->lock;
    delete fresh;
    return *registry;
}

int OpenLockFile(const std::string& machineName)
{
    const std::string dir = RuntimeDir();
    if (dir.empty())
        return -1;
    const std::string path = dir + "/" + machineName + ".lock";
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// The entry of this name for the current process, opened afresh when the registered one was
// opened by another pid (our parent before a fork).
Entry* EntryFor(const std::string& logicalName)
{
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> hold(*registry.lock);
    const pid_t self = ::getpid();
    // Keyed by the machine-wide name: the same logical name under another prefix is another
    // mutex.
    const std::string machineName = MachineWideName(logicalName);
    Entry*& slot = registry.entries[machineName];
    if (slot != nullptr && slot->pid == self && slot->fd >= 0)
        return slot;
    if (slot != nullptr && slot->pid != self) {
        // The parent's entry: its gate may be locked by a thread that does not exist here and
        // its flock is the parent's. Close our copy of the descriptor (the parent's lock stays,
        // it keeps its own descriptor) and leak the rest.
        if (slot->fd >= 0)
            ::close(slot->fd);
        slot = nullptr;
    }
    if (slot == nullptr) {
        slot = new Entry;
        slot->pid = self;
    }
    if (slot->fd < 0)
        slot->fd = OpenLockFile(machineName);
    return slot;
}

}  // namespace

struct NamedMutex::Impl {
    std::string name;
    Entry* entry = nullptr;
};

NamedMutex::NamedMutex(const std::string& logicalName) : impl_(std::make_unique<Impl>())
{
    impl_->name = logicalName;
    impl_->entry = EntryFor(logicalName);
}

NamedMutex::~NamedMutex() = default;

bool NamedMutex::Valid() const
{
    return impl_->entry != nullptr && impl_->entry->fd >= 0;
}

const std::string& NamedMutex::Name() const
{
    return impl_->name;
}

WaitResult NamedMutex::Lock(uint32_t timeoutMs)
{
    if (impl_->entry == nullptr || impl_->entry->pid != ::getpid() || impl_->entry->fd < 0)
        impl_->entry = EntryFor(impl_->name);
    Entry& e = *impl_->entry;
    if (e.fd < 0)
        return WaitResult::Failed;

    using Clock = std::chrono::steady_clock;
    const bool infinite = timeoutMs == InfiniteWait;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
    const auto self = std::this_thread::get_id();

    std::unique_lock<std::mutex> gate(e.gate);
    if (e.depth > 0 && e.owner == self) {
        ++e.depth;
        return WaitResult::Obtained;
    }
    if (infinite) {
        e.released.wait(gate, [&] { return e.depth == 0; });
    } else if (!e.released.wait_until(gate, deadline, [&] { return e.depth == 0; })) {
        return WaitResult::Timeout;
    }
    // Claim the entry for this thread while we wait for the other processes, so threads of our
    // own process queue on the gate instead of racing for the flock.
    e.owner = self;
    e.depth = 1;
    gate.unlock();

    WaitResult result = WaitResult::Timeout;
    for (;;) {
        if (::flock(e.fd, LOCK_EX | LOCK_NB) == 0) {
            result = WaitResult::Obtained;
            break;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            result = WaitResult::Failed;
            break;
        }
        if (!infinite && Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    gate.lock();
    if (result == WaitResult::Obtained) {
        e.flocked = true;
        return result;
    }
    e.owner = std::thread::id();
    e.depth = 0;
    gate.unlock();
    e.released.notify_all();
    return result;
}

void NamedMutex::Unlock()
{
    Entry* entry = impl_->entry;
    if (entry == nullptr || entry->pid != ::getpid())
        return;  // the lock of our parent before a fork is not ours to release
    Entry& e = *entry;
    std::unique_lock<std::mutex> gate(e.gate);
    if (e.depth == 0 || e.owner != std::this_thread::get_id() || !e.flocked)
        return;
    if (--e.depth > 0)
        return;
    ::flock(e.fd, LOCK_UN);
    e.flocked = false;
    e.owner = std::thread::id();
    gate.unlock();
    e.released.notify_all();
}

namespace {

// Single-instance locks are held until the process ends; they stay reachable from here and
// are never destroyed.
struct HeldInstance {
    NamedMutex* mutex;
    HeldInstance* next;
};
constinit std::atomic<HeldInstance*> HeldInstances{nullptr};

}  // namespace

bool AcquireSingleInstance(const std::string& logicalName)
{
    auto* mutex = new NamedMutex(logicalName);
    if (mutex->Lock(0) != WaitResult::Obtained) {
        delete mutex;
        return false;
    }
    auto* held = new HeldInstance{mutex, HeldInstances.load()};
    while (!HeldInstances.compare_exchange_weak(held->next, held)) {
    }
    return true;
}

}  // namespace platform
