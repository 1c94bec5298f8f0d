// The PC information report: operating system, memory, disks and processor, written into the
// error log at program start so every log names the machine it ran on. It only reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PcOsFacts {
    int32_t Bits = 0;           // of the operating system
    int32_t MajorVersion = 0;
    int32_t MinorVersion = 0;
    int32_t Build = 0;
    int32_t PlatformId = 0;
    std::string Name;
    std::string PlatformText;
    std::string ServicePack;
    std::string ProductSuite;   // its line is left out when empty
};

struct PcMemoryFacts {
    uint64_t TotalPhys = 0;
    uint64_t AvailPhys = 0;
    uint64_t TotalPageFile = 0;
    uint64_t AvailPageFile = 0;
    uint64_t TotalVirtual = 0;
    uint64_t AvailVirtual = 0;
};

struct PcDriveFacts {
    char Letter = 'C';
    std::string MountPoint;     // where the drive is mounted; empty leaves it out of the report
    uint64_t TotalBytes = 0;
    uint64_t FreeBytes = 0;
    int32_t DriveType = 0;      // 0 unknown, 1 no root, 2 removable, 3 fixed, 4 remote, 5 CD-ROM, 6 RAM disk
};

struct PcCpuFacts {
    int32_t Architecture = 0;   // 0 Intel, 1 MIPS, 2 Alpha, 3 PPC, 4 SHX, 5 ARM, 6 IA64, 7 Alpha64, 8 MSIL
    uint32_t OemId = 0;
    std::string Vendor;
    uint32_t ActiveProcessorMask = 0;
    int32_t NumberOfProcessors = 0;
    int32_t ProcessorType = 0;  // 386, 486, 586, 601, ...
    int32_t ProcessorLevel = 0;
    int32_t ProcessorRevision = 0;  // model x 256 + stepping
    std::string ProcessorName;
    std::string SpeedMhz;       // "N/A" is shown when empty
    uint32_t PageSize = 0;
};

struct PcFacts {
    PcOsFacts Os;
    PcMemoryFacts Memory;
    std::vector<PcDriveFacts> Drives;
    PcCpuFacts Cpu;
};

// Facts of this computer.
PcOsFacts GatherOsFacts();
PcMemoryFacts GatherMemoryFacts();
std::vector<PcDriveFacts> GatherDriveFacts();
PcCpuFacts GatherCpuFacts();
PcFacts GatherPcFacts();

// The report's texts; each block is one log entry whose lines end in CR LF.
std::string PcInfoHeaderText();
std::string PcInfoFooterText();
std::string OsInfoText(const PcOsFacts& os);
std::string MemoryInfoText(const PcMemoryFacts& memory);
std::string DiskInfoText(const std::vector<PcDriveFacts>& drives);
std::string CpuInfoText(const PcCpuFacts& cpu);
// The six entries of the report, in order.
std::vector<std::string> PcInfoEntries(const PcFacts& facts);

void LogPcInfoFrom(const PcFacts& facts);
void LogPcInfo();
void LogOsInfo();
void LogMemoryInfo();
void LogDiskInfo();
void LogCpuInfo();

const char* ArchitectureText(int32_t architecture);
const char* ProcessorTypeText(int32_t processorType);
const char* DriveTypeText(int32_t driveType);

// Drive letters 'C' onwards name the mounted file systems in the order GatherDriveFacts lists
// them. Free bytes are all free bytes, not only the part available to this user.
bool GetDiskSpace(char letter, uint64_t& freeBytes, uint64_t& totalBytes);

enum class RegistryRoot { LocalMachine, CurrentUser };
// The values the report asks the registry for, looked up in this system's own sources:
// "HARDWARE\DESCRIPTION\System\CentralProcessor\0" values "ProcessorNameString", "~MHz" and
// "VendorIdentifier". Anything else is not there: empty text.
std::string RegistryReadText(RegistryRoot root, const std::string& keyPath, const std::string& valueName);
// How a binary or multi-string registry value reads as text: every byte but the last, a zero
// byte as two blanks, wrapped in " (" and ")".
std::string RegistryBinaryText(const std::string& bytes);
