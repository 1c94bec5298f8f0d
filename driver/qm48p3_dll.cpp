// The library's exports: one extern "C" function per row of receiver/qm48apilist.h, each
// forwarding to its body in driver/core/libexports.cpp. No exception leaves the library: one
// that escapes a body ends the process through the library's abnormal-termination path (alarm,
// log line, detach, abort). The host's own terminate handler is left alone.
#include "driver/core/libattach.h"
#include "driver/core/libexports.h"

#define QM48_DLL_EXPORT(slot, ordinal, Ret, Name, params, args)      \
    extern "C" __attribute__((visibility("default"))) Ret QM48_API_SYMBOL(Name) params \
    {                                                                 \
        try {                                                         \
            return qm48lib::QM48_API_SYMBOL(Name) args;               \
        } catch (...) {                                               \
            OnAbnormalTermination();                                  \
        }                                                             \
    }
QM48_API_EXPORTS(QM48_DLL_EXPORT)
#undef QM48_DLL_EXPORT
