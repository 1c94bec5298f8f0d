// Reading a whole settings file key by key, as the programs do at start-up: 1,400 single-key
// reads of one file should parse it once, the cached text being reused while the file is unchanged.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/core/inifile.h"
#include "platform/privateprofile.h"

namespace {

constexpr int Sections = 14;
constexpr int KeysPerSection = 100;

struct KeyName {
    std::string Section;
    std::string Key;
};

std::string MakeFile(std::vector<KeyName>& keys)
{
    char folder[] = "/tmp/bench_ini.XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    std::string path = std::string(folder) + "/settings.ini";
    std::ofstream out(path, std::ios::binary);
    for (int s = 0; s < Sections; ++s) {
        std::string section = "Radio Setup " + std::to_string(s);
        out << "[" << section << "]\r\n";
        for (int k = 0; k < KeysPerSection; ++k) {
            std::string key = "Parameter" + std::to_string(k);
            out << key << "=" << (s * 1000 + k) << ".250000000\r\n";
            keys.push_back({section, key});
        }
        out << "\r\n";
    }
    return path;
}

void BM_Read1400Keys(benchmark::State& state)
{
    std::vector<KeyName> keys;
    const std::string path = MakeFile(keys);
    const uint64_t parsesBefore = platform::PrivateProfile::ParseCount();
    std::string value;
    int64_t found = 0;
    for (auto _ : state) {
        for (const KeyName& k : keys) found += IniReadString(path, k.Section, k.Key, value) ? 1 : 0;
        benchmark::DoNotOptimize(value);
    }
    const uint64_t parses = platform::PrivateProfile::ParseCount() - parsesBefore;
    state.counters["keys_per_pass"] = static_cast<double>(keys.size());
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    state.counters["parses_total"] = static_cast<double>(parses);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
    std::string folder = path.substr(0, path.find_last_of('/'));
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
}
BENCHMARK(BM_Read1400Keys)->Unit(benchmark::kMillisecond);

// One look-up in a text already parsed, in the case the callers write (not the file's case), as
// a document read key by key does: no file call, only the index.
void BM_FindInParsedText(benchmark::State& state)
{
    std::vector<KeyName> keys;
    const std::string path = MakeFile(keys);
    const auto text = platform::PrivateProfile::Load(path);
    for (KeyName& k : keys)
        for (char& c : k.Key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string value;
    int64_t found = 0;
    for (auto _ : state) {
        for (const KeyName& k : keys) found += text->Find(k.Section, k.Key, value) ? 1 : 0;
        benchmark::DoNotOptimize(value);
    }
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
    std::string folder = path.substr(0, path.find_last_of('/'));
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
}
BENCHMARK(BM_FindInParsedText)->Unit(benchmark::kMicrosecond);

// A file written anew from a document, as the last-state save does: every key set, one commit
// that replaces the file, and the text as committed parsed for the cache. Without the fsyncs,
// which measure the disk rather than the engine.
void BM_CommitReplacing1400Keys(benchmark::State& state)
{
    std::vector<KeyName> keys;
    const std::string path = MakeFile(keys);
    platform::PrivateProfile::SetSyncCommits(false);
    int64_t round = 0;
    for (auto _ : state) {
        platform::ProfileDocument doc;
        doc.StartNew(path);
        ++round;  // a value that differs from the file's, so every commit writes
        for (const KeyName& k : keys) doc.SetString(k.Section, k.Key, std::to_string(round) + ".250000000");
        if (!doc.CommitReplacing()) state.SkipWithError("commit failed");
    }
    platform::PrivateProfile::SetSyncCommits(true);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
    std::string folder = path.substr(0, path.find_last_of('/'));
    ::unlink(path.c_str());
    ::unlink((path + ".lock").c_str());
    ::rmdir(folder.c_str());
}
BENCHMARK(BM_CommitReplacing1400Keys)->Unit(benchmark::kMillisecond);

}  // namespace
