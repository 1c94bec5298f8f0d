// Prepares a root folder for running on the card model: creates
// <root>/SYSTEM/HARDWARECONFIGURATION/Qm48P3_Model.cfg with the default boards when it is
// missing (an existing file is never overwritten) and prints its path.
//   qm48-model [ROOT]      (default: the current folder)
#include "sim/modelconfig.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr const char* UsageText =
    "usage: qm48-model [ROOT]\n"
    "Creates ROOT/SYSTEM/HARDWARECONFIGURATION/Qm48P3_Model.cfg (default ROOT: the current folder)\n"
    "with the default modelled boards when it is missing, and prints its path.\n";

}  // namespace

int main(int argc, char** argv)
{
    const std::string arg = argc == 2 ? argv[1] : "";
    if (arg == "--help" || arg == "-h") {
        std::fputs(UsageText, stdout);
        return 0;
    }
    // An option is never taken for a folder to create (a root whose name starts with "-" is
    // given as ./-name).
    if (argc > 2 || arg.starts_with("-")) {
        std::fputs(UsageText, stderr);
        return 2;
    }
    const std::string root = argc == 2 ? argv[1] : ".";
    const std::string path = sim::ModelConfigPathForRoot(root);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (!std::filesystem::exists(path) && !sim::CreateDefaultModelConfig(path)) {
        std::fprintf(stderr, "qm48-model: cannot create %s\n", path.c_str());
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}
