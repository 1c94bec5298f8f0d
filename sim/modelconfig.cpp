/*
 * Locates, creates and reads the card model's INI configuration, and reads and writes single
 * persisted bridge EEPROM words in it. FindModelConfig picks the file, taking the environment
 * variable first and then the path under the root. CreateDefaultModelConfig writes a default file
 * without ever replacing an existing one. ReadModelConfig turns [Model] and the board sections
 * into a ModelConfig, keeping each default whose key is missing or does not parse. The EEPROM word
 * functions touch one "EepromWordN" key of a board's section, so a word can be persisted without
 * rewriting the rest of the file.
 */
#include "sim/modelconfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/core/formatting.h"
#include "common/core/inifile.h"

namespace sim {

namespace {

// Trims surrounding whitespace, then parses hex when the text starts with 0x or 0X and has more
// after it, else decimal. out changes only on success, so a caller's default survives a bad value:
// " 0x56 " gives 86.
bool ParseUnsigned(std::string text, uint32_t& out)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    text = text.substr(start);
    // The file holds "0x..." hex or decimal; an empty value is no number.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    uint32_t v = 0;
    if (text.empty() || !TextToUInt(text, v, hex ? 16 : 10)) return false;
    out = v;
    return true;
}

// Whitespace anywhere is removed and case ignored, so "y es" counts as YES; any other text returns
// false and leaves out untouched.
bool ParseFlag(const std::string& text, bool& out)
{
    std::string t;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t == "YES" || t == "1" || t == "TRUE") { out = true; return true; }
    if (t == "NO" || t == "0" || t == "FALSE") { out = false; return true; }
    return false;
}

