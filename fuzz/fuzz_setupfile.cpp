// Arbitrary bytes as a per-radio setup file and as the last-state file: reading never crashes,
// every value that indexes a table comes out in range, and what was read saves and reads back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/core/gtcalcinfo.h"
#include "common/core/fileutil.h"
#include "platform/paths.h"
#include "platform/privateprofile.h"
#include "app/core/qm48setupfiles.h"

namespace {

bool IsFile(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(platform::MapPath(path), ec);
}

void Check(bool condition)
{
    if (!condition) std::abort();
}

// One folder for the whole run under the temporary folder, made the root and removed at exit.
// The reading code makes the root current, so the caller's folder is made current again after
// every input: libFuzzer writes new inputs and crash files to paths relative to it.
struct FuzzRoot {
    std::string Path;
    int CallerDir = -1;

    FuzzRoot()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_setupfile.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        char* real = ::realpath(pattern.c_str(), nullptr);
        if (real == nullptr) std::abort();
        Path = real;
        std::free(real);
        std::snprintf(RootDir, sizeof RootDir, "%s", Path.c_str());
        ::mkdir((Path + "/SYSTEM").c_str(), 0700);
        ::mkdir((Path + LastStateFolder).c_str(), 0700);
        CallerDir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (CallerDir < 0) std::abort();
        // Durability across a power cut is of no interest here, and fsync would bound the rate.
        platform::PrivateProfile::SetSyncCommits(false);
    }
    ~FuzzRoot()
    {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
    void BackToCaller() const
    {
        if (::fchdir(CallerDir) != 0) std::abort();
    }
};

const FuzzRoot& Root()
{
    static const FuzzRoot root;
    return root;
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size)
{
    // A new inode every time, so the INI parse cache never serves an earlier input.
    const std::string temp = path + ".in";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::rename(temp.c_str(), path.c_str());
}

void CheckSetupBounds(const RadioSetupRecord& s, const RadioSetupRecord& before, bool hasUserAgcMod)
{
    Check(!s.AgcFreezeEnabled);
    Check(hasUserAgcMod || !s.UserAgcSlopeMode);
    Check(s.IfBwFilterSelected == before.IfBwFilterSelected || (s.IfBwFilterSelected >= 0 && s.IfBwFilterSelected < IfBwCount));
    Check(s.TcSelected == before.TcSelected || (s.TcSelected >= 0 && s.TcSelected < AgcTcCount));
    Check(s.AmLoPassFilterSelected == before.AmLoPassFilterSelected ||
          (s.AmLoPassFilterSelected >= 0 && s.AmLoPassFilterSelected < AmLpfCount));
    Check(s.FreqBandSelected == before.FreqBandSelected ||
          (s.FreqBandSelected >= 0 && s.FreqBandSelected <= RfBandCount));
}

struct State {
    rxv2options Options;
    int32_t MainX = 20;
    int32_t MainY = 40;
    std::string Names[MaxStreams];
    CardRecord Cards[MaxCards];

    State()
    {
        SetRxOptionsDefaults(Options);
        SetGTCalcDefaults(Options.GTCalcInfo, 2026, 1000.0);
        for (int32_t c = 0; c < MaxCards; ++c) InitCardRecord(Cards[c], c, static_cast<uint8_t>(c));
    }
    LastStateTarget Target() { return LastStateTarget{&Options, &MainX, &MainY, 2, Names, Cards}; }
};

void CheckOptionBounds(const rxv2options& o)
{
    Check(o.NumQm48cCards >= 0 && o.NumQm48cCards <= MaxQm48C);
    for (int32_t k = 0; k < MaxQm48C; ++k) Check(o.PortNum[k] >= 0 && o.PortNum[k] < Qm48cPortCount);
    for (const auto& p : o.GTCalcInfo.ChannelProperties) Check(p.IfBwSelected >= 0 && p.IfBwSelected < IfBwCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzRoot& fuzzRoot = Root();
    struct Back {
        const FuzzRoot& R;
        ~Back() { R.BackToCaller(); }
    } back{fuzzRoot};

    // One file serves as both: the setup reader looks only at its own section, so the bytes are
    // written and parsed once (the second reader gets the parse from the engine's cache).
    const std::string setupPath = LastStateFilePath();
    WriteBytes(setupPath, data, size);
    for (bool hasMod : {false, true}) {
        CardRecord card;
        InitCardRecord(card, 0, 0);
        const RadioSetupRecord before = card.Setup[0];
        RecallSetupFile(setupPath, card.Setup[0], hasMod);
        CheckSetupBounds(card.Setup[0], before, hasMod);
    }

    State first;
    LoadLastStateFile(first.Target());
    CheckOptionBounds(first.Options);
    for (int32_t s = 0; s < 4; ++s)
        Check(first.Names[s].empty() || IsFile(first.Names[s]));

    // What was read saves whole and reads back the same.
    Check(SaveLastStateFile(first.Target()));
    State second;
    Check(LoadLastStateFile(second.Target()));
    CheckOptionBounds(second.Options);
    Check(second.MainX == first.MainX && second.MainY == first.MainY);
    for (int32_t s = 0; s < MaxStreams; ++s) {
        Check(second.Options.ScreenPosX[s] == first.Options.ScreenPosX[s]);
        Check(second.Options.ScreenPosY[s] == first.Options.ScreenPosY[s]);
        Check(second.Options.ScreenWasVisible[s] == first.Options.ScreenWasVisible[s]);
    }
    for (int32_t s = 0; s < 4; ++s) Check(second.Names[s] == first.Names[s]);
    Check(second.Options.WantTcpControl == first.Options.WantTcpControl);
    Check(second.Options.TcpPortNum == first.Options.TcpPortNum);
    Check(second.Options.NumQm48cCards == first.Options.NumQm48cCards);
    for (int32_t k = 0; k < MaxQm48C; ++k) {
        Check(second.Options.PortNum[k] == first.Options.PortNum[k]);
        Check(second.Options.BaudRate[k] == first.Options.BaudRate[k]);
    }
    // The second load read the saved G/T section with the same reader a G/T file uses, and its
    // bounds were checked above: reading the file once more as a G/T file adds nothing.
    Check(second.Options.GTCalcInfo.ControlAllChannels == first.Options.GTCalcInfo.ControlAllChannels);
    Check(second.Options.GTCalcInfo.SolarFluxData.Year == first.Options.GTCalcInfo.SolarFluxData.Year);
    return 0;
}
