#include "library/Exports.h"

#include "dmibag/DMIBagFile.h"
#include "framework/DmiRefreshFlag.h"
#include "framework/Gatherer.h"
#include "framework/GathererRegistry.h"

namespace {
// Only the low 16 bits of an index argument select the gatherer.
Gatherer* gathererFor(std::uint32_t index) {
    return gathererAt(index & 0xFFFFu);
}

// No exception leaves the library through an export: one that escapes a gatherer (an
// allocation that failed, say) ends the call with the export's failure result.
template <typename Result, typename Call>
Result guarded(Result failure, Call call) noexcept {
    try {
        return call();
    } catch (...) {
        return failure;
    }
}

template <typename Call>
void guardedVoid(Call call) noexcept {
    try {
        call();
    } catch (...) {
    }
}
}  // namespace

extern "C" {

std::int32_t DOVOZIR_STDCALL VUZI_Init(std::uint32_t index) {
    return guarded<std::int32_t>(0, [&]() -> std::int32_t {
        Gatherer* g = gathererFor(index);
        return g ? g->Init() : 0;
    });
}

std::int32_t DOVOZIR_STDCALL VUZI_FlagDMIInits(std::uint32_t index, std::uint32_t groupId,
                                               std::uint32_t hostArg, std::uint32_t* dmiFlags) {
    return guarded<std::int32_t>(0, [&]() -> std::int32_t {
        Gatherer* g = gathererFor(index);
        return g ? g->FlagDMIInits(groupId, hostArg, dmiFlags) : 0;
    });
}

std::int32_t DOVOZIR_STDCALL VUZI_DMIInit(std::uint32_t index, std::uint32_t dmiFlags) {
    return guarded<std::int32_t>(0, [&]() -> std::int32_t {
        Gatherer* g = gathererFor(index);
        return g ? g->DMIInit(dmiFlags) : 0;
    });
}

void DOVOZIR_STDCALL VUZI_Close(std::uint32_t index) {
    guardedVoid([&] {
        if (Gatherer* g = gathererFor(index)) g->Close();
    });
}

std::int32_t DOVOZIR_STDCALL VUZI_NumGatherers() {
    return guarded<std::int32_t>(0, [&]() -> std::int32_t { return gathererCount(); });
}

const char* DOVOZIR_STDCALL VUZI_Name(std::uint32_t index) {
    return guarded<const char*>(nullptr, [&]() -> const char* {
        Gatherer* g = gathererFor(index);
        return g ? g->name() : nullptr;
    });
}

std::int32_t DOVOZIR_STDCALL VUZI_Update(std::uint32_t index, const void* selector,
                                         std::uint32_t selectorLength) {
    return guarded<std::int32_t>(0, [&]() -> std::int32_t {
        Gatherer* g = gathererFor(index);
        if (!g) return 0;
        return selector ? g->Update(selector, selectorLength) : g->Update();
    });
}

std::int32_t DOVOZIR_STDCALL VUZI_FlagDMIUpdates(std::uint32_t index, std::uint32_t groupId,
                                                 std::uint32_t hostArg, std::uint32_t* dmiFlags) {
    return guarded<std::int32_t>(0, [&]() -> std::int32_t {
        Gatherer* g = gathererFor(index);
        return g ? g->FlagDMIUpdates(groupId, hostArg, dmiFlags) : 0;
    });
}

std::int32_t DOVOZIR_STDCALL VUZI_DMIUpdate(std::uint32_t index, std::uint32_t dmiFlags) {
    return guarded<std::int32_t>(0, [&]() -> std::int32_t {
        Gatherer* g = gathererFor(index);
        return g ? g->DMIUpdate(dmiFlags) : 0;
    });
}

std::uint32_t DOVOZIR_STDCALL VUZI_GetDataBufLen(std::uint32_t index, const void* selector,
                                                 std::uint32_t selectorLength) {
    return guarded<std::uint32_t>(0, [&]() -> std::uint32_t {
        Gatherer* g = gathererFor(index);
        if (!g) return 0;
        return selector ? g->GetDataBufLen(selector, selectorLength) : g->GetDataBufLen();
    });
}

std::uint32_t DOVOZIR_STDCALL VUZI_GetUniquePacketID(std::uint32_t index) {
    return guarded<std::uint32_t>(0, [&]() -> std::uint32_t {
        Gatherer* g = gathererFor(index);
        return g ? g->GetUniquePacketID() : 0;
    });
}

std::int32_t DOVOZIR_STDCALL VUZI_FillDataBuf(std::uint32_t index, void* buffer,
                                              const void* selector, std::uint32_t selectorLength) {
    return guarded<std::int32_t>(0, [&]() -> std::int32_t {
        Gatherer* g = gathererFor(index);
        if (!g) return 0;
        return selector ? g->FillDataBuf(buffer, selector, selectorLength) : g->FillDataBuf(buffer);
    });
}

std::int32_t DOVOZIR_STDCALL VUZI_FillDMIInfo(std::uint32_t index, std::uint32_t groupId,
                                              std::uint32_t hostArg1, std::uint32_t hostArg2) {
    return guarded<std::int32_t>(0, [&]() -> std::int32_t {
        // The bag is located, opened (created when missing) and compacted before the gatherer
        // is looked up, and closed when `bag` goes out of scope on every path out.
        DMIBagFile bag(kBagFileName, kBagSignature, false);
        Gatherer* g = gathererFor(index);
        if (!g) return 0;
        const std::int32_t result = g->FillDMIInfo(groupId, hostArg1, hostArg2, &bag);
        bag.finishFill();
        // Success only when the call's rows are in the bag: a bag that could not be opened
        // or created, or a transfer that failed, loses rows, and the host must learn of it.
        return bag.rowsLanded() ? result : 0;
    });
}

void DOVOZIR_STDCALL VUZI_Print(std::uint32_t index) {
    guardedVoid([&] {
        if (Gatherer* g = gathererFor(index)) g->Print();
    });
}

std::int32_t DOVOZIR_STDCALL VUZI_FlagDMIRefresh(std::uint32_t) {
    return guarded<std::int32_t>(0, [&]() -> std::int32_t {
        setDMIRefreshFlag();
        return 1;
    });
}

}  // extern "C"
