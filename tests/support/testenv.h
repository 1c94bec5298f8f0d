// What every test may rely on: scripts/run-test.sh made a fresh temporary root folder current
// and set QM48_TEST_ROOT, QM48_NAME_PREFIX, QM48_NO_BOXES=1 and QT_QPA_PLATFORM=offscreen.
#pragma once

#include <cstdlib>
#include <string>

namespace testenv {

inline std::string Root()
{
    const char* r = std::getenv("QM48_TEST_ROOT");
    return r ? std::string(r) : std::string(".");
}

inline std::string BinDir() { return QM48_BIN_DIR; }
inline std::string SourceDir() { return QM48_SOURCE_DIR; }

}  // namespace testenv
