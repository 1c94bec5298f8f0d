// Qm48V3's card access object on the built driver library over the card model, the way the tests
// of the radios, the panels and the G/T dialog start: the test's root made the program's root
// folder, the model's default boards written there, and the library taken from the build (the
// root holds none, so the fallback place serves).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "app/core/progqm48class.h"
#include "common/core/fileutil.h"
#include "sim/modelconfig.h"
#include "support/testenv.h"

namespace support {

// The loaded card access object (the caller checks CardApiLoaded), or null when the model file
// could not be written.
inline std::unique_ptr<progqm48class> CardsOnTheModel()
{
    const std::string root = testenv::Root();
    std::snprintf(RootDir, sizeof RootDir, "%s", root.c_str());
    if (!sim::CreateDefaultModelConfig(sim::ModelConfigPathForRoot(root)))
        return nullptr;
    CardClassPlaces places;
    places.LibraryPath = root + "/Qm48P3_Dll.so";
    places.FallbackLibraryPath = testenv::BinDir() + "/Qm48P3_Dll.so";
    return std::make_unique<progqm48class>(places);
}

}  // namespace support
