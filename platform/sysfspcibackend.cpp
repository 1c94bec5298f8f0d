/*
 * Serves PCI device access from a sysfs devices folder that holds one entry per function, named
 * domain:bus:slot.function. OpenDevice hands out a device handle that every other call checks
 * under mutex_. Scan and CardInfo read the vendor, device, resource and irq files, and
 * RegisterCard opens each BAR's resourceN file and maps the memory ones. Transfer then reads or
 * writes a BAR through that registration until UnregisterCard or the destructor releases it, while
 * config space is read from the config file on each call. The mutex guards the handle and
 * registration maps, and file reading outside Transfer and UnregisterCard happens without it.
 */
#include "platform/sysfspcibackend.h"

#include "platform/numberparse.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace platform {

namespace {

constexpr uint64_t ResourceIo = 0x100;   // IORESOURCE_IO
constexpr uint64_t ResourceMem = 0x200;  // IORESOURCE_MEM
constexpr uint32_t BarSlots = 6;         // resource0..5; the expansion ROM is not mapped

bool ReadSmallFile(const std::string& path, std::string& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    out.clear();
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        // Reading stops once more than 64 KiB have been gathered; the text read so far is still
        // returned as success.
        if (out.size() > 65536) break;
    }
    ::close(fd);
    return true;
}

// "0x10b5\n" or "10\n" as sysfs writes them.
bool ParseNumber(const std::string& text, uint64_t& out)
{
    size_t a = 0;
    while (a < text.size() && (text[a] == ' ' || text[a] == '\t')) ++a;
    size_t b = a;
    while (b < text.size() && text[b] != '\n' && text[b] != ' ' && text[b] != '\t') ++b;
    // Blanks before the number are skipped and the field ends at the first newline, blank or tab,
    // so "0x10b5\n" becomes "0x10b5" before parsing.
    const std::string_view s(text.data() + a, b - a);
    // sysfs writes "0x..." hex or plain decimal; an empty field is no number.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    return !s.empty() && ParseUnsigned(s, hex ? 16 : 10, std::numeric_limits<uint64_t>::max(), out);
}

bool ReadNumberFile(const std::string& path, uint64_t& out)
{
    std::string text;
    return ReadSmallFile(path, text) && ParseNumber(text, out);
}

struct Resource {
    uint64_t Start = 0, End = 0, Flags = 0;
    // An all-zero line marks an unused BAR, and an end before the start gives 0 too; start
    // 0xfe000000 and end 0xfe0fffff give 0x100000.
    uint64_t Size() const { return End >= Start && (Start | End) != 0 ? End - Start + 1 : 0; }
};

// The "resource" file: one line "start end flags" per BAR (0..5), then the ROM.
std::vector<Resource> ReadResources(const std::string& path)
{
    std::vector<Resource> out;
    std::string text;
    if (!ReadSmallFile(path, text)) return out;
    size_t pos = 0;
    // At most PciSlotCount lines are read; anything after them is ignored.
    while (pos < text.size() && out.size() < PciSlotCount) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        Resource r;
        uint64_t* fields[3] = {&r.Start, &r.End, &r.Flags};
        size_t p = 0;
        bool ok = true;
        for (uint64_t* f : fields) {
            while (p < line.size() && line[p] == ' ') ++p;
            size_t q = line.find(' ', p);
            if (q == std::string::npos) q = line.size();
            ok = ok && ParseNumber(line.substr(p, q - p), *f);
            p = q;
        }
        // A line that does not parse still takes its place as an empty Resource, so index j keeps
        // matching BAR j and the file resourceJ.
        out.push_back(ok ? r : Resource{});
    }
    return out;
}

}  // namespace

