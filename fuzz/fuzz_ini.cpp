// Arbitrary bytes as an INI text: parse, look up keys, write one, parse again, and check that
// the write reads back while every other key keeps its value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/privateprofile.h"

using platform::ProfileText;

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    auto text = ProfileText::Parse(bytes);
    Check(text->Bytes() == bytes);

    // Look-up names taken from the input itself, so headers and keys in it are found.
    std::vector<std::pair<std::string, std::string>> names = {{"Main", "Key"}, {"", ""}, {"a", "b"}};
    std::string section;
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t nl = bytes.find('\n', pos);
        std::string line = bytes.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? bytes.size() : nl + 1;
        std::size_t open = line.find('[');
        std::size_t close = line.find(']');
        if (open != std::string::npos && close != std::string::npos && open < close)
            section = line.substr(open + 1, close - open - 1);
        else if (std::size_t eq = line.find('='); eq != std::string::npos && names.size() < 16)
            names.emplace_back(section, line.substr(0, eq));
    }
    std::vector<std::pair<bool, std::string>> before;
    for (const auto& [s, k] : names) {
        std::string v;
        bool found = text->Find(s, k, v);
        before.emplace_back(found, v);
    }

    const std::string value = "fuzz value";
    for (const auto& [s, k] : names) {
        if (!ProfileText::CanStore(s, k, value)) continue;
        auto after = ProfileText::Parse(text->Apply({{s, k, value}}));
        std::string v;
        Check(after->Find(s, k, v) && v == value);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (ProfileText::IndexKey(names[i].first, names[i].second) == ProfileText::IndexKey(s, k)) continue;
            std::string other;
            bool found = after->Find(names[i].first, names[i].second, other);
            Check(found == before[i].first && (!found || other == before[i].second));
        }
        break;
    }
    return 0;
}
