// Prepares a root folder for running on the card model: creates
// <root>/SYSTEM/HARDWARECONFIGURATION/Qm48P3_Model.cfg with the default boards when it is
// missing (an existing file is never overwritten) and prints its path.
//   qm48-model [ROOT]      (default: the current folder)
#include "sim/modelconfig.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv)
{
    if (argc > 2) {
        std::fprintf(stderr, "usage: qm48-model [ROOT]\n");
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
