#include "platform/descriptorreserve.h"

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// Plain atomics, no constructor: released from a clean-up that may run from a terminate
// handler while another thread still starts up.
constinit std::atomic<int> Reserve[ReservedDescriptors] = {-1, -1, -1};

}  // namespace

void ReserveDescriptors()
{
    for (std::atomic<int>& slot : Reserve) {
        if (slot.load() >= 0)
            continue;
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;  // none to spare now; the clean-up makes do without
        int none = -1;
        if (!slot.compare_exchange_strong(none, fd))
            ::close(fd);
    }
}

void ReleaseReservedDescriptors()
{
    for (std::atomic<int>& slot : Reserve) {
        const int fd = slot.exchange(-1);
        if (fd >= 0)
            ::close(fd);
    }
}

}  // namespace platform
