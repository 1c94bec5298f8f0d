// A DSP flash through the library's export reports only what the card model kept: a new date
// the model's state file cannot take fails that card's flash, and the next start shows the
// date the run reported.
#include "support/dll_fixture.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "driver/core/libexports.h"

namespace {

using namespace dlltest;
using qm48lib::Qm48ApiFlashCardDspFile;

// The descriptor limit set so that `spare` more can be opened, as when peers or a leak have
// used the rest up; the old limit comes back with the guard.
class DescriptorsUsedUp {
public:
    explicit DescriptorsUsedUp(int spare)
    {
        ok_ = ::getrlimit(RLIMIT_NOFILE, &old_) == 0;
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ok_ = ok_ && lowest >= 0;
        if (lowest >= 0)
            ::close(lowest);
        rlimit tight = old_;
        tight.rlim_cur = static_cast<rlim_t>(lowest + spare);
        ok_ = ok_ && ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~DescriptorsUsedUp() { ::setrlimit(RLIMIT_NOFILE, &old_); }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;
    bool Ok() const { return ok_; }

private:
    rlimit old_ {};
    bool ok_ = false;
};

class DllFlashKept : public DllTest {};

TEST_F(DllFlashKept, ADateTheModelCannotKeepFailsThatCardsFlash)
{
    UseModel();
    Attach();
    const std::string image = root + "/new.dsp";
    WriteFile(image, "HEADER DSPDATE=20140102 body");
    EXPECT_TRUE(Qm48ApiFlashCardDspFile(0, image.c_str()));
    {
        // The image file takes the last descriptor: the state file's commit finds none.
        DescriptorsUsedUp limit(1);
        ASSERT_TRUE(limit.Ok());
        EXPECT_FALSE(Qm48ApiFlashCardDspFile(1, image.c_str()));
    }
    EXPECT_TRUE(Qm48ApiFlashCardDspFile(2, image.c_str()));
    EXPECT_EQ(sim::CardRegisters::Live(1)->State().DspYear, 0x2012);

    std::string missing;
    EXPECT_TRUE(InOrder(Log(),
                        {"  Finished flashing the DSP.  Result was YES", "Calling to flash the DSP for card 2",
                         "Card model [Board1] cannot keep its new DSP date 20140102 in " + cfg + ": Too many open files",
                         "Busy still set while writing DSP data to card memory",
                         "  Finished flashing the DSP.  Result was NO", "Calling to flash the DSP for card 3",
                         "  Finished flashing the DSP.  Result was YES"},
                        &missing))
        << missing << "\n"
        << Log();

    // The next start: the dates the run reported.
    Detach();
    const uint16_t years[] = {0x2014, 0x2012, 0x2014, 0x2012};
    for (int b = 0; b < 4; ++b) {
        sim::CardRegisters next(cfg, b);
        EXPECT_EQ(next.State().DspYear, years[b]) << "card " << b + 1;
    }
}

}  // namespace
