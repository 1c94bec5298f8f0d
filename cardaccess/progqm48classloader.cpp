// The driver library's loader, shared by Qm48V3 and the DSP flasher.
#include "cardaccess/progqm48classloader.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cardaccess/cardscan.h"
#include "common/core/fileutil.h"
#include "common/core/messageboxhook.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "platform/paths.h"
#include "receiver/qm48api.h"

#ifndef QM48_FALLBACK_DIR
// Without a fallback folder from the build, the second place is the current folder.
#define QM48_FALLBACK_DIR "."
#endif

namespace cardapiloader {

// The exports without which a load fails; LoadSlots checks each against the slots it bound.
const int32_t RequiredSlots[RequiredSlotCount] = {
    Qm48ApiSlot::GetSimulateMode,       Qm48ApiSlot::CountCards,
    Qm48ApiSlot::GetBoardInfo,          Qm48ApiSlot::SetUserAgcSlopeMode,
    Qm48ApiSlot::SetUserAgcSlopeValues, Qm48ApiSlot::GetBoardHasUserAgcMod,
    Qm48ApiSlot::GetBoardHasAgcZeroMod, Qm48ApiSlot::GetAgcDspSerFlashMod,
    Qm48ApiSlot::FlashCardDspFile,      Qm48ApiSlot::GetStrength,
};

// The flasher's 43 slots hold all ten.
static_assert(Qm48ApiSlot::FlashCardDspFile < Qm48ApiFlasherSlotCount &&
              Qm48ApiSlot::GetAgcDspSerFlashMod < Qm48ApiFlasherSlotCount);

std::string CardLibraryFileName() { return platform::PlatformFileName("Qm48P3_Dll.dll"); }

std::string RootLibraryPath(const std::string& fileName)
{
    // dlopen searches the system's folders for a bare name, never the current folder: the root
    // is named explicitly.
    return RootDirOrCurrent() + "/" + fileName;
}

std::string FallbackLibraryPath(const std::string& fileName) { return std::string(QM48_FALLBACK_DIR) + "/" + fileName; }

bool LoadSlots(const std::string& path, void** slots, int32_t slotCount, void*& handle, std::string& reason)
{
    // The clamp keeps the binding within Qm48ApiBoundSlotCount slots; a negative count binds
    // nothing, and only the clamped range is cleared.
    slotCount = std::clamp<int32_t>(slotCount, 0, Qm48ApiBoundSlotCount);
    std::fill(slots, slots + slotCount, nullptr);
    handle = nullptr;
    // A missing file returns before the library's reasons are forgotten, so the previous load's
    // reasons stay readable.
    if (!PathExists(path)) {
        reason = "The DLL " + path + " Does NOT exist.  Ensure It exists!!";
        return false;
    }
    // The library tells its load's reasons for cards it leaves unopened anew.
    cardscan::ForgetLibraryReasons();
    // RTLD_NOW resolves the library's own symbols at load, so an unresolved one fails here with
    // dlerror's text; RTLD_LOCAL keeps its symbols out of later libraries' lookups.
    void* loaded = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (loaded == nullptr) {
        const char* error = ::dlerror();
        reason = "The DLL " + path + " didn't load. " + (error != nullptr ? error : "");
        return false;
    }
    for (int32_t slot = 0; slot < slotCount; ++slot)
        slots[slot] = ::dlsym(loaded, Qm48ApiExportNames[static_cast<size_t>(slot)]);

    // A required slot at or past the clamped count counts as missing, so a count too small for the
    // required slots always fails.
    const bool allRequired = std::all_of(std::begin(RequiredSlots), std::end(RequiredSlots), [&](int32_t slot) {
        return slot < slotCount && slots[slot] != nullptr;
    });
    if (allRequired) {
        handle = loaded;
        reason = NoErrorText;
        return true;
    }
    // On a missing export the library is closed and every slot nulled again, so no pointer into
    // the unloaded library remains.
    reason = ExportMissingText;
    ::dlclose(loaded);
    std::fill(slots, slots + slotCount, nullptr);
    return false;
}

bool LoadWithFallback(const std::string& path, const std::string& fallbackPath, void** slots, int32_t slotCount,
                      void*& handle)
{
    std::string reason;
    if (LoadSlots(path, slots, slotCount, handle, reason))
        return true;
    // reason carries the fallback path into the log line; the second LoadSlots overwrites it, so
    // the box and its log line report the fallback's failure.
    reason = fallbackPath;
    LogMessage(TryFallbackText + reason, LogCode);
    if (LoadSlots(fallbackPath, slots, slotCount, handle, reason))
        return true;
    // Alarm, a 10 ms pause, warble, then the box, then its log line.
    SpeakerAlarm();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SpeakerWarble();
    const std::string text = LoadFailedText + reason;
    ShowMessageBox(text, LoadFailedCaption, BoxIcon::Error, BoxButtons::Ok);
    LogMessage(text, LogCode);
    return false;
}

// The handle is nulled even when it was already null, so a second call closes nothing.
void Unload(void*& handle)
{
    if (handle != nullptr)
        ::dlclose(handle);
    handle = nullptr;
}

}  // namespace cardapiloader
