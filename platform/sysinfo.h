// Facts about this computer read from Linux sources, for the PC information report. Readers of
// file contents are split from the parsers so a parser can be given fixed text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {

struct KernelInfo {
    std::string SysName;  // "Linux"
    std::string Release;  // "6.1.0-18-amd64"
    std::string Version;  // "#1 SMP PREEMPT_DYNAMIC ..."
    std::string Machine;  // "x86_64"
};
KernelInfo ReadKernelInfo();

// The whole text of a file, empty when it cannot be read (files under /proc report size 0).
std::string ReadTextFile(const std::string& path);

// KEY=value lines of /etc/os-release, one pair of quotes removed from a value.
std::map<std::string, std::string> ParseOsRelease(const std::string& text);
// The operating system's display name: PRETTY_NAME, else NAME (+ VERSION), else the kernel name.
std::string OsDisplayName();

// "Name:   1234 kB" lines of /proc/meminfo as bytes, by name.
std::map<std::string, uint64_t> ParseMeminfo(const std::string& text);

// "key : value" lines of the first processor's block of /proc/cpuinfo, keys trimmed.
std::map<std::string, std::string> ParseCpuInfo(const std::string& text);

// Total and used bytes of this process's virtual address space.
void VirtualAddressSpace(uint64_t& total, uint64_t& available);

struct MountEntry {
    std::string Device;
    std::string MountPoint;
    std::string FsType;
};
// Lines of /proc/self/mounts, octal escapes (\040 for a blank) decoded.
std::vector<MountEntry> ParseMounts(const std::string& text);

// Drive kinds, numbered as the report's drive-type texts are.
enum DriveKind : int32_t {
    DriveUnknown = 0,
    DriveNoRootDir = 1,
    DriveRemovable = 2,
    DriveFixed = 3,
    DriveRemote = 4,
    DriveCdRom = 5,
    DriveRamDisk = 6,
};
struct DriveEntry {
    std::string MountPoint;
    int32_t Kind;
    uint64_t TotalBytes;
    uint64_t FreeBytes;  // free to the super-user too, not only to this user
};
// The mounted real file systems ("/" first), one entry per device; pseudo file systems skipped.
std::vector<DriveEntry> ListDrives();
bool FileSystemSpace(const std::string& path, uint64_t& freeBytes, uint64_t& totalBytes);

// Affinity mask of this process for CPUs 0 to 31.
uint32_t AffinityMask32();
int32_t OnlineProcessors();
uint32_t PageSizeBytes();

}  // namespace platform
