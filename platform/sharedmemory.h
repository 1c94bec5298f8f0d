// Named shared memory in place of the Win32 named file mapping. A client only opens an object
// that someone else created, and checks its size and owner before it maps it: a foreign or
// too small object is refused instead of mapped into a crash. The creating side (the server
// stand-in) makes it 0600.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class SharedMemory {
public:
    enum class Result { Ok, Missing, TooSmall, WrongOwner, Failed };

    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // The POSIX object name for a logical name ("Client 11 Process"): '/' + the machine-wide
    // name, blanks kept.
    static std::string ObjectName(const std::string& logicalName);

    // Opens an existing object; never creates one. The object must belong to this user and be
    // at least minimumSize bytes long.
    Result Open(const std::string& logicalName, size_t minimumSize);
    // Creates the object afresh (a stale one of the same name is removed first), 0600, size
    // bytes of zeros.
    Result Create(const std::string& logicalName, size_t size);
    // Maps the whole object read-write.
    bool Map();
    // Unmaps the view; true when there was none or the unmap worked.
    bool Unmap();
    // Unmaps and closes the handle. The object itself stays (see Remove).
    void Close();
    static bool Remove(const std::string& logicalName);

    // The object's size now (one fstat), 0 when it cannot be asked. A peer may shrink the
    // object while it is mapped; touching a page past its end raises SIGBUS.
    size_t ObjectSize() const;
    // Puts private zero pages in place of the view at the same address, so pointers into it stay
    // valid while nothing reaches the object any more. False when there is no view or it failed.
    bool ReplaceViewWithPrivateMemory();

    bool IsOpen() const { return fd_ >= 0; }
    bool IsMapped() const { return view_ != nullptr; }
    uint8_t* Data() const { return view_; }
    size_t Size() const { return size_; }

private:
    int fd_ = -1;
    uint8_t* view_ = nullptr;
    size_t size_ = 0;
};

// Sets n bytes of a mapping to zero. The whole pages of a shared view are handed back to the
// object instead of written, so they read as zeros without a page being faulted in (17 MB of a
// fresh object otherwise cost thousands of page faults); the partial pages at either end, and
// memory the kernel cannot release that way (private or heap memory), are written.
void ZeroMappedBytes(uint8_t* data, size_t n);

}  // namespace platform
