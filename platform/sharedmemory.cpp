/*
 * Wraps one POSIX shared memory object as a descriptor, its size and at most one read-write view.
 * Open or Create fills fd_ and size_, and each first closes whatever was held before. Map then
 * maps size_ bytes, and Close unmaps and closes but leaves the name in place until Remove unlinks
 * it. Open refuses an object that belongs to another user, is not a regular file, or is shorter
 * than asked, all before anything is mapped.
 */
#include "platform/sharedmemory.h"

#include "platform/naming.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

SharedMemory::~SharedMemory() { Close(); }

std::string SharedMemory::ObjectName(const std::string& logicalName)
{
    return "/" + MachineWideName(logicalName);
}

SharedMemory::Result SharedMemory::Open(const std::string& logicalName, size_t minimumSize)
{
    Close();
    // glibc adds O_NOFOLLOW, so a planted symlink in the shm folder is not followed.
    int fd = ::shm_open(ObjectName(logicalName).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        // Only ENOENT is reported as Missing, so a caller can tell an object not yet created from
        // one it cannot open.
        return errno == ENOENT ? Result::Missing : Result::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return Result::Failed;
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return Result::WrongOwner;
    }
    // A zero-length object is refused even when minimumSize is 0, so Map never gets a size it
    // would refuse.
    if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<size_t>(st.st_size) < minimumSize ||
        st.st_size == 0) {
        ::close(fd);
        return Result::TooSmall;
    }
    fd_ = fd;
    size_ = static_cast<size_t>(st.st_size);
    return Result::Ok;
}

SharedMemory::Result SharedMemory::Create(const std::string& logicalName, size_t size)
{
    Close();
    const std::string name = ObjectName(logicalName);
    ::shm_unlink(name.c_str());
    // O_EXCL after the unlink makes the create fail rather than reuse an object put in place
    // between the two calls.
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Result::Failed;
    }
    // The umask may not take bits away from 0600, but make sure nothing else is set.
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        ::shm_unlink(name.c_str());
        return Result::Failed;
    }
    fd_ = fd;
    size_ = size;
    return Result::Ok;
}

bool SharedMemory::Map()
{
    if (fd_ < 0 || size_ == 0)
        return false;
    if (view_ != nullptr)
        return true;
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        return false;
    }
    view_ = static_cast<uint8_t*>(p);
    return true;
}

bool SharedMemory::Unmap()
{
    if (view_ == nullptr)
        return true;
    // view_ is cleared even when munmap fails, so a later Map maps afresh.
    bool ok = ::munmap(view_, size_) == 0;
    view_ = nullptr;
    return ok;
}

size_t SharedMemory::ObjectSize() const
{
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0)
        return 0;
    return static_cast<size_t>(st.st_size);
}

bool SharedMemory::ReplaceViewWithPrivateMemory()
{
    if (view_ == nullptr)
        return false;
    // MAP_FIXED swaps the pages in one step: another thread writing through the view meanwhile
    // lands in the object or in the new pages, never in a hole.
    void* p = ::mmap(view_, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p == MAP_FAILED) {
        return false;
    }
    return true;
}

void SharedMemory::Close()
{
    Unmap();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

bool SharedMemory::Remove(const std::string& logicalName)
{
    return ::shm_unlink(ObjectName(logicalName).c_str()) == 0;
}

void ZeroMappedBytes(uint8_t* data, size_t n)
{
    if (data == nullptr || n == 0)
        return;
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t end = begin + n;
    // first rounds begin up to a page and last rounds end down. With 4096-byte pages, data at
    // 0x1010 and n 0x3000 give first 0x2000 and last 0x4000, so 0x2000 bytes are released and
    // 0xFF0 plus 0x10 bytes are written.
    const uintptr_t first = (begin + page - 1) & ~(page - 1);
    const uintptr_t last = end & ~(page - 1);
    if (first < last && ::madvise(reinterpret_cast<void*>(first), last - first, MADV_REMOVE) == 0) {
        std::memset(data, 0, first - begin);
        std::memset(reinterpret_cast<uint8_t*>(last), 0, end - last);
        return;
    }
    // When no whole page lies in range, or madvise refuses (as for private memory), every byte is
    // written.
    std::memset(data, 0, n);
}

}  // namespace platform
