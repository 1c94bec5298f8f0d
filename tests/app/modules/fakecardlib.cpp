// A stand-in of the driver library for the card access object's tests: every export of the
// list, each forwarding to a hook the test sets (an unset hook answers false / 0). Built once
// whole and once per export left out (see the rename below).
#include "support/fakecardlib.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT FakeCardLibHooks* FakeCardLibHookTable()
{
    static FakeCardLibHooks hooks;
    return &hooks;
}

// The omitted export gets another symbol name: the pasted name below is rescanned, so a compile
// definition Qm48Api<Name>=FakeOmitted<Name> renames exactly that one function.
#define FAKE_FORWARD(slot, ordinal, Ret, Name, params, args)     \
    FAKE_EXPORT Ret Qm48Api##Name params                         \
    {                                                            \
        Qm48Api##Name##Fn hook = FakeCardLibHookTable()->Name;   \
        return hook != nullptr ? hook args : Ret{};              \
    }
QM48_API_EXPORTS(FAKE_FORWARD)
#undef FAKE_FORWARD
