// The screen size that the log's start-up reports.
#include "common/core/formatting.h"

#include <atomic>

namespace {

constinit std::atomic<ScreenSizeHook> ScreenSizeReader{nullptr};

}  // namespace

void SetScreenSizeHook(ScreenSizeHook hook) { ScreenSizeReader.store(hook); }

void GetScreenSize(int32_t& width, int32_t& height)
{
    width = 0;
    height = 0;
    if (ScreenSizeHook hook = ScreenSizeReader.load())
        hook(width, height);
}
