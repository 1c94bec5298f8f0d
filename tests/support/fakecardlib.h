// The hook table of the driver-library stand-in (tests/app/modules/fakecardlib.cpp): one entry
// per export, set by the test that loaded the module; the module's exports forward to them.
#pragma once

#include "receiver/qm48api.h"

struct FakeCardLibHooks {
#define FAKE_HOOK(slot, ordinal, Ret, Name, params, args) Qm48Api##Name##Fn Name = nullptr;
    QM48_API_EXPORTS(FAKE_HOOK)
#undef FAKE_HOOK
};

using FakeCardLibHookTableFn = FakeCardLibHooks* (*)();
inline constexpr const char* FakeCardLibHookTableName = "FakeCardLibHookTable";
