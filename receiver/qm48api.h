// The programs' view of the driver library: one function-pointer type per export
// (Qm48Api<Name>Fn), the exported names in slot order, and the slot numbers. Built from the one
// list in qm48apilist.h, so a binding table can never drift from what the library exports.
#pragma once

#include <array>
#include <cstdint>

#include "receiver/qm48apilist.h"
#include "receiver/qm48cbandedge.h"

#define QM48_API_FN_TYPE(slot, ordinal, Ret, Name, params, args) using Qm48Api##Name##Fn = Ret(*) params;
QM48_API_EXPORTS(QM48_API_FN_TYPE)
#undef QM48_API_FN_TYPE

// Slot numbers: Qm48ApiSlot::GetStrength == 3, ...
namespace Qm48ApiSlot {
#define QM48_API_SLOT(slot, ordinal, Ret, Name, params, args) inline constexpr int32_t Name = slot;
QM48_API_EXPORTS(QM48_API_SLOT)
#undef QM48_API_SLOT
}  // namespace Qm48ApiSlot

// Exported names, index = slot ("Qm48ApiGetSimulateMode", ...).
inline constexpr std::array<const char*, Qm48ApiExportCount> Qm48ApiExportNames = {
#define QM48_API_NAME(slot, ordinal, Ret, Name, params, args) QM48_API_NAME_TEXT(Name),
    QM48_API_EXPORTS(QM48_API_NAME)
#undef QM48_API_NAME
};

// Ordinals, index = slot.
inline constexpr std::array<int32_t, Qm48ApiExportCount> Qm48ApiExportOrdinals = {
#define QM48_API_ORDINAL(slot, ordinal, Ret, Name, params, args) ordinal,
    QM48_API_EXPORTS(QM48_API_ORDINAL)
#undef QM48_API_ORDINAL
};

// Every row's slot column equals its position in the list.
namespace qm48api_detail {
inline constexpr std::array<int32_t, Qm48ApiExportCount> Slots = {
#define QM48_API_SLOTNUM(slot, ordinal, Ret, Name, params, args) slot,
    QM48_API_EXPORTS(QM48_API_SLOTNUM)
#undef QM48_API_SLOTNUM
};
constexpr bool SlotsInOrder() {
    for (int32_t i = 0; i < Qm48ApiExportCount; ++i) {
        if (Slots[i] != i) return false;
    }
    return true;
}
static_assert(SlotsInOrder(), "qm48apilist.h: slot column out of order");

// The ordinals are 5..57, each once.
constexpr bool OrdinalsComplete() {
    for (int32_t ordinal = 5; ordinal < 5 + Qm48ApiExportCount; ++ordinal) {
        int32_t seen = 0;
        for (int32_t o : Qm48ApiExportOrdinals) seen += (o == ordinal) ? 1 : 0;
        if (seen != 1) return false;
    }
    return true;
}
static_assert(OrdinalsComplete(), "qm48apilist.h: ordinals must be 5..57, each once");
}  // namespace qm48api_detail
