// The bodies of the library's 53 exports, one C++ function per row of receiver/qm48apilist.h with
// exactly the exported signature. The .so's extern "C" shell (driver/qm48p3_dll.cpp) forwards to
// these and keeps exceptions inside; tests call them in-process.
#pragma once

#include "driver/core/qm48cprotocol.h"  // Qm48CBandEdge
#include "receiver/qm48apilist.h"

namespace qm48lib {

#define QM48_LIB_DECLARE(slot, ordinal, Ret, Name, params, args) Ret QM48_API_SYMBOL(Name) params;
QM48_API_EXPORTS(QM48_LIB_DECLARE)
#undef QM48_LIB_DECLARE

}  // namespace qm48lib
