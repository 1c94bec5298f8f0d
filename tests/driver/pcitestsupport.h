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
#include "support/testenv.h"

namespace pcitest {

inline std::vector<std::string>& Lines()
{
    static std::vector<std::string>* lines = new std::vector<std::string>;
    return *lines;
}
inline void Record(const char* line) { Lines().push_back(line); }

// Log entries are "CODE  time  message\r\n": the code field and the message are what tests check.
inline bool Logged(const std::string& message, int code)
{
    const std::string codeText = std::to_string(code);
    for (const std::string& l : Lines()) {
        const size_t pos = l.find(message);
        if (pos == std::string::npos) continue;
        const size_t end = l.find(' ');
        std::string field = l.substr(0, end);
        while (field.size() > 1 && field[0] == '0') field.erase(0, 1);
        if (field == codeText) return true;
    }
    return false;
}
inline bool LoggedText(const std::string& message)
{
    for (const std::string& l : Lines())
        if (l.find(message) != std::string::npos) return true;
    return false;
}

class PciFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        SaveRootDir();
        Lines().clear();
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
