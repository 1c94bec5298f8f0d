/*
 * Sets up both ends of the server link's shared objects. The constructor opens (client) or creates
 * (server) the client event and the own row's serial and non-serial stream events. It then
 * attaches SizePos and CwSizePos and stamps the process id into SizePos. Attaching always unmaps
 * and closes first, then opens or creates, then maps; the server zeroes the areas and the client
 * writes its data area byte. CheckSizes guards later passes: once an object has shrunk, both views
 * become private memory under a lock, and every later check is false.
 */
#include "app/core/hwsharedmemclass.h"

#include "receiver/hwsharedmemlayout.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Says why an object the server should have made was not taken, beside the line the
// server's operators know.
void LogRefusal(const char* area, platform::SharedMemory::Result result, size_t minimum)
{
    using R = platform::SharedMemory::Result;
    // Only these two results get a reason here; any other failure leaves just the caller's line.
    if (result == R::TooSmall)
        LogInfo(std::string(area) + " refused: smaller than " + std::to_string(minimum) + " bytes", 1, false);
    else if (result == R::WrongOwner)
        LogInfo(std::string(area) + " refused: owned by another user", 1, false);
}

}  // namespace

hwsharedmemclass::hwsharedmemclass(bool serverSide, int32_t row, uint32_t processId, uint8_t dataAreaByte)
{
    // The row indexes the per-row tables of SizePos; a negative one would too.
    if (row > 13 || row < 0) {
        // A row outside 0..13 would index past the per-row tables, so the process logs, sounds the
        // alarm and ends with code 3 through std::_Exit, which runs no destructors or atexit
        // handlers.
        LogInfo("NOT ENOUGH PROCESSES DEFINED.  SOFTWARE, ADD A PROCESS,  ABORT PROGRAM", row, false);
        SpeakerAlarm();
        std::fputs("Abnormal program termination\n", stderr);
        std::_Exit(3);
    }
    ClientRow = row;
    ServerSide = serverSide;
    DataAreaByte = dataAreaByte;
    // Views start null so the first AttachSharedMem has nothing to unmap.
    SizePosView = nullptr;
    CwSizePosView = nullptr;

    OpenOrCreateEvent(ClientEvent, hwlayout::ClientEventName(row));
    // Only SerialEvents[row] and NonSerialEvents[row] are opened; the other rows' events stay
    // unopened.
    for (int32_t i = 0; i < hwlayout::StreamsPerRow; ++i) {
        if (!OpenOrCreateEvent(SerialEvents[row][i], hwlayout::SerialEventName(row, i)))
            LogInfoStr("missed getting serial handle", row, false);
        if (!OpenOrCreateEvent(NonSerialEvents[row][i], hwlayout::NonSerialEventName(row, i)))
            LogInfoStr("missed getting non serial handle", row, false);
    }

    AttachSharedMem();

    // Server and client write to different offsets, so each side's id survives the other's.
    // Nothing is written when mapping failed.
    if (SizePosView != nullptr)
        hwlayout::StoreU32(SizePosView,
                           ServerSide ? hwlayout::ServerProcessIdOffset : hwlayout::ClientProcessIdOffset, processId);
}

hwsharedmemclass::~hwsharedmemclass()
{
    ClientEvent.Close();
    for (auto& row : SerialEvents)
        for (auto& e : row)
            e.Close();
    for (auto& row : NonSerialEvents)
        for (auto& e : row)
            e.Close();
    UnmapSharedMem();
    SizePosMapping.Close();
    CwSizePosMapping.Close();
}

bool hwsharedmemclass::OpenOrCreateEvent(platform::NamedEvent& event, const std::string& name)
{
    // The server creates each name and a client only opens it, so a client that starts before the
    // server gets no events.
    return ServerSide ? event.Create(name) : event.Open(name);
}

bool hwsharedmemclass::AttachSharedMem()
{
    // Dropping old views and handles first lets a second attach start clean.
    UnmapSharedMem();
    SizePosMapping.Close();
    CwSizePosMapping.Close();
    if (!(ServerSide ? CreateSharedMem() : OpenSharedMem()))
        return false;
    return MapSharedMem();
}