// Zero-padded uppercase hex with a 0x prefix: (0xC, 4) gives "0x000C". The 16-byte buffer holds
// the prefix, eight digits and the terminator.
std::string HexText(uint32_t v, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

// The word number is in decimal without padding: word 13 is "EepromWord13".
std::string EepromWordKey(int word) { return "EepromWord" + std::to_string(word); }

// Makes the folder before each '/', but not the last component, which is the file: "a/b/c.cfg"
// makes "a", then "a/b". Starting at position 1 skips the root of an absolute path, and a folder
// that already exists is no error.
bool MakeFolders(const std::string& path)
{
    for (size_t pos = 1; pos < path.size(); ++pos) {
        if (path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

std::string ModelBoardSection(int boardIndex) { return "Board" + std::to_string(boardIndex); }

// An empty root means the current directory, and a slash is added only when missing: "" gives
// "./SYSTEM/HARDWARECONFIGURATION/Qm48P3_Model.cfg".
std::string ModelConfigPathForRoot(const std::string& root)
{
    std::string r = root.empty() ? std::string(".") : root;
    if (r.back() != '/') r += '/';
    return r + "SYSTEM/HARDWARECONFIGURATION/" + ModelConfigFileName;
}

// An empty or unset variable, or one naming no regular file, falls through to the file under root;
// a directory is never accepted.
std::string FindModelConfig(const std::string& root)
{
    struct stat st {};
    if (const char* env = std::getenv("QM48_MODEL_CFG"); env && *env)
        if (::stat(env, &st) == 0 && S_ISREG(st.st_mode)) return env;
    std::string path = ModelConfigPathForRoot(root);
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    return {};
}

// An existing regular file is left alone and counts as success, while a directory at path fails.
// Otherwise the text goes to a temporary file named with the process id, is flushed to disk and is
// hard-linked to path, so readers never see a partly written file.
bool CreateDefaultModelConfig(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    if (!MakeFolders(path)) return false;
    std::string text;
    auto line = [&text](const std::string& l) { text += l + "\r\n"; };
    line("; Card model of the QM48-P3 receiver boards. Edit freely; the model keeps its state here too.");
    line("; [Model] DriverAbsent, NoBoards (YES/NO), DriverVersion (x 100), Boards (0..8),");
    line(";   FlashWaitStepMs (each of the DSP flash's 60 wait steps, 1..1000 ms; default 1000).");
    line("; [BoardN] Bus, Slot, Subsystem, BridgeKind (0x56: 11-bit EEPROM, 0x54: 9-bit), EepromMode");
    line(";   (FLAT or DOS), EepromNeverReady, RegisterFailure, LockFailure, NoAddrSpaces (YES/NO),");
    line(";   EepromWordNN (bridge EEPROM words), and the card register keys (Serial, DspDate, ...).");
    line("[Model]");
    line("DriverAbsent=NO");
    line("NoBoards=NO");
    line("DriverVersion=1020");
    line("Boards=" + std::to_string(ModelDefaultBoards));
    // Bus 2 + index and Slot 4 match what ReadModelConfig assumes when those keys are missing.
    for (int i = 0; i < ModelDefaultBoards; ++i) {
        line("");
        line("[" + ModelBoardSection(i) + "]");
        line("Bus=" + std::to_string(2 + i));
        line("Slot=" + std::to_string(4));
        line("BridgeKind=0x56");
        line("EepromMode=FLAT");
        line("Serial=" + HexText(0x48000001u + static_cast<uint32_t>(i), 8));
        line("DspDate=20120315");
    }
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // A short write or a failed fsync fails the creation; close runs either way.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // Never replace a file another process created meanwhile.
    ok = ok && ::link(tmp.c_str(), path.c_str()) == 0;
    ::unlink(tmp.c_str());
    // link fails when path already exists, so losing the race to another process still returns
    // true, provided the file that process made is a regular file.
    return ok || (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
}

// doc.Load's result is not checked, so a missing file gives a config of defaults. The lambdas
// share s, u and b, and assign out only when the key exists and parses.
ModelConfig ReadModelConfig(const std::string& path)
{
    ModelConfig cfg;
    cfg.Path = path;
    IniDocument doc;
    doc.Load(path);
    std::string s;
    uint32_t u = 0;
    bool b = false;
    auto flag = [&](const std::string& section, const char* key, bool& out) {
        if (doc.ReadString(section, key, s) && ParseFlag(s, b)) out = b;
    };
    auto number = [&](const std::string& section, const char* key, uint32_t& out) {
        if (doc.ReadString(section, key, s) && ParseUnsigned(s, u)) out = u;
    };
    flag(ModelSection, "DriverAbsent", cfg.DriverAbsent);
    flag(ModelSection, "NoBoards", cfg.NoBoards);
    number(ModelSection, "DriverVersion", cfg.DriverVersion);
    number(ModelSection, "FlashWaitStepMs", cfg.FlashWaitStepMs);
    // Values above 1000 ms become 1000; 0 is kept.
    cfg.FlashWaitStepMs = std::min<uint32_t>(cfg.FlashWaitStepMs, 1000);
    uint32_t boards = ModelDefaultBoards;
    number(ModelSection, "Boards", boards);
    // Every Boards entry up to ModelMaxBoards is still filled below, not only the first
    // BoardCount.
    cfg.BoardCount = static_cast<int>(std::min<uint32_t>(boards, ModelMaxBoards));
    for (int i = 0; i < ModelMaxBoards; ++i) {
        ModelBoardConfig& bc = cfg.Boards[i];
        bc.Bus = 2 + static_cast<uint32_t>(i);
        bc.Slot = 4;
        const std::string sec = ModelBoardSection(i);
        number(sec, "Bus", bc.Bus);
        number(sec, "Slot", bc.Slot);
        // Slot keeps 5 bits and Function 3, the PCI device and function ranges: Slot=0x25 becomes
        // 5.
        bc.Slot &= 0x1F;
        number(sec, "Function", bc.Function);
        bc.Function &= 0x7;
        number(sec, "VendorId", bc.VendorId);
        number(sec, "DeviceId", bc.DeviceId);
        number(sec, "Subsystem", bc.Subsystem);
        number(sec, "BridgeKind", bc.BridgeKind);
        bc.BridgeKind &= 0xFF;
        // "dos" in any case selects Dos, and any other present value, even a misspelt one, selects
        // Flat.
        if (doc.ReadString(sec, "EepromMode", s)) {
            std::string m;
            for (char c : s)
                if (!std::isspace(static_cast<unsigned char>(c))) m += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            bc.Eeprom = m == "DOS" ? EepromStartMode::Dos : EepromStartMode::Flat;
        }
        flag(sec, "EepromNeverReady", bc.EepromNeverReady);
        flag(sec, "RegisterFailure", bc.RegisterFailure);
        flag(sec, "LockFailure", bc.LockFailure);
        flag(sec, "NoAddrSpaces", bc.NoAddrSpaces);
    }
    return cfg;
}

bool ReadModelEepromWord(const std::string& path, int boardIndex, int word, uint16_t& value)
{
    std::string s;
    uint32_t u = 0;
    if (!IniReadString(path, ModelBoardSection(boardIndex), EepromWordKey(word), s) || !ParseUnsigned(s, u) ||
        u > 0xFFFF)
        return false;
    value = static_cast<uint16_t>(u);
    return true;
}

// Stored as four hex digits, such as 0xFFFC.
bool WriteModelEepromWord(const std::string& path, int boardIndex, int word, uint16_t value)
{
    return IniWriteString(path, ModelBoardSection(boardIndex), EepromWordKey(word), HexText(value, 4));
}

// Only words 0 to size-1 are looked up, so keys beyond the vector are ignored. A file that fails
// to load, or a value that does not parse or exceeds 0xFFFF, leaves words unchanged.
void OverlayModelEepromWords(const std::string& path, int boardIndex, std::vector<uint16_t>& words)
{
    IniDocument doc;
    if (!doc.Load(path)) return;
    const std::string sec = ModelBoardSection(boardIndex);
    std::string s;
    uint32_t u = 0;
    for (size_t w = 0; w < words.size(); ++w)
        if (doc.ReadString(sec, EepromWordKey(static_cast<int>(w)), s) && ParseUnsigned(s, u) && u <= 0xFFFF)
            words[w] = static_cast<uint16_t>(u);
}

}  // namespace sim
