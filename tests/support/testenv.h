// What every test may rely on: scripts/run-test.sh set QM48_NAME_PREFIX, QM48_NO_BOXES=1 and
// QT_QPA_PLATFORM=offscreen, and each test runs in a fresh, empty root folder of its own (made
// current, named by QM48_TEST_ROOT; see testmain.cpp), whichever tests ran before it.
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