bool hwsharedmemclass::OpenSharedMem()
{
    using R = platform::SharedMemory::Result;
    // Only the used part is ever touched; a shorter object would fault on access.
    R r = SizePosMapping.Open(hwlayout::SizePosName(ClientRow), hwlayout::SizePosUsedBytes);
    // A client takes SizePos only if it holds at least the used bytes; the full size is made only
    // by the server.
    if (r != R::Ok) {
        LogRefusal("SizePos", r, hwlayout::SizePosUsedBytes);
        LogInfoStr("Could not create file-mapping object for SizePos.", 1, false);
        return false;
    }
    LogInfoStr("Got Client Shared Mem", 0, false);
    r = CwSizePosMapping.Open(hwlayout::CwSizePosName(ClientRow), hwlayout::CwSizePosBytes);
    if (r != R::Ok) {
        LogRefusal("CwSizePos", r, hwlayout::CwSizePosBytes);
        LogInfoStr("Could not create file-mapping object for CwSizePos.", 1, false);
        // On failure SizePos is closed too, so a client holds both objects or neither.
        SizePosMapping.Close();
        return false;
    }
    LogInfoStr("Got Client CwHW Shared Mem", ClientRow, false);
    return true;
}

bool hwsharedmemclass::CreateSharedMem()
{
    using R = platform::SharedMemory::Result;
    // The server makes SizePos at its full size, larger than what a client demands.
    if (SizePosMapping.Create(hwlayout::SizePosName(ClientRow), hwlayout::SizePosBytes) != R::Ok) {
        LogInfoStr("Could not create file-mapping object for SizePos.", 1, false);
        return false;
    }
    LogInfoStr("Got Server HW Shared Mem", ClientRow, false);
    if (CwSizePosMapping.Create(hwlayout::CwSizePosName(ClientRow), hwlayout::CwSizePosBytes) != R::Ok) {
        LogInfoStr("Could not create file-mapping object for CwSizePos.", 1, false);
        return false;
    }
    LogInfoStr("Got Server CwHW Shared Mem", ClientRow, false);
    return true;
}

bool hwsharedmemclass::MapSharedMem()
{
    if (!SizePosMapping.Map()) {
        LogInfoStr("Could not map view of file for SizePos.", 2, false);
        return false;
    }
    SizePosView = SizePosMapping.Data();
    // The server clears only the used part of SizePos but all of CwSizePos.
    if (ServerSide)
        std::memset(SizePosView, 0, hwlayout::SizePosUsedBytes);
    else
        hwlayout::StoreU8(SizePosView, hwlayout::HwDataAreaOffset, DataAreaByte);
    if (!CwSizePosMapping.Map()) {
        LogInfoStr("Could not map view of file for CwSizePos.", 2, false);
        return false;
    }
    CwSizePosView = CwSizePosMapping.Data();
    if (ServerSide)
        std::memset(CwSizePosView, 0, hwlayout::CwSizePosBytes);
    return true;
}

bool hwsharedmemclass::CheckSizes(bool sizePosToo)
{
    // Once dropped, this answers without the lock.
    if (dropped_.load())
        return false;
    if (SizePosView == nullptr || CwSizePosView == nullptr)
        return true;  // nothing mapped, nothing to fault on
    // Without sizePosToo, sizePos is set to what is needed, so only CwSizePos is compared. A
    // client whose CwSizePos reports fewer than CwSizePosBytes is dropped even when SizePos is
    // whole.
    const size_t sizePosNeeded = ServerSide ? hwlayout::SizePosBytes : hwlayout::SizePosUsedBytes;
    const size_t sizePos = sizePosToo ? SizePosMapping.ObjectSize() : sizePosNeeded;
    const size_t cwSizePos = CwSizePosMapping.ObjectSize();
    if (sizePos >= sizePosNeeded && cwSizePos >= hwlayout::CwSizePosBytes)
        return true;
    // Two threads may both see a short object; the second one to get the lock finds dropped_ set
    // and returns false without swapping or logging again.
    std::lock_guard<std::mutex> lock(dropLock_);
    if (dropped_.load())
        return false;
    // Swapping in private memory keeps every pointer into the views valid while cutting them off
    // from the objects.
    SizePosMapping.ReplaceViewWithPrivateMemory();
    CwSizePosMapping.ReplaceViewWithPrivateMemory();
    dropped_.store(true);
    // When both objects are short, only SizePos is named.
    const bool sizePosShort = sizePos < sizePosNeeded;
    LogInfo(std::string(sizePosShort ? "SizePos" : "CwSizePos") + " shrank to " +
                std::to_string(sizePosShort ? sizePos : cwSizePos) + " bytes while mapped: server link dropped",
            2, false);
    return false;
}

bool hwsharedmemclass::UnmapSharedMem()
{
    bool ok = true;
    // Each view is nulled even when its unmap fails, so a later call does not try it again.
    if (SizePosView != nullptr && !SizePosMapping.Unmap()) {
        LogInfoStr("Could not unmap view of file for SizePos.", 2, false);
        ok = false;
    }
    SizePosView = nullptr;
    if (CwSizePosView != nullptr && !CwSizePosMapping.Unmap()) {
        LogInfoStr("Could not unmap view of file for CwSizePos.", 2, false);
        ok = false;
    }
    CwSizePosView = nullptr;
    return ok;
}
