// Shared by the PCI access and bridge tests: a log that records its lines, and a card model
// file in the test's root folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/core/fileutil.h"
#include "common/core/inifile.h"
#include "common/core/moxerrorlog.h"
#include "driver/core/moxplxgendriverunit.h"
#include "sim/modelconfig.h"
#include "sim/modelpcibackend.h"
#include "support/logcapture.h"
#include "support/testenv.h"

namespace pcitest {

using logcapture::Lines;
inline void Record(const char* line) { logcapture::Echo(line); }
inline bool Logged(const std::string& message, int code) { return logcapture::ContainsWithCode(message, code); }
inline bool LoggedText(const std::string& message) { return logcapture::Contains(message); }

class PciFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        SaveRootDir();
        logcapture::Clear();
        ErrorLog = new moxerrorlog((testenv::Root() + "/pcitest.Log").c_str(), Record);
        Cfg = sim::ModelConfigPathForRoot(testenv::Root());
        ::unlink(Cfg.c_str());  // every test starts from the default file
        ASSERT_TRUE(sim::CreateDefaultModelConfig(Cfg));
    }
    void TearDown() override
    {
        SetPciBackend(nullptr);
        delete Model;
        Model = nullptr;
        delete ErrorLog;
        ErrorLog = nullptr;
    }
    void Set(const std::string& section, const std::string& key, const std::string& value)
    {
        ASSERT_TRUE(IniWriteString(Cfg, section, key, value));
    }
    // A model built from the file as it stands now, installed as the process's backend.
    sim::ModelPciBackend& UseModel()
    {
        SetPciBackend(nullptr);
        delete Model;
        Model = new sim::ModelPciBackend(Cfg);
        Model->SetAccessLogging(true);
        SetPciBackend(Model);
        return *Model;
    }

    std::string Cfg;
    sim::ModelPciBackend* Model = nullptr;
};

}  // namespace pcitest
