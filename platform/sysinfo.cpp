/*
 * Gathers facts about the running Linux system for a report: kernel names from uname, the OS name
 * from os-release, memory and processor lines, this process's address-space room, mounted drives
 * with their kind and space, processor affinity and page size. Each reader fetches a file's text
 * with ReadTextFile and hands it to a parser that works on plain strings, so a parser can be fed
 * fixed text. ListDrives chains ParseMounts, DriveKindOf (which asks sysfs about removability) and
 * FileSystemSpace. No state is kept between calls.
 */
#include "platform/sysinfo.h"

#include "platform/numberparse.h"

#include <climits>
#include <fstream>
#include <iterator>
#include <limits>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform {

namespace {

// Strips blanks, tabs and line ends from both ends, so "  a b \n" gives "a b". A string made only
// of such characters gives an empty string.
std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// A decimal number of /proc; an empty field is no number.
bool ParseUnsigned(const std::string& text, uint64_t& value)
{
    // An empty field is refused here before the shared parser sees it. On failure the caller's
    // value is left unchanged.
    uint64_t v = 0;
    if (text.empty() || !platform::ParseUnsigned(text, 10, std::numeric_limits<uint64_t>::max(), v))
        return false;
    value = v;
    return true;
}

std::string DecodeMountField(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Requires three characters after the backslash. The first digit is limited to 0-3 so the
        // octal value fits in a byte: "\040" gives 4*8 = 32, a blank, so "/mnt/my\040disk" becomes
        // "/mnt/my disk". Any other backslash is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool IsNetworkFs(const std::string& type)
{
    // Only exact type names match, so a type such as "nfsd" is not counted as network.
    static constexpr const char* kinds[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "afs", "ceph"};
    for (const char* k : kinds)
        if (type == k)
            return true;
    return false;
}

bool IsRemovableBlockDevice(const std::string& device)
{
    const auto slash = device.find_last_of('/');
    const std::string name = slash == std::string::npos ? device : device.substr(slash + 1);
    // Only the last path part is used. A name containing ".." is refused so the built path stays
    // under /sys/class/block.
    if (name.empty() || name.find("..") != std::string::npos)
        return false;
    char resolved[PATH_MAX];
    const std::string link = "/sys/class/block/" + name;
    // realpath follows the class link to the device's own sysfs folder. A missing entry, such as a
    // device not in sysfs, counts as not removable.
    if (!realpath(link.c_str(), resolved))
        return false;
    std::string dir = resolved;
    struct stat st {};
    if (stat((dir + "/partition").c_str(), &st) == 0)
        dir = dir.substr(0, dir.find_last_of('/'));  // a partition: ask its disk
    return Trim(ReadTextFile(dir + "/removable")) == "1";
}

int32_t DriveKindOf(const MountEntry& m)
{
    // The order decides overlaps. A network type wins first, then a CD by type or /dev/sr name,
    // then RAM disks by name. Only /dev/ devices ask sysfs about removability, and everything left
    // counts as fixed.
    if (IsNetworkFs(m.FsType))
        return DriveRemote;
    if (m.FsType == "iso9660" || m.FsType == "udf" || m.Device.rfind("/dev/sr", 0) == 0)
        return DriveCdRom;
    if (m.Device.rfind("/dev/ram", 0) == 0 || m.Device.rfind("/dev/zram", 0) == 0)
        return DriveRamDisk;
    if (m.Device.rfind("/dev/", 0) == 0 && IsRemovableBlockDevice(m.Device))
        return DriveRemovable;
    return DriveFixed;
}

}  // namespace

std::string ReadTextFile(const std::string& path)
{
    // The file is read to its end rather than by its size. Binary mode leaves line ends untouched.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

KernelInfo ReadKernelInfo()
{
    KernelInfo k;
    utsname u {};
    // When uname fails, every field stays empty.
    if (uname(&u) == 0) {
        k.SysName = u.sysname;
        k.Release = u.release;
        k.Version = u.version;
        k.Machine = u.machine;
    }
    return k;
}

std::map<std::string, std::string> ParseOsRelease(const std::string& text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        // A line without '=' or with nothing before it has no key and is skipped.
        if (eq == std::string::npos || eq == 0)
            continue;
        std::string value = Trim(line.substr(eq + 1));
        // Quotes come off only when both ends carry the same kind: "\"Debian\"" gives Debian,
        // while 'a" stays as it is.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // emplace keeps the first value of a repeated key.
        values.emplace(Trim(line.substr(0, eq)), value);
    }
    return values;
}

std::string OsDisplayName()
{
    std::string text = ReadTextFile("/etc/os-release");
    // The second file is read when the first is missing, unreadable or empty.
    if (text.empty())
        text = ReadTextFile("/usr/lib/os-release");
    const auto values = ParseOsRelease(text);
    if (auto it = values.find("PRETTY_NAME"); it != values.end() && !it->second.empty())
        return it->second;
    if (auto it = values.find("NAME"); it != values.end() && !it->second.empty()) {
        auto version = values.find("VERSION");
        // VERSION is appended after a blank when the key is present.
        return version == values.end() ? it->second : it->second + " " + version->second;
    }
    return ReadKernelInfo().SysName;
}

std::map<std::string, uint64_t> ParseMeminfo(const std::string& text)
{
    std::map<std::string, uint64_t> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::istringstream rest(line.substr(colon + 1));
        std::string number, unit;
        rest >> number >> unit;
        uint64_t v = 0;
        if (!ParseUnsigned(number, v))
            continue;
        // "MemTotal: 16384 kB" gives 16384*1024 = 16777216 bytes. A line without a unit, such as a
        // page count, is stored as it stands. A kB value that would overflow when multiplied is
        // dropped.
        if (unit == "kB") {
            if (v > std::numeric_limits<uint64_t>::max() / 1024)
                continue;
            v *= 1024;
        }
        values.emplace(Trim(line.substr(0, colon)), v);
    }
    return values;
}

