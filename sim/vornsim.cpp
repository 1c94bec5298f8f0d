/*
 * Stands in for the server side of one client row. Create makes the client event, a serial and a
 * non-serial event per stream, and the SizePos and CwSizePos areas, then stores the server's
 * process id. Destroy closes and removes all of them by name. Writers fill SizePos and getters
 * read the client's fields from CwSizePos, each after checking the mapped size. A code is
 * delivered by storing it with its copy and setting the client event; an acknowledgement shows as
 * AckCounter rising by one.
 */
#include "sim/vornsim.h"

#include <chrono>
#include <cstring>
#include <spawn.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// The predicate is checked before the deadline, so a condition already true returns true even with
// timeoutMs 0. A null stopped leaves only the deadline.
bool WaitUntil(uint32_t timeoutMs, bool (*stopped)(), auto predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (predicate())
            return true;
        if (std::chrono::steady_clock::now() >= deadline || (stopped != nullptr && stopped()))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

// A row outside 0..HwClientRows-1 falls back to row 11; every object name is derived from row_.
VornSim::VornSim(int32_t row) : row_(row < 0 || row >= hwlayout::HwClientRows ? 11 : row) {}

VornSim::~VornSim() { Destroy(); }

bool VornSim::Create(size_t sizePosBytes, size_t cwSizePosBytes)
{
    Destroy();
    // Set before anything can fail, so a later Destroy also removes a partially made set.
    created_ = true;
    bool ok = clientEvent_.Create(hwlayout::ClientEventName(row_));
    for (int32_t i = 0; i < hwlayout::StreamsPerRow; ++i) {
        // Each result is and-ed after the call, so every object is attempted even after an earlier
        // one failed.
        ok = serialEvents_[i].Create(hwlayout::SerialEventName(row_, i)) && ok;
        ok = nonSerialEvents_[i].Create(hwlayout::NonSerialEventName(row_, i)) && ok;
    }
    using R = platform::SharedMemory::Result;
    ok = cwSizePos_.Create(hwlayout::CwSizePosName(row_), cwSizePosBytes) == R::Ok && cwSizePos_.Map() && ok;
    ok = sizePos_.Create(hwlayout::SizePosName(row_), sizePosBytes) == R::Ok && sizePos_.Map() && ok;
    if (!ok)
        return false;
    // ftruncate gave zeros already; the server's own process id goes first.
    if (sizePosBytes >= 4)
        hwlayout::StoreU32(sizePos_.Data(), hwlayout::ServerProcessIdOffset, static_cast<uint32_t>(::getpid()));
    return true;
}

void VornSim::Destroy()
{
    // A Destroy without Create, or the destructor after an explicit Destroy, removes nothing.
    if (!created_)
        return;
    created_ = false;
    sizePos_.Close();
    cwSizePos_.Close();
    clientEvent_.Close();
    platform::SharedMemory::Remove(hwlayout::SizePosName(row_));
    platform::SharedMemory::Remove(hwlayout::CwSizePosName(row_));
    platform::NamedEvent::Remove(hwlayout::ClientEventName(row_));
    for (int32_t i = 0; i < hwlayout::StreamsPerRow; ++i) {
        serialEvents_[i].Close();
        nonSerialEvents_[i].Close();
        platform::NamedEvent::Remove(hwlayout::SerialEventName(row_, i));
        platform::NamedEvent::Remove(hwlayout::NonSerialEventName(row_, i));
    }
}

// Every writer and reader checks the area is big enough for the field, so a deliberately
// small area (refusal tests) never makes the stand-in itself fault.
#define VORN_NEED(mem, end) ((mem).IsMapped() && (mem).Size() >= (end))

void VornSim::WritePlacement(int32_t left, int32_t top, int32_t width, bool minimized)
{
    // The area must reach past the minimized byte, otherwise none of the four fields is written.
    if (!VORN_NEED(sizePos_, hwlayout::WindowMinimizedOffset + 1))
        return;
    uint8_t* p = sizePos_.Data();
    hwlayout::StoreI32(p, hwlayout::WindowWidthOffset, width);
    hwlayout::StoreI32(p, hwlayout::WindowLeftOffset, left);
    hwlayout::StoreI32(p, hwlayout::WindowTopOffset, top);
    hwlayout::StoreU8(p, hwlayout::WindowMinimizedOffset, minimized ? 1 : 0);
}

void VornSim::WritePlaybackFlag(int32_t stream, uint8_t value)
{
    // A stream outside 0..StreamsPerRow-1, or an area not reaching ProjectSetupNamesOffset, writes
    // nothing.
    if (stream < 0 || stream >= hwlayout::StreamsPerRow || !VORN_NEED(sizePos_, hwlayout::ProjectSetupNamesOffset))
        return;
    hwlayout::StoreU8(sizePos_.Data(), hwlayout::PlaybackFlagOffset(row_, stream), value);
}

void VornSim::WriteProjectName(int32_t stream, const std::string& name)
{
    if (stream < 0 || stream >= hwlayout::StreamsPerRow || !VORN_NEED(sizePos_, hwlayout::HwDataAreaOffset))
        return;
    const size_t at = hwlayout::ProjectSetupNameOffset(row_, stream);
    // Exactly ProjectSetupNameBytes bytes are written: a shorter name is zero-padded and a longer
    // one is cut with no terminator. For a field of N bytes, "abc" leaves N-3 zeros.
    for (size_t i = 0; i < hwlayout::ProjectSetupNameBytes; ++i)
        hwlayout::StoreU8(sizePos_.Data(), at + i, i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
}

void VornSim::WriteDataArea(size_t offset, const void* data, size_t length)
{
    // The length test is written as a subtraction so it cannot overflow. With a 100-byte area and
    // offset 10, length 90 is accepted and 91 is refused.
    if (offset > hwlayout::HwDataAreaBytes || length > hwlayout::HwDataAreaBytes - offset ||
        !VORN_NEED(sizePos_, hwlayout::SizePosUsedBytes))
        return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i)
        hwlayout::StoreU8(sizePos_.Data(), hwlayout::HwDataAreaOffset + offset + i, bytes[i]);
}

void VornSim::WriteCodes(int32_t code, int32_t copy)
{
    // An area not reaching the end of the copy field stores neither the code nor its copy.
    if (!VORN_NEED(sizePos_, hwlayout::MessageCodeCopyOffset + 4))
        return;
    hwlayout::StoreI32(sizePos_.Data(), hwlayout::MessageCodeOffset, code);
    hwlayout::StoreI32(sizePos_.Data(), hwlayout::MessageCodeCopyOffset, copy);
}

bool VornSim::Signal() { return clientEvent_.IsOpen() && clientEvent_.Set(); }

bool VornSim::SendCode(int32_t code, uint32_t timeoutMs)
{
    // The counter is read before the write, so the wait expects exactly one more acknowledgement.
    // For example, with a counter of 5 it waits for 6; if the counter jumps to 7, the wait runs to
    // its timeout.
    const uint32_t before = AckCounter();
    WriteCodes(code, code);
    return Signal() && WaitAck(before + 1, timeoutMs);
}

bool VornSim::SendRaw(int32_t code, int32_t copy, uint32_t waitMs)
{
    const uint32_t before = AckCounter();
    WriteCodes(code, copy);
    return Signal() && WaitAck(before + 1, waitMs);
}

// Signals without reading or waiting on AckCounter.
bool VornSim::PostCode(int32_t code)
{
    WriteCodes(code, code);
    return Signal();
}

// The test is equality, not at-least: a counter past expected keeps waiting until the timeout or a
// stop.
bool VornSim::WaitAck(uint32_t expected, uint32_t timeoutMs)
{
    return WaitUntil(timeoutMs, stopped_, [&] { return AckCounter() == expected; });
}

uint32_t VornSim::ClientProcessId() const
{
    // Returns 0 both before a client stores its id and when the area is under 8 bytes, so
    // WaitForClient keeps waiting in either case.
    return VORN_NEED(sizePos_, 8) ? hwlayout::LoadU32(sizePos_.Data(), hwlayout::ClientProcessIdOffset) : 0;
}

// Each expansion defines one const getter. It returns 0 when CwSizePos does not reach offset plus
// the field width: 4 bytes here, 1 for VORN_CW_U8.
#define VORN_CW_U32(name, offset) \
    uint32_t VornSim::name() const \
    { \
        return VORN_NEED(cwSizePos_, (offset) + 4) ? hwlayout::LoadU32(cwSizePos_.Data(), offset) : 0; \
    }
#define VORN_CW_U8(name, offset) \
    uint8_t VornSim::name() const \
    { \
        return VORN_NEED(cwSizePos_, (offset) + 1) ? hwlayout::LoadU8(cwSizePos_.Data(), offset) : 0; \
    }
VORN_CW_U32(WindowHeight, hwlayout::CwWindowHeightOffset)
VORN_CW_U32(ProgramState, hwlayout::CwProgramStateOffset)
VORN_CW_U8(PlaybackMode, hwlayout::CwPlaybackModeOffset)
VORN_CW_U8(Closing, hwlayout::CwClosingOffset)
VORN_CW_U8(Alive, hwlayout::CwAliveOffset)
VORN_CW_U32(HeartbeatCounter, hwlayout::CwHeartbeatCounterOffset)
VORN_CW_U32(AckCounter, hwlayout::CwAckCounterOffset)

bool VornSim::ReadDataArea(size_t offset, void* out, size_t length) const
{
    // Uses the same bounds as WriteDataArea; on false, out is left untouched.
    if (offset > hwlayout::HwDataAreaBytes || length > hwlayout::HwDataAreaBytes - offset ||
        !VORN_NEED(sizePos_, hwlayout::SizePosUsedBytes))
        return false;
    auto* bytes = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = hwlayout::LoadU8(sizePos_.Data(), hwlayout::HwDataAreaOffset + offset + i);
    return true;
}

bool VornSim::WaitForClient(uint32_t timeoutMs) const
{
    return WaitUntil(timeoutMs, stopped_, [&] { return ClientProcessId() != 0; });
}

pid_t VornSim::StartClient(const std::string& program, const std::vector<std::string>& moreArguments)
{
    // The arguments are the program path as given, then Vorn8x, then the row, then any extra
    // arguments.
    std::vector<std::string> args{program, "Vorn8x", std::to_string(row_)};
    args.insert(args.end(), moreArguments.begin(), moreArguments.end());
    std::vector<char*> argv;
    // The pointers point into args, which stays unchanged and alive until posix_spawn returns.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The caller's environment (the name prefix with it), and never a modal box in the client.
    std::vector<std::string> env{"QM48_NO_BOXES=1"};
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::strncmp(*e, "QM48_NO_BOXES=", 14) != 0)
            env.push_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so program must be a usable path; a nonzero result gives
    // -1.
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}
