// Cross-process part: a robust process-shared pthread mutex in the lock file of the name in
// LockFolder, mapped into every process that uses the name. Taking and releasing it stays in
// user space unless another thread or process holds it. The kernel marks a robust mutex whose
// holder died, and the next taker repairs it, so a dead holder never blocks ("abandoned" is
// simply obtained), also when the holder was a thread of this process. In-process part: one registry entry per name, shared by every NamedMutex
// object of that name, holding the owner thread and the recursion depth.
//
// The lock file is set up once under a flock of the file, which only serialises the set-up:
// a file whose size or marker is not right (new, left half-made by a process that died, or a
// plain lock file of an earlier build) is sized, its mutex initialised and the marker written
// last; a file that is already right is mapped without any lock.
//
// A forked child shares the mapping but none of its parent's threads. An entry is therefore
// tied to the pid that made it; used in any other pid it is left alone (never unlocked) and
// replaced by a fresh one, so a child never inherits its parent's lock. The pid is cached and
// refreshed in the child by a fork handler, so the hot path makes no system call.
//
// This file is linked into the driver library: the registry is a leaked heap object created
// on first use; there is no global with a constructor or destructor.
#include "platform/namedmutex.h"

#include "platform/naming.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <linux/futex.h>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace platform {

namespace {

constexpr uint32_t InfiniteWait = 0xFFFFFFFFu;

// The lock file's contents. The marker goes in last, once the mutex is initialised; a change
// of this layout needs a new marker.
struct SharedLock {
    uint32_t marker;
    uint32_t size;
    pthread_mutex_t mutex;
};
constexpr uint32_t LockFileMarker = 0x514D4C31u;  // "QML1"
constexpr off_t LockFileSize = sizeof(SharedLock);

struct Entry {
    pid_t pid = 0;
    std::string machineName;
    std::string path;  // empty while the runtime folder is refused
    std::mutex setUp;  // one thread of this process sets up the lock file at a time
    std::atomic<SharedLock*> shared{nullptr};
    std::atomic<uint64_t> owner{0};  // ThreadSerial of the holder, 0 when free here
    uint32_t depth = 0;              // touched by the owner thread only
};

struct Registry {
    std::mutex* lock = new std::mutex;
    std::unordered_map<std::string, Entry*> entries;
};

constinit std::atomic<Registry*> TheRegistry{nullptr};
constinit std::atomic<pid_t> CachedPid{0};

// A fork while another thread held the registry lock would leave the child's copy locked
// for ever; the child gets a fresh lock instead (the old one is leaked).
void AfterForkInChild()
{
    CachedPid.store(::getpid(), std::memory_order_relaxed);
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

// A thread's identity for the recursion check. Thread ids are reused once a thread has ended,
// and a thread that ends holding the lock must not hand its hold to the next thread given
// its id; serials never repeat.
constinit std::atomic<uint64_t> LastThreadSerial{0};
constinit thread_local uint64_t ThreadSerialValue = 0;

uint64_t ThreadSerial()
{
    if (ThreadSerialValue == 0)
        ThreadSerialValue = LastThreadSerial.fetch_add(1, std::memory_order_relaxed) + 1;
    return ThreadSerialValue;
}

// Valid once the registry exists, whose fork handler keeps it right in a child.
pid_t SelfPid()
{
    pid_t pid = CachedPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = ::getpid();
        CachedPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

SharedLock* Ready(SharedLock* lock)
{
    return __atomic_load_n(&lock->marker, __ATOMIC_ACQUIRE) == LockFileMarker && lock->size == LockFileSize ? lock
                                                                                                           : nullptr;
}

SharedLock* MapLockFile(int fd)
{
    void* p = ::mmap(nullptr, LockFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<SharedLock*>(p);
}

bool InitialiseSharedMutex(SharedLock& lock)
{
    __atomic_store_n(&lock.marker, 0u, __ATOMIC_RELAXED);
    pthread_mutexattr_t attr;
    if (::pthread_mutexattr_init(&attr) != 0)
        return false;
    const bool ok = ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                    ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                    ::pthread_mutex_init(&lock.mutex, &attr) == 0;
    ::pthread_mutexattr_destroy(&attr);
    if (!ok)
        return false;
    lock.size = LockFileSize;
    __atomic_store_n(&lock.marker, LockFileMarker, __ATOMIC_RELEASE);
    return true;
}

enum class SetUp { Done, Busy, Refused };

// Maps the lock file, setting it up first when it is not ready. Busy when another process
// holds the set-up flock past the deadline (only an earlier build holds it for longer than
// the set-up takes, and then it holds the lock).
SetUp SetUpLockFile(Entry& e, bool infinite, std::chrono::steady_clock::time_point deadline)
{
    if (e.path.empty())
        return SetUp::Refused;
    const int fd = ::open(e.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return SetUp::Refused;
    struct stat st {};
    SetUp result = SetUp::Refused;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return result;
    }
    SharedLock* lock = nullptr;
    if (st.st_size == LockFileSize) {
        lock = MapLockFile(fd);
        if (lock != nullptr && Ready(lock) == nullptr) {
            ::munmap(lock, LockFileSize);
            lock = nullptr;
        }
    }
    if (lock == nullptr) {
        result = SetUp::Busy;
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                break;
            if (errno != EWOULDBLOCK && errno != EINTR) {
                ::close(fd);
                return SetUp::Refused;
            }
            if (!infinite && std::chrono::steady_clock::now() >= deadline) {
                ::close(fd);
                return SetUp::Busy;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Another process may have finished the set-up while we waited for the flock.
        if (::fstat(fd, &st) == 0 && (st.st_size == LockFileSize || ::ftruncate(fd, LockFileSize) == 0))
            lock = MapLockFile(fd);
        if (lock != nullptr && Ready(lock) == nullptr && !InitialiseSharedMutex(*lock)) {
            ::munmap(lock, LockFileSize);
            lock = nullptr;
        }
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);  // the mapping stays
    if (lock == nullptr)
        return SetUp::Refused;
    e.shared.store(lock, std::memory_order_release);
    return SetUp::Done;
}

SetUp SetUpLocked(Entry& e, bool infinite, std::chrono::steady_clock::time_point deadline)
{
    std::lock_guard<std::mutex> hold(e.setUp);
    if (e.shared.load(std::memory_order_acquire) != nullptr)
        return SetUp::Done;
    if (e.path.empty()) {
        // Asked again each time, so a folder put right is used without a restart.
        const std::string dir = LockFolder();
        if (!dir.empty())
            e.path = dir + "/" + e.machineName + ".lock";
    }
    return SetUpLockFile(e, infinite, deadline);
}

// The entry of this name for the current process, made afresh when the registered one was
// made by another pid (our parent before a fork).
Entry* EntryFor(const std::string& logicalName)
{
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> hold(*registry.lock);
    const pid_t self = SelfPid();
    // Keyed by the machine-wide name: the same logical name under another prefix is another
    // mutex.
    const std::string machineName = MachineWideName(logicalName);
    Entry*& slot = registry.entries[machineName];
    // The parent's entry may be owned by a thread that does not exist here; it is leaked.
    if (slot != nullptr && slot->pid != self)
        slot = nullptr;
    if (slot == nullptr) {
        slot = new Entry;
        slot->pid = self;
        slot->machineName = machineName;
    }
    if (slot->shared.load(std::memory_order_acquire) == nullptr)
        SetUpLocked(*slot, false, std::chrono::steady_clock::now());
    return slot;
}

// Taking the shared mutex; a dead holder's mutex is repaired and counts as obtained. Timed
// waits run on the realtime clock in short slices against a steady deadline, so a clock step
// cannot stretch or cut the wait by more than a slice.
WaitResult TakeShared(pthread_mutex_t& mutex, bool infinite, std::chrono::steady_clock::time_point deadline,
                      uint32_t timeoutMs)
{
    int rc;
    if (infinite) {
        rc = ::pthread_mutex_lock(&mutex);
    } else if (timeoutMs == 0) {
        rc = ::pthread_mutex_trylock(&mutex);
    } else {
        constexpr auto Slice = std::chrono::milliseconds(50);
        for (;;) {
            rc = ::pthread_mutex_trylock(&mutex);
            if (rc != EBUSY)
                break;
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                break;
            const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(std::min<std::chrono::steady_clock::duration>(left, Slice));
            timespec until {};
            ::clock_gettime(CLOCK_REALTIME, &until);
            const long long ns = until.tv_nsec + wait.count();
            until.tv_sec += static_cast<time_t>(ns / 1000000000);
            until.tv_nsec = static_cast<long>(ns % 1000000000);
            rc = ::pthread_mutex_timedlock(&mutex, &until);
            if (rc != ETIMEDOUT)
                break;
        }
    }
    if (rc == EOWNERDEAD) {
        ::pthread_mutex_consistent(&mutex);
        return WaitResult::Obtained;
    }
    if (rc == 0)
        return WaitResult::Obtained;
    return rc == EBUSY || rc == ETIMEDOUT ? WaitResult::Timeout : WaitResult::Failed;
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
    Entry* e = impl_->entry;
    if (e == nullptr)
        return false;
    // A lock file whose set-up flock another process holds is there, only not free.
    return e->shared.load(std::memory_order_acquire) != nullptr ||
           SetUpLocked(*e, false, std::chrono::steady_clock::now()) != SetUp::Refused;
}

const std::string& NamedMutex::Name() const
{
    return impl_->name;
}

WaitResult NamedMutex::Lock(uint32_t timeoutMs)
{
    if (impl_->entry == nullptr || impl_->entry->pid != SelfPid())
        impl_->entry = EntryFor(impl_->name);
    Entry& e = *impl_->entry;
    const uint64_t self = ThreadSerial();
    if (e.owner.load(std::memory_order_relaxed) == self) {
        ++e.depth;
        return WaitResult::Obtained;
    }

    const bool infinite = timeoutMs == InfiniteWait;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
    SharedLock* shared = e.shared.load(std::memory_order_acquire);
    if (shared == nullptr) {
        switch (SetUpLocked(e, infinite, deadline)) {
        case SetUp::Done: break;
        case SetUp::Busy: return WaitResult::Timeout;
        case SetUp::Refused: return WaitResult::Failed;
        }
        shared = e.shared.load(std::memory_order_acquire);
    }
    const WaitResult result = TakeShared(shared->mutex, infinite, deadline, timeoutMs);
    if (result == WaitResult::Obtained) {
        e.owner.store(self, std::memory_order_relaxed);
        e.depth = 1;
    }
    return result;
}

void NamedMutex::Unlock()
{
    Entry* entry = impl_->entry;
    if (entry == nullptr || entry->pid != SelfPid())
        return;  // the lock of our parent before a fork is not ours to release
    Entry& e = *entry;
    if (e.owner.load(std::memory_order_relaxed) != ThreadSerial())
        return;
    if (--e.depth > 0)
        return;
    e.owner.store(0, std::memory_order_relaxed);
    ::pthread_mutex_unlock(&e.shared.load(std::memory_order_relaxed)->mutex);
}

namespace {

// Single-instance locks are held until the process ends; they stay reachable from here and
// are never destroyed.
struct HeldInstance {
    NamedMutex* mutex;
    HeldInstance* next;
};
constinit std::atomic<HeldInstance*> HeldInstances{nullptr};

// Why the lock file at path is refused, told from what lies there.
std::string LockFileRefusal(const std::string& path)
{
    const std::string what = "lock file " + path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return what + " cannot be made: " + std::strerror(errno);
    if (S_ISLNK(st.st_mode))
        return what + " is a symbolic link";
    if (!S_ISREG(st.st_mode))
        return what + " is not a regular file";
    if (st.st_uid != ::geteuid())
        return what + " belongs to user " + std::to_string(st.st_uid) + ", not to user " + std::to_string(::geteuid());
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return what + " cannot be opened: " + std::strerror(errno);
    ::close(fd);
    return what + " cannot be mapped";
}

// The thread id in a robust mutex's lock word: the kernel's robust-futex contract keeps the
// owner's id there while it holds the mutex and clears it when the owner dies, so it tells a
// holder without taking the mutex.
pid_t OwnerThread(SharedLock& lock)
{
    return static_cast<pid_t>(static_cast<uint32_t>(__atomic_load_n(&lock.mutex.__data.__lock, __ATOMIC_ACQUIRE)) &
                              FUTEX_TID_MASK);
}

std::string ProgramOf(long pid)
{
    char path[PATH_MAX];
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(exe.c_str(), path, sizeof path - 1);
    std::string program;
    if (n > 0) {
        program.assign(path, static_cast<size_t>(n));
        const std::string deleted = " (deleted)";  // a program rebuilt while it runs
        if (program.size() > deleted.size() && program.ends_with(deleted))
            program.resize(program.size() - deleted.size());
        program = program.substr(program.rfind('/') + 1);
    } else {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::getline(comm, program);
    }
    return program;
}

// The process of a thread id, or 0 when /proc has no such thread.
long ProcessOfThread(pid_t tid)
{
    std::ifstream status("/proc/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Tgid:", 0) == 0)
            return std::strtol(line.c_str() + 5, nullptr, 10);
    }
    return 0;
}

// The shared part of the lock of this name, set up when it was not; Busy while an earlier
// build's process holds its file.
SetUp SharedOf(const std::string& logicalName, SharedLock*& shared)
{
    Entry* e = EntryFor(logicalName);
    shared = e->shared.load(std::memory_order_acquire);
    if (shared != nullptr)
        return SetUp::Done;
    const SetUp result = SetUpLocked(*e, false, std::chrono::steady_clock::now());
    shared = e->shared.load(std::memory_order_acquire);
    return result;
}

LockHolder HolderOf(SharedLock& lock)
{
    LockHolder holder;
    const pid_t tid = OwnerThread(lock);
    if (tid == 0)
        return holder;
    holder.pid = ProcessOfThread(tid);
    if (holder.pid != 0)
        holder.program = ProgramOf(holder.pid);
    return holder;
}

}  // namespace

std::string LockRefusal(const std::string& logicalName)
{
    std::string refusal;
    const std::string dir = LockFolder(refusal);
    if (refusal.empty())
        refusal = LockFileRefusal(dir + "/" + MachineWideName(logicalName) + ".lock");
    return refusal;
}

std::string HolderText(const LockHolder& holder)
{
    if (holder.pid == 0)
        return "another process";
    return "process " + std::to_string(holder.pid) + (holder.program.empty() ? "" : " (" + holder.program + ")");
}

InstanceLock AcquireSingleInstance(const std::string& logicalName, std::string& refusal, LockHolder* holder)
{
    refusal.clear();
    if (holder != nullptr)
        *holder = LockHolder{};
    auto* mutex = new NamedMutex(logicalName);
    const WaitResult result = mutex->Lock(0);
    if (result != WaitResult::Obtained) {
        delete mutex;
        if (result == WaitResult::Timeout) {
            SharedLock* shared = nullptr;
            if (holder != nullptr && SharedOf(logicalName, shared) == SetUp::Done && shared != nullptr)
                *holder = HolderOf(*shared);
            return InstanceLock::HeldElsewhere;
        }
        refusal = LockRefusal(logicalName);
        return InstanceLock::Refused;
    }
    auto* held = new HeldInstance{mutex, HeldInstances.load()};
    while (!HeldInstances.compare_exchange_weak(held->next, held)) {
    }
    return InstanceLock::Held;
}

InstanceProbe ProbeSingleInstance(const std::string& logicalName, std::string& refusal, LockHolder* holder)
{
    refusal.clear();
    if (holder != nullptr)
        *holder = LockHolder{};
    SharedLock* shared = nullptr;
    switch (SharedOf(logicalName, shared)) {
    case SetUp::Done: break;
    case SetUp::Busy: return InstanceProbe::Held;  // an earlier build's holder keeps its file's flock
    case SetUp::Refused: refusal = LockRefusal(logicalName); return InstanceProbe::Refused;
    }
    if (OwnerThread(*shared) == 0)
        return InstanceProbe::Free;
    const LockHolder found = HolderOf(*shared);
    if (found.pid == ::getpid())
        return InstanceProbe::Free;
    if (holder != nullptr)
        *holder = found;
    return InstanceProbe::Held;
}

}  // namespace platform