std::map<std::string, std::string> ParseCpuInfo(const std::string& text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    bool seenProcessor = false;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            // Blank lines before the first processor line are skipped. The first blank line after
            // it ends the block.
            if (Trim(line).empty() && seenProcessor)
                break;  // end of the first processor's block
            continue;
        }
        const std::string key = Trim(line.substr(0, colon));
        if (key == "processor") {
            // A second "processor" key also ends the block, for text with no blank line between
            // processors.
            if (seenProcessor)
                break;
            seenProcessor = true;
        }
        values.emplace(key, Trim(line.substr(colon + 1)));
    }
    return values;
}

void VirtualAddressSpace(uint64_t& total, uint64_t& available)
{
    // The user part of a 64-bit address space (47 bits on x86-64, the common case elsewhere).
    total = sizeof(void*) >= 8 ? (uint64_t{1} << 47) - 4096 : uint64_t{3} << 30;
    rlimit limit {};
    // The soft limit lowers the total only when it is set and smaller.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < total)
        total = limit.rlim_cur;
    uint64_t used = 0;
    std::istringstream lines(ReadTextFile("/proc/self/status"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("VmSize:", 0) == 0) {
            auto values = ParseMeminfo(line);
            // ParseMeminfo turns "VmSize: 2048 kB" into 2097152 bytes. A missing line or an
            // unparsable value leaves used at 0.
            used = values["VmSize"];
            break;
        }
    }
    // Clamped so that use beyond the total gives 0 rather than wrapping around.
    available = used < total ? total - used : 0;
}

std::vector<MountEntry> ParseMounts(const std::string& text)
{
    std::vector<MountEntry> mounts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        MountEntry m;
        // Lines with fewer than three fields are dropped. Fields split on whitespace, which is why
        // blanks inside names arrive as octal escapes. The type is not decoded.
        if (fields >> m.Device >> m.MountPoint >> m.FsType) {
            m.Device = DecodeMountField(m.Device);
            m.MountPoint = DecodeMountField(m.MountPoint);
            mounts.push_back(m);
        }
    }
    return mounts;
}

bool FileSystemSpace(const std::string& path, uint64_t& freeBytes, uint64_t& totalBytes)
{
    struct statvfs v {};
    if (statvfs(path.c_str(), &v) != 0)
        return false;
    // The fragment size is the unit of the block counts; the block size is used when it is 0. For
    // example, 1000 blocks of 4096 bytes give 4096000.
    const uint64_t unit = v.f_frsize ? v.f_frsize : v.f_bsize;
    totalBytes = static_cast<uint64_t>(v.f_blocks) * unit;
    freeBytes = static_cast<uint64_t>(v.f_bfree) * unit;
    return true;
}

std::vector<DriveEntry> ListDrives()
{
    std::vector<MountEntry> mounts = ParseMounts(ReadTextFile("/proc/self/mounts"));
    std::vector<DriveEntry> drives;
    std::set<dev_t> seen;
    auto add = [&](const MountEntry& m) {
        struct stat st {};
        // Deduplicates by device number, so bind mounts and a device mounted twice give one entry,
        // the first one added. Mounts that cannot be stat'ed or measured are skipped.
        if (stat(m.MountPoint.c_str(), &st) != 0 || !seen.insert(st.st_dev).second)
            return;
        DriveEntry d{m.MountPoint, DriveKindOf(m), 0, 0};
        if (!FileSystemSpace(m.MountPoint, d.FreeBytes, d.TotalBytes))
            return;
        drives.push_back(d);
    };
    // Used when no "/" line is found. Its empty device and type make it a fixed drive.
    MountEntry root{"", "/", ""};
    for (const MountEntry& m : mounts)
        if (m.MountPoint == "/")
            root = m;  // the last mount on "/" is the visible one
    // Added first so that "/" wins the device deduplication over any later mount of the same
    // device.
    add(root);
    for (const MountEntry& m : mounts)
        if (m.MountPoint != "/" && (m.Device.rfind("/dev/", 0) == 0 || IsNetworkFs(m.FsType)))
            add(m);
    return drives;
}

uint32_t AffinityMask32()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Failure gives an empty mask. CPUs 32 and above are dropped, so CPUs 0 to 3 give 0xF.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    uint32_t mask = 0;
    for (int cpu = 0; cpu < 32; ++cpu)
        if (CPU_ISSET(cpu, &set))
            mask |= uint32_t{1} << cpu;
    return mask;
}

int32_t OnlineProcessors()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // Never below 1, even when sysconf fails.
    return n > 0 ? static_cast<int32_t>(n) : 1;
}

uint32_t PageSizeBytes()
{
    const long n = sysconf(_SC_PAGESIZE);
    // Falls back to 4096 when sysconf reports no size.
    return n > 0 ? static_cast<uint32_t>(n) : 4096;
}

}  // namespace platform
