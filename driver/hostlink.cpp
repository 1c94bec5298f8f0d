#include "driver/hostlink.h"

#include <dlfcn.h>

#include "driver/core/libglobals.h"
#include "receiver/qm48hostapi.h"

void InstallHostLink()
{
    // RTLD_DEFAULT: the program's executable and what it loaded globally; the library's own
    // hidden code is never found there. Absent: the program is never asked.
    HostProgramEnding = reinterpret_cast<Qm48HostProgramEndingFn>(::dlsym(RTLD_DEFAULT, Qm48HostProgramEndingName));
    ReportCardNotOpened = reinterpret_cast<Qm48HostCardNotOpenedFn>(::dlsym(RTLD_DEFAULT, Qm48HostCardNotOpenedName));
    ReportRadioStuck = reinterpret_cast<Qm48HostRadioStuckFn>(::dlsym(RTLD_DEFAULT, Qm48HostRadioStuckName));
}
