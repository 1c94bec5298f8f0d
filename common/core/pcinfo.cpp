/*
 * Collects facts about this machine from /proc files and the platform layer, in the shape of
 * Windows system-information values, and renders each block as CR LF text for the error log.
 * Gather* functions only read, *Text functions only format, and the Log* functions join the two.
 * LogPcInfo gathers each block just before logging it, while LogPcInfoFrom logs one set gathered
 * earlier. RegistryReadText answers the few registry values the report asks for from
 * /proc/cpuinfo.
 */
#include "common/core/pcinfo.h"

#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "platform/sysinfo.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace {

constexpr const char* CrLf = "\r\n";
// With this divisor 2,048,000 bytes show as 2 MB, not the 1.953 that 1,048,576 bytes per MB would
// give.
constexpr double BytesPerMb = 1024000.0;  // the report's megabyte, kept as it always was
constexpr const char* CpuKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

std::string Mb(uint64_t bytes) { return FormatFixed(10, 3, static_cast<double>(bytes) / BytesPerMb); }

// from_chars skips no blanks and takes only leading digits: "6" gives 6, "12abc" gives 12, while
// "", " 6" or a value too big for int32_t give 0.
int32_t ToInt(const std::string& text)
{
    int32_t v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    return ec == std::errc() ? v : 0;
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b)
{
    // Each char goes through unsigned char before tolower, since a negative char value is
    // undefined there; the sizes are compared first so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Leading decimal numbers of a kernel release such as "6.1.0-18-amd64".
void ReleaseNumbers(const std::string& release, int32_t numbers[3])
{
    const char* p = release.data();
    const char* end = p + release.size();
    // "6.1.0-18-amd64" gives 6, 1, then 0, and the '-' ends the scan; "5.15" gives {5, 15, 0};
    // text that is no number ends it, leaving the rest 0.
    for (int i = 0; i < 3; ++i) {
        numbers[i] = 0;
        if (p >= end)
            continue;
        auto [next, ec] = std::from_chars(p, end, numbers[i]);
        if (ec != std::errc()) {
            numbers[i] = 0;
            p = end;
            continue;
        }
        p = next;
        if (p < end && *p == '.')
            ++p;
        else
            p = end;
    }
}

int32_t ArchitectureOf(const std::string& machine)
{
    auto starts = [&](const char* prefix) { return machine.rfind(prefix, 0) == 0; };
    // "x86_64" and four-letter names such as "i386" or "i686" count as Intel (0); "aarch64"
    // reaches ARM (5); an unknown name gives 0xFFFF, which ArchitectureText reports as unknown.
    if (machine == "x86_64" || (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86"))
        return 0;
    if (starts("mips"))
        return 1;
    if (machine == "alpha")
        return 2;
    if (starts("ppc") || starts("powerpc"))
        return 3;
    if (starts("sh"))
        return 4;
    if (starts("arm") || starts("aarch64"))
        return 5;
    if (machine == "ia64")
        return 6;
    return 0xFFFF;
}

}  // namespace

const char* ArchitectureText(int32_t architecture)
{
    // ArchitectureOf produces only 0 to 6 or 0xFFFF; every number not listed here reads as
    // unknown.
    switch (architecture) {
    case 0: return "PROCESSOR_ARCHITECTURE_INTEL";
    case 1: return "PROCESSOR_ARCHITECTURE_MIPS";
    case 2: return "PROCESSOR_ARCHITECTURE_ALPHA";
    case 3: return "PROCESSOR_ARCHITECTURE_PPC";
    case 4: return "PROCESSOR_ARCHITECTURE_SHX";
    case 5: return "PROCESSOR_ARCHITECTURE_ARM";
    case 6: return "PROCESSOR_ARCHITECTURE_IA64";
    case 7: return "PROCESSOR_ARCHITECTURE_ALPHA64";
    case 8: return "PROCESSOR_ARCHITECTURE_MSIL";
    default: return "PROCESSOR_ARCHITECTURE_UNKNOWN";
    }
}

const char* ProcessorTypeText(int32_t processorType)
{
    // An unknown type, such as the 0 a non-Intel processor keeps, gives empty text, so the
    // report's line ends after the colon.
    switch (processorType) {
    case 386: return "Intel 386";
    case 486: return "Intel 486";
    case 586: return "Intel Pentium";
    case 601: return "PPC 601";
    case 603: return "PPC 603";
    case 604: return "PPC 604";
    case 620: return "PPC 620";
    case 860: return "Intel 860";
    case 2000: return "MIPS R2000";
    case 3000: return "MIPS R3000";
    case 4000: return "MIPS R4000";
    case 21064: return "ALPHA 21064";
    default: return "";
    }
}

const char* DriveTypeText(int32_t driveType)
{
    switch (driveType) {
    case 0: return "The drive type cannot be determined.";
    case 1: return "The root directory does not exist.";
    case 2: return "Removable.";
    case 3: return "Fixed.";
    case 4: return "Remote (network).";
    case 5: return "CD-ROM.";
    case 6: return "RAM disk.";
    default: return "The drive type is not valid.";
    }
}

std::string RegistryBinaryText(const std::string& bytes)
{
    // At most 4096 bytes are read and the last one is dropped; writing i + 1 < n keeps an empty
    // input from wrapping n - 1, giving " ()". Example: "ab\0c\0" becomes " (ab  c)".
    const size_t n = std::min<size_t>(bytes.size(), 4096);
    std::string text = " (";
    for (size_t i = 0; i + 1 < n; ++i) {
        if (bytes[i] == '\0')
            text += "  ";
        else
            text += bytes[i];
    }
    return text + ")";
}

std::string RegistryReadText(RegistryRoot root, const std::string& keyPath, const std::string& valueName)
{
    // Only the processor key under LocalMachine, in any letter case, is answered; any other root
    // or key gives empty text without reading a file.
    if (root != RegistryRoot::LocalMachine || !SameTextIgnoringCase(keyPath, CpuKey))
        return {};
    const auto cpu = platform::ParseCpuInfo(platform::ReadTextFile("/proc/cpuinfo"));
    auto value = [&](const char* key) -> std::string {
        auto it = cpu.find(key);
        return it == cpu.end() ? std::string() : it->second;
    };
    if (SameTextIgnoringCase(valueName, "ProcessorNameString"))
        return value("model name");
    if (SameTextIgnoringCase(valueName, "VendorIdentifier"))
        return value("vendor_id");
    if (SameTextIgnoringCase(valueName, "~MHz")) {
        // A whole number of MHz, as the registry value is.
        const std::string mhz = value("cpu MHz");
        double v = 0;
        auto [p, ec] = std::from_chars(mhz.data(), mhz.data() + mhz.size(), v);
        // Empty or unparsable text, zero, a negative, NaN (which fails v > 0) or a value over 1e9
        // gives empty text, shown as N/A; otherwise "2399.6" rounds to "2400".
        if (mhz.empty() || ec != std::errc() || !(v > 0) || v > 1e9)
            return {};
        return std::to_string(std::llround(v));
    }
    return {};
}

PcOsFacts GatherOsFacts()
{
    const platform::KernelInfo kernel = platform::ReadKernelInfo();
    PcOsFacts os;
    const std::string& m = kernel.Machine;
    // Names containing 64, such as "x86_64", "aarch64" or "ppc64le", and "s390x" count as 64-bit;
    // others, "i686" or "armv7l", as 32.
    os.Bits = (m.find("64") != std::string::npos || m == "s390x") ? 64 : 32;
    int32_t numbers[3];
    ReleaseNumbers(kernel.Release, numbers);
    os.MajorVersion = numbers[0];
    os.MinorVersion = numbers[1];
    os.Build = numbers[2];
    os.Name = platform::OsDisplayName();
    os.PlatformId = 0;  // no such number here
    os.PlatformText = kernel.SysName + " " + kernel.Release;
    // This is not the processor key, so the result is empty and OsInfoText leaves the Product
    // Suite line out; ServicePack is never set, so its line shows nothing after the colon.
    os.ProductSuite = RegistryReadText(RegistryRoot::LocalMachine,
                                       "SYSTEM\\CurrentControlSet\\Control\\ProductOptions", "ProductSuite");
    return os;
}

PcMemoryFacts GatherMemoryFacts()
{
    auto info = platform::ParseMeminfo(platform::ReadTextFile("/proc/meminfo"));
    PcMemoryFacts mem;
    mem.TotalPhys = info["MemTotal"];
    // MemAvailable is preferred; MemFree stands in where the file lacks it.
    mem.AvailPhys = info.count("MemAvailable") ? info["MemAvailable"] : info["MemFree"];
    mem.TotalPageFile = info["SwapTotal"];
    mem.AvailPageFile = info["SwapFree"];
    platform::VirtualAddressSpace(mem.TotalVirtual, mem.AvailVirtual);
    return mem;
}

std::vector<PcDriveFacts> GatherDriveFacts()
{
    std::vector<PcDriveFacts> drives;
    char letter = 'C';
    for (const platform::DriveEntry& d : platform::ListDrives()) {
        // Letters run C to Z in ListDrives order, so at most 24 drives are kept and later ones are
        // dropped.
        if (letter > 'Z')
            break;
        drives.push_back(PcDriveFacts{letter++, d.MountPoint, d.TotalBytes, d.FreeBytes, d.Kind});
    }
    return drives;
}

PcCpuFacts GatherCpuFacts()
{
    const platform::KernelInfo kernel = platform::ReadKernelInfo();
    const auto info = platform::ParseCpuInfo(platform::ReadTextFile("/proc/cpuinfo"));
    auto value = [&](const char* key) -> std::string {
        auto it = info.find(key);
        return it == info.end() ? std::string() : it->second;
    };
    PcCpuFacts cpu;
    cpu.Architecture = ArchitectureOf(kernel.Machine);
    cpu.OemId = 0;
    cpu.Vendor = RegistryReadText(RegistryRoot::LocalMachine, CpuKey, "VendorIdentifier");
    cpu.ActiveProcessorMask = platform::AffinityMask32();
    cpu.NumberOfProcessors = platform::OnlineProcessors();
    // Family, model and stepping are read only for architecture 0; other machines keep 0 for
    // level, revision and type.
    if (cpu.Architecture == 0) {
        const int32_t family = ToInt(value("cpu family"));
        const int32_t model = ToInt(value("model"));
        const int32_t stepping = ToInt(value("stepping"));
        cpu.ProcessorLevel = family;
        // Each part is cut to a byte so CpuInfoText can split them again with / 256 and % 256:
        // model 158, stepping 10 give 158 * 256 + 10 = 40458.
        cpu.ProcessorRevision = (model & 0xFF) * 256 + (stepping & 0xFF);
        // A missing "cpu family" reads as 0 and so as 386; family 5 and above, 6 included, map to
        // 586.
        cpu.ProcessorType = family <= 3 ? 386 : family == 4 ? 486 : 586;
    }
    cpu.ProcessorName = RegistryReadText(RegistryRoot::LocalMachine, CpuKey, "ProcessorNameString");
    cpu.SpeedMhz = RegistryReadText(RegistryRoot::LocalMachine, CpuKey, "~MHz");
    cpu.PageSize = platform::PageSizeBytes();
    return cpu;
}

PcFacts GatherPcFacts()
{
    // A braced list evaluates its items left to right, so OS, memory, drives and CPU are gathered
    // in that order.
    return PcFacts{GatherOsFacts(), GatherMemoryFacts(), GatherDriveFacts(), GatherCpuFacts()};
}

std::string PcInfoHeaderText() { return std::string(">>>>>>>>>>>>>>>>>   PC INFO  <<<<<<<<<<<<<<<<<<<<<<") + CrLf; }
std::string PcInfoFooterText() { return std::string(">>>>>>>>>>>>>>>>> END PC INFO <<<<<<<<<<<<<<<<<<<<<<") + CrLf; }

std::string OsInfoText(const PcOsFacts& os)
{
    std::string t = std::string(".......  O/S INFO .......") + CrLf;
    t += "  O/S Bits      : " + std::string(os.Bits == 64 ? "64" : "32") + CrLf;
    t += "  Major Version : " + FormatFixed(5, 0, os.MajorVersion) + CrLf;
    t += "  Minor Version : " + FormatFixed(5, 0, os.MinorVersion) + CrLf;
    t += "  O/S Name      : " + os.Name + CrLf;
    t += "  Build         : " + FormatFixed(9, 0, os.Build) + CrLf;
    t += "  Platform ID   : (" + FormatFixed(5, 0, os.PlatformId) + ")  " + os.PlatformText + CrLf;
    t += "  Service Pack  : " + os.ServicePack + CrLf;
    if (!os.ProductSuite.empty())
        t += "  Product Suite : " + os.ProductSuite + CrLf;
    return t + CrLf;
}

std::string MemoryInfoText(const PcMemoryFacts& m)
{
    std::string t = std::string(".......  PC MEMORY INFO .......") + CrLf;
    t += "  Memory (Total)              : " + Mb(m.TotalPhys) + " MB " + CrLf;
    t += "  Memory (Available)          : " + Mb(m.AvailPhys) + " MB " + CrLf;
    t += "  Page(Swap)File (Total)      : " + Mb(m.TotalPageFile) + " MB " + CrLf;
    t += "  Page(Swap)File (Available)  : " + Mb(m.AvailPageFile) + " MB " + CrLf;
    t += "  Virtual Memory (Total)      : " + Mb(m.TotalVirtual) + " MB " + CrLf;
    t += "  Virtual Memory (Available)  : " + Mb(m.AvailVirtual) + " MB " + CrLf;
    return t + CrLf;
}

std::string DiskInfoText(const std::vector<PcDriveFacts>& drives)
{
    std::string t = std::string(".......  DISK INFO .......") + CrLf;
    for (const PcDriveFacts& d : drives) {
        // A letter alone says nothing on this system; the mount point tells which disk it is.
        t += std::string("Disk ") + d.Letter + (d.MountPoint.empty() ? "" : " (" + d.MountPoint + ")") + CrLf;
        t += "  Total Space : " + Mb(d.TotalBytes) + " MBytes " + CrLf;
        t += "  Free Space  : " + Mb(d.FreeBytes) + " MBytes " + CrLf;
        t += std::string("    Drive Type  : ") + DriveTypeText(d.DriveType) + CrLf;
        t += CrLf;
    }
    t += "  Number of Drives : " + FormatFixed(3, 0, static_cast<double>(drives.size())) + CrLf + CrLf;
    return t;
}

std::string CpuInfoText(const PcCpuFacts& c)
{
    std::string t = std::string(".......  CPU INFO .......") + CrLf;
    t += std::string("  Architecture                : ") + ArchitectureText(c.Architecture) + CrLf;
    // GatherCpuFacts leaves OemId at 0; the vendor is appended in parentheses only when known.
    t += "  OEM ID (vendor)             : " + std::to_string(c.OemId) +
         (c.Vendor.empty() ? std::string() : " (" + c.Vendor + ")") + CrLf;
    // Eight digits: a mask of more than eight processors must not be cut (0xFF for twelve).
    t += "  Active processor mask       : " + FormatHex(c.ActiveProcessorMask, 8, true) + CrLf;
    t += "  Number of processors        : " + FormatFixed(2, 0, c.NumberOfProcessors) + CrLf;
    t += std::string("  Processor type              : ") + ProcessorTypeText(c.ProcessorType) + CrLf;
    if (c.Architecture == 0)
        t += "  Processor level             : x86 Family " + std::to_string(c.ProcessorLevel) + " Model " +
             std::to_string(c.ProcessorRevision / 256) + " Stepping " + std::to_string(c.ProcessorRevision % 256) +
             CrLf;
    t += "  Processor name              : " + c.ProcessorName + CrLf;
    t += "  Speed (registry)            : " + (c.SpeedMhz.empty() ? std::string("N/A") : c.SpeedMhz + " MHz") + CrLf;
    t += "  Processor Revision          : " + FormatFixed(9, 0, c.ProcessorRevision) + CrLf;
    // A 4096-byte page shows as 4.
    t += "  Page size (KBytes)          : " + FormatFixed(3, 0, c.PageSize / 1024) + CrLf;
    return t + CrLf;
}

std::vector<std::string> PcInfoEntries(const PcFacts& f)
{
    // The same order LogPcInfo writes in: header, OS, memory, disks, CPU, footer.
    return {PcInfoHeaderText(), OsInfoText(f.Os),     MemoryInfoText(f.Memory),
            DiskInfoText(f.Drives), CpuInfoText(f.Cpu), PcInfoFooterText()};
}

void LogPcInfoFrom(const PcFacts& facts)
{
    for (const std::string& entry : PcInfoEntries(facts))
        LogInfo(entry, 0, false);
}

void LogPcInfo()
{
    // Each block is gathered right before it is logged, so the blocks describe slightly different
    // moments; LogPcInfoFrom logs one snapshot instead.
    LogInfo(PcInfoHeaderText(), 0, false);
    LogOsInfo();
    LogMemoryInfo();
    LogDiskInfo();
    LogCpuInfo();
    LogInfo(PcInfoFooterText(), 0, false);
}

void LogOsInfo() { LogInfo(OsInfoText(GatherOsFacts()), 0, false); }
void LogMemoryInfo() { LogInfo(MemoryInfoText(GatherMemoryFacts()), 0, false); }
void LogDiskInfo() { LogInfo(DiskInfoText(GatherDriveFacts()), 0, false); }
void LogCpuInfo() { LogInfo(CpuInfoText(GatherCpuFacts()), 0, false); }

bool GetDiskSpace(char letter, uint64_t& freeBytes, uint64_t& totalBytes)
{
    // Lowercase is accepted; A and B pass this check but never match, since GatherDriveFacts
    // starts at C.
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (upper < 'A' || upper > 'Z')
        return false;
    // The list is built afresh on each call, so a letter names whatever file system holds that
    // place in the list now.
    for (const PcDriveFacts& d : GatherDriveFacts()) {
        if (d.Letter == upper) {
            // Asked afresh, as the free-space query would be.
            return platform::FileSystemSpace(d.MountPoint, freeBytes, totalBytes);
        }
    }
    return false;
}
