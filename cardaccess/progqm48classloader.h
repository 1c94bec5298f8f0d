// The one loader of the driver library for every program that binds it (Qm48V3 binds slots
// 0..51 of the export list, the DSP flasher slots 0..42): the library's places, the binding by
// name, the ten required exports, the reason texts, and the fall-back to the second place with
// its log line, sounds and box.
#pragma once

#include <cstdint>
#include <string>

namespace cardapiloader {

inline constexpr int32_t RequiredSlotCount = 10;
extern const int32_t RequiredSlots[RequiredSlotCount];

inline constexpr const char* NoErrorText = "NO ERROR";
inline constexpr const char* ExportMissingText = "A GetProcAddress Failed.. Unloading Dll";
inline constexpr const char* TryFallbackText = "Normal Customer DLL Not Loaded..Attempting Debug Dll ";
inline constexpr const char* LoadFailedText = "QM48 DLL FAILED TO LOAD ";
inline constexpr const char* LoadFailedCaption = "FATAL ERROR";
inline constexpr int32_t LogCode = 255;

// "Qm48P3_Dll.so" for "Qm48P3_Dll.dll", in the root folder (RootDir, else the current folder)
// and in the fixed fallback folder of the build. Qm48V3 passes the name of its hardware-client
// table row, the flasher the fixed name.
std::string CardLibraryFileName();
std::string RootLibraryPath(const std::string& fileName = CardLibraryFileName());
std::string FallbackLibraryPath(const std::string& fileName = CardLibraryFileName());

// Binds slots 0..slotCount-1 (at most the 52 of the programs' table) from the library at path
// into slots[]; a missing optional name leaves its slot null. On every outcome reason says what
// happened; on failure every slot is null, handle is null and nothing stays loaded.
bool LoadSlots(const std::string& path, void** slots, int32_t slotCount, void*& handle, std::string& reason);

// The construction's load: path, then fallbackPath (logged), then alarm, warble, the "FATAL
// ERROR" box and its log line. True when one of the two bound.
bool LoadWithFallback(const std::string& path, const std::string& fallbackPath, void** slots, int32_t slotCount,
                      void*& handle);

// Frees a loaded library (the library saves its port configuration and deletes its objects).
void Unload(void*& handle);

}  // namespace cardapiloader
