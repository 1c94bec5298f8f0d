// The library's load and unload: the platform's stand-in for the process attach and detach of
// the entry point. The constructor runs when dlopen maps the library (or at program start when
// a program links it), the destructor at dlclose or at process exit with the library still
// loaded. Nothing in the library has a static constructor or destructor, so neither order
// problem can arise: attach finds every global constant-initialised, and detach finds every
// object still alive.
#include "driver/core/libattach.h"
#include "driver/hostlink.h"
#include "driver/pcibackendchoice.h"
#include "driver/qtglue.h"

namespace {

__attribute__((constructor)) void LibraryLoaded()
{
    try {
        InstallLibraryQtGlue();
        InstallLibraryPciBackendChooser();
        InstallHostLink();
        DllEntryPoint(nullptr, ReasonProcessAttach, nullptr);
    } catch (...) {
        OnAbnormalTermination();
    }
}

__attribute__((destructor)) void LibraryUnloaded()
{
    try {
        DllEntryPoint(nullptr, ReasonProcessDetach, nullptr);
    } catch (...) {
        OnAbnormalTermination();
    }
}

}  // namespace
