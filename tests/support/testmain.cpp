// main() of every test program. Before any test runs, the process-wide priority, power and
// tone instances are replaced by recording fakes, so no test (nor code it reaches by accident)
// can renice or pin the test runner, power off the machine or make a sound. A test that needs
// its own fake sets it and puts these back afterwards.
//
// Every test also gets a fresh root folder of its own, made current, so a program run whole in
// one process (not one test per process, as CTest runs it) never hands one test's files to the
// next and the order of tests never matters.
#include "platform/powercontrol.h"
#include "platform/process.h"
#include "platform/tonesink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Under the program's root (QM48_TEST_ROOT, set by scripts/run-test.sh) each test runs in
// <root>/t.XXXXXX, named in QM48_TEST_ROOT while it runs and removed when it ends.
class FreshRootPerTest : public testing::EmptyTestEventListener {
public:
    explicit FreshRootPerTest(std::string base) : base_(std::move(base)) {}

    void OnTestStart(const testing::TestInfo& /*test*/) override
    {
        std::string folder = base_ + "/t.XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a root folder under " << base_;
            return;
        }
        current_ = folder;
        ::setenv("QM48_TEST_ROOT", current_.c_str(), 1);
        if (::chdir(current_.c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << current_;
    }

    void OnTestEnd(const testing::TestInfo& /*test*/) override
    {
        if (current_.empty())
            return;
        ::setenv("QM48_TEST_ROOT", base_.c_str(), 1);
        if (::chdir(base_.c_str()) != 0)
            return;
        // A test may leave folders it made read-only: open them up so the whole tree goes.
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(current_, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, error);
        }
        std::filesystem::remove_all(current_, error);
        current_.clear();
    }

private:
    std::string base_;
    std::string current_;
};

}  // namespace

int main(int argc, char** argv)
{
    // Never freed (threads a test leaves behind may still reach them while the process exits),
    // but kept reachable from here so the leak checker does not count them when a test swaps
    // in a fake of its own.
    static platform::FakePriorityControl* const priority = new platform::FakePriorityControl;
    static platform::RecordingPowerControl* const power = new platform::RecordingPowerControl;
    static platform::RecordingToneSink* const tones = new platform::RecordingToneSink;
    platform::SetCurrentPriorityControl(priority);
    platform::SetCurrentPowerControl(power);
    platform::SetCurrentToneSink(tones);
    testing::InitGoogleTest(&argc, argv);
    if (const char* base = std::getenv("QM48_TEST_ROOT"); base != nullptr && *base != '\0')
        testing::UnitTest::GetInstance()->listeners().Append(new FreshRootPerTest(base));
    return RUN_ALL_TESTS();
}