SysfsPciBackend::SysfsPciBackend(std::string devicesRoot) : root_(std::move(devicesRoot))
{
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

SysfsPciBackend::~SysfsPciBackend()
{
    // Every registration still held is unmapped and closed here.
    for (auto& [handle, r] : registrations_) Release(r);
}

std::string SysfsPciBackend::EntryName(const PciLocation& where)
{
    char buf[32];
    // Bus carries the domain above its low 8 bits: Bus 0x0103, Slot 2, Function 1 give
    // "0001:03:02.1".
    std::snprintf(buf, sizeof buf, "%04x:%02x:%02x.%x", (where.Bus >> 8) & 0xFFFF, where.Bus & 0xFF,
                  where.Slot & 0x1F, where.Function & 0x7);
    return buf;
}

bool SysfsPciBackend::ParseEntryName(const std::string& name, PciLocation& where)
{
    unsigned domain = 0, bus = 0, slot = 0, function = 0;
    int used = 0;
    // The inverse of EntryName: the name must be exactly 12 characters, all consumed by the format
    // (checked with %n), so "0000:00:1f.3" passes and longer or partial entries of the folder
    // fail.
    if (name.size() != 12 || std::sscanf(name.c_str(), "%4x:%2x:%2x.%1x%n", &domain, &bus, &slot, &function, &used) != 4 ||
        used != 12 || slot > 0x1F || function > 7)
        return false;
    where = {domain << 8 | bus, slot, function};
    return true;
}

// Reads devices_ without locking; each caller shown holds mutex_ around it.
bool SysfsPciBackend::DeviceOpen(int32_t device) const { return devices_.count(device) != 0; }

void SysfsPciBackend::Release(Registration& r)
{
    for (SlotAccess& s : r.Slots) {
        if (s.Map) ::munmap(s.Map, s.Size);
        if (s.Fd >= 0) ::close(s.Fd);
        // Each slot is reset to a default SlotAccess once its mapping and descriptor are given
        // back.
        s = SlotAccess{};
    }
}

int32_t SysfsPciBackend::OpenDevice()
{
    DIR* d = ::opendir(root_.c_str());
    // 0 is the failure value: no device handle is handed out without a readable root.
    if (!d) return 0;
    ::closedir(d);
    std::lock_guard lock(mutex_);
    const int32_t h = nextDevice_++;
    devices_[h] = true;
    return h;
}

void SysfsPciBackend::CloseDevice(int32_t device)
{
    std::lock_guard lock(mutex_);
    devices_.erase(device);
}

bool SysfsPciBackend::DriverVersion(uint32_t& versionTimes100, std::string& text)
{
    DIR* d = ::opendir(root_.c_str());
    if (!d) return false;
    ::closedir(d);
    struct utsname u {};
    versionTimes100 = 0;
    text = "sysfs " + root_;
    if (::uname(&u) == 0) {
        unsigned major = 0, minor = 0;
        // The release's major and minor become major*100 + minor, with minor capped at 99, so
        // "5.15.0" gives 515; an unparsable release leaves 0 but the call still succeeds.
        if (std::sscanf(u.release, "%u.%u", &major, &minor) == 2) versionTimes100 = major * 100 + std::min(minor, 99u);
        text += " kernel ";
        text += u.release;
    }
    return true;
}

int32_t SysfsPciBackend::Scan(int32_t device, uint32_t vendorId, uint32_t deviceId, PciScanResult& out)
{
    {
        std::lock_guard lock(mutex_);
        // The lock covers only the handle check; the folder is read without it.
        if (!DeviceOpen(device)) return PciStatusInvalidHandle;
    }
    std::memset(&out, 0, sizeof out);
    DIR* d = ::opendir(root_.c_str());
    if (!d) return PciStatusFailed;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        PciLocation where{};
        if (ParseEntryName(e->d_name, where)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    // Names are fixed-width lowercase hex, so sorting them as text orders them by domain, bus,
    // slot and function.
    std::sort(names.begin(), names.end());  // bus order, as a bus scan finds them
    for (const std::string& name : names) {
        uint64_t v = 0, dv = 0;
        if (!ReadNumberFile(root_ + "/" + name + "/vendor", v) || !ReadNumberFile(root_ + "/" + name + "/device", dv))
            continue;
        // Matches past PciMaxScanBoards are skipped rather than reported as an error.
        if (v != vendorId || dv != deviceId || out.Count >= PciMaxScanBoards) continue;
        PciLocation where{};
        ParseEntryName(name, where);
        out.Ids[out.Count] = {static_cast<uint32_t>(v), static_cast<uint32_t>(dv)};
        out.Locations[out.Count] = where;
        ++out.Count;
    }
    return PciStatusOk;
}

int32_t SysfsPciBackend::CardInfo(int32_t device, const PciLocation& where, PciCardItems& out)
{
    {
        std::lock_guard lock(mutex_);
        if (!DeviceOpen(device)) return PciStatusInvalidHandle;
    }
    std::memset(&out, 0, sizeof out);
    const std::string dir = root_ + "/" + EntryName(where);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return PciStatusFailed;
    std::vector<Resource> res = ReadResources(dir + "/resource");
    // Only BARs 0..5 with a size and an I/O or memory flag become items, in BAR order, until
    // PciMaxCardItems is reached.
    for (uint32_t j = 0; j < res.size() && j < BarSlots && out.ItemCount < PciMaxCardItems; ++j) {
        const Resource& r = res[j];
        if (r.Size() == 0 || !(r.Flags & (ResourceIo | ResourceMem))) continue;
        PciItem& it = out.Items[out.ItemCount++];
        it.Kind = (r.Flags & ResourceIo) ? PciItemIo : PciItemMemory;
        // Value[0] keeps the low 32 bits of the start, and Value[1] the size capped at 0xFFFFFFFF.
        it.Value[0] = static_cast<uint32_t>(r.Start);
        it.Value[1] = static_cast<uint32_t>(std::min<uint64_t>(r.Size(), 0xFFFFFFFFu));
        // No kernel mapping here; the kernel-mapped field shows the bus address, the direct one 0.
        if (it.Kind == PciItemMemory) it.Value[2] = static_cast<uint32_t>(r.Start);
    }
    uint64_t irq = 0;
    // An irq of 0 means none and adds no item.
    if (ReadNumberFile(dir + "/irq", irq) && irq != 0 && out.ItemCount < PciMaxCardItems) {
        PciItem& it = out.Items[out.ItemCount++];
        it.Kind = PciItemInterrupt;
        it.Value[0] = static_cast<uint32_t>(irq);
    }
    return PciStatusOk;
}

int32_t SysfsPciBackend::RegisterCard(int32_t device, const PciLocation& where, const PciCardItems& /*items*/,
                                      uint32_t& cardHandle)
{
    cardHandle = 0;
    {
        std::lock_guard lock(mutex_);
        if (!DeviceOpen(device)) return PciStatusInvalidHandle;
    }
    // The registration is built and its files opened without the lock; only taking the handle
    // number and inserting into the map hold it.
    Registration reg;
    reg.Entry = EntryName(where);
    const std::string dir = root_ + "/" + reg.Entry;
    std::vector<Resource> res = ReadResources(dir + "/resource");
    // A resource file with no lines, or one that cannot be read, fails the registration.
    if (res.empty()) return PciStatusFailed;
    // The registration claims every BAR: one that cannot be opened (no udev rule, not root) fails it.
    for (uint32_t j = 0; j < res.size() && j < BarSlots; ++j) {
        const Resource& r = res[j];
        if (r.Size() == 0 || !(r.Flags & (ResourceIo | ResourceMem))) continue;
        SlotAccess& s = reg.Slots[j];
        const std::string path = dir + "/resource" + std::to_string(j);
        s.Fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        // A BAR flagged I/O is not mapped; Transfer reaches it with pread and pwrite on this
        // descriptor instead.
        s.IsMemory = (r.Flags & ResourceIo) == 0;
        s.Size = r.Size();
        if (s.Fd >= 0 && s.IsMemory) {
            void* m = ::mmap(nullptr, s.Size, PROT_READ | PROT_WRITE, MAP_SHARED, s.Fd, 0);
            s.Map = m == MAP_FAILED ? nullptr : m;
        }
        if (s.Fd < 0 || (s.IsMemory && !s.Map)) {
            // BARs already opened or mapped in this loop are given back before failing.
            Release(reg);
            return PciStatusFailed;
        }
    }
    std::lock_guard lock(mutex_);
    cardHandle = nextHandle_++;
    registrations_[cardHandle] = std::move(reg);
    return PciStatusOk;
}

int32_t SysfsPciBackend::UnregisterCard(int32_t device, uint32_t cardHandle)
{
    std::lock_guard lock(mutex_);
    if (!DeviceOpen(device)) return PciStatusInvalidHandle;
    auto it = registrations_.find(cardHandle);
    if (it == registrations_.end()) return PciStatusFailed;
    // Release runs under mutex_, and Transfer holds the same lock for its whole access, so no
    // access can use a mapping while it is being taken down.
    Release(it->second);
    registrations_.erase(it);
    return PciStatusOk;
}

int32_t SysfsPciBackend::ReadConfig(int32_t device, const PciLocation& where, uint32_t offset, uint32_t bytes,
                                    uint32_t& value)
{
    {
        std::lock_guard lock(mutex_);
        if (!DeviceOpen(device)) return PciStatusInvalidHandle;
    }
    // Only 1, 2 and 4 byte reads are accepted, which all fit buf.
    if (bytes != 1 && bytes != 2 && bytes != 4) return PciStatusFailed;
    const std::string path = root_ + "/" + EntryName(where) + "/config";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return PciStatusFailed;
    uint8_t buf[4] = {};
    // A read past the end of the config file comes back short and fails the call below.
    const ssize_t n = ::pread(fd, buf, bytes, offset);
    ::close(fd);
    if (n != static_cast<ssize_t>(bytes)) return PciStatusFailed;
    value = 0;
    // Bytes are assembled low byte first: 0x86 then 0x80 give 0x8086.
    for (uint32_t i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(buf[i]) << (8 * i);
    return PciStatusOk;
}

int32_t SysfsPciBackend::Transfer(int32_t device, uint32_t cardHandle, uint32_t slot, uint32_t offset, bool read,
                                  PciWidth width, uint32_t& value)
{
    // The lock is held for the whole access so the registration's mapping cannot be released
    // midway.
    std::lock_guard lock(mutex_);
    if (!DeviceOpen(device)) return PciStatusInvalidHandle;
    auto it = registrations_.find(cardHandle);
    if (it == registrations_.end() || slot >= BarSlots) return PciStatusFailed;
    SlotAccess& s = it->second.Slots[slot];
    const uint32_t n = PciWidthBytes(width);
    // The check is written as Size - offset < n rather than offset + n > Size so that it cannot
    // overflow: Size 0x100, offset 0xFE and n 4 leave 2, which fails.
    if (s.Fd < 0 || offset >= s.Size || s.Size - offset < n) return PciStatusFailed;
    if (s.IsMemory) {
        if (offset % n != 0) return PciStatusFailed;  // a bus cycle of that width must be aligned
        // One access of the given width, as the bus cycle the card expects.
        volatile uint8_t* p = static_cast<volatile uint8_t*>(s.Map) + offset;
        if (read) {
            // Each volatile access of width n is one load or store that the compiler may not drop
            // or merge.
            value = n == 1 ? *p : n == 2 ? *reinterpret_cast<volatile uint16_t*>(p) : *reinterpret_cast<volatile uint32_t*>(p);
        } else if (n == 1) {
            *p = static_cast<uint8_t>(value);
        } else if (n == 2) {
            *reinterpret_cast<volatile uint16_t*>(p) = static_cast<uint16_t>(value);
        } else {
            *reinterpret_cast<volatile uint32_t*>(p) = value;
        }
        return PciStatusOk;
    }
    uint8_t buf[4] = {};
    if (read) {
        // An I/O BAR goes through its resource file, with the offset addressing the register
        // within the BAR.
        if (::pread(s.Fd, buf, n, offset) != static_cast<ssize_t>(n)) return PciStatusFailed;
        value = 0;
        for (uint32_t i = 0; i < n; ++i) value |= static_cast<uint32_t>(buf[i]) << (8 * i);
        return PciStatusOk;
    }
    // The value is split low byte first, mirroring the read path.
    for (uint32_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(value >> (8 * i));
    return ::pwrite(s.Fd, buf, n, offset) == static_cast<ssize_t>(n) ? PciStatusOk : PciStatusFailed;
}

int32_t SysfsPciBackend::DisableInterrupt(int32_t device, uint32_t /*cardHandle*/, uint32_t /*interrupt*/)
{
    std::lock_guard lock(mutex_);
    // Nothing is disabled here; the call only checks the device handle.
    return DeviceOpen(device) ? PciStatusOk : PciStatusInvalidHandle;
}

}  // namespace platform
