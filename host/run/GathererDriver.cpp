#include "host/run/GathererDriver.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {
// Indexes are 16-bit: a count beyond that cannot be addressed.
constexpr std::int32_t kMaxGatherers = 0x10000;
// Bytes after the buffer that the gatherer asked for, checked afterwards so that a gatherer
// that writes past its own length is reported instead of passing unnoticed.
constexpr std::size_t kGuardSize = 64;
constexpr std::uint8_t kGuardByte = 0xA5;
// No packet of this library comes near this; a larger length is taken for a fault rather
// than allocated.
constexpr std::uint32_t kMaxPacketLength = 16u << 20;
}  // namespace

std::vector<GathererInfo> GathererDriver::listGatherers() {
    std::int32_t count = std::clamp(vuzi_.NumGatherers(), 0, kMaxGatherers);
    std::vector<GathererInfo> out;
    for (std::int32_t i = 0; i < count; ++i) {
        GathererInfo g;
        g.index = static_cast<std::uint32_t>(i);
        if (const char* name = vuzi_.Name(g.index)) g.name = name;
        g.packetId = vuzi_.GetUniquePacketID(g.index);
        out.push_back(std::move(g));
    }
    return out;
}

template <typename Call>
void GathererDriver::runPasses(Phase& phase, const std::vector<std::uint32_t>& indexes, Call call) {
    std::vector<std::uint32_t> pending = indexes;
    // Every pass either starts a gatherer or is the last, so this ends after at most
    // indexes.size() + 1 passes.
    while (!pending.empty()) {
        Pass pass;
        pass.number = static_cast<int>(phase.passes.size()) + 1;
        std::vector<std::uint32_t> still;
        for (std::uint32_t index : pending) {
            std::int32_t r = call(index);
            pass.calls.push_back({index, r});
            if (r != 0) {
                phase.succeeded.push_back(index);
                ++pass.newlySucceeded;
            } else {
                still.push_back(index);
            }
        }
        phase.passes.push_back(std::move(pass));
        pending = std::move(still);
        if (phase.passes.back().newlySucceeded == 0) break;
    }
    phase.failed = pending;
    std::sort(phase.succeeded.begin(), phase.succeeded.end());
}

void GathererDriver::flagAll(Phase& phase, const std::vector<std::uint32_t>& indexes,
                             std::uint32_t group, std::uint32_t hostValue,
                             VuziExports::FlagFn flag) {
    std::uint32_t flags = 0;
    for (std::uint32_t index : indexes) {
        FlagCall c;
        c.index = index;
        c.flagsBefore = flags;
        c.result = flag(index, group, hostValue, &flags);
        c.flagsAfter = flags;
        if (c.result == 0) phase.flagCallFailed = true;
        phase.flagCalls.push_back(c);
    }
    phase.flags = flags;
}

Phase GathererDriver::start(const std::vector<std::uint32_t>& indexes) {
    Phase phase;
    phase.name = "start";
    phase.function = "VUZI_Init";
    runPasses(phase, indexes, [&](std::uint32_t i) { return vuzi_.Init(i); });
    return phase;
}

Phase GathererDriver::dmiStart(const std::vector<std::uint32_t>& indexes, std::uint32_t group,
                               std::uint32_t hostValue) {
    Phase phase;
    phase.name = "start";
    phase.function = "VUZI_DMIInit";
    phase.flagFunction = "VUZI_FlagDMIInits";
    flagAll(phase, indexes, group, hostValue, vuzi_.FlagDMIInits);
    if (phase.flagCallFailed) {
        // A refused flag call makes the whole DMI-driven start fail: no gatherer is started.
        phase.failed = indexes;
        return phase;
    }
    std::uint32_t flags = phase.flags;
    runPasses(phase, indexes, [&](std::uint32_t i) { return vuzi_.DMIInit(i, flags); });
    return phase;
}

Phase GathererDriver::update(const std::vector<std::uint32_t>& indexes) {
    Phase phase;
    phase.name = "update";
    phase.function = "VUZI_Update";
    runPasses(phase, indexes, [&](std::uint32_t i) { return vuzi_.Update(i, nullptr, 0); });
    return phase;
}

Phase GathererDriver::dmiUpdate(const std::vector<std::uint32_t>& indexes, std::uint32_t group,
                                std::uint32_t hostValue) {
    Phase phase;
    phase.name = "update";
    phase.function = "VUZI_DMIUpdate";
    phase.flagFunction = "VUZI_FlagDMIUpdates";
    flagAll(phase, indexes, group, hostValue, vuzi_.FlagDMIUpdates);
    std::uint32_t flags = phase.flags;
    runPasses(phase, indexes, [&](std::uint32_t i) { return vuzi_.DMIUpdate(i, flags); });
    return phase;
}

Packet GathererDriver::collect(const GathererInfo& gatherer) {
    Packet p;
    p.index = gatherer.index;
    p.gathererName = gatherer.displayName();
    p.gathererPacketId = gatherer.packetId;
    p.length = vuzi_.GetDataBufLen(gatherer.index, nullptr, 0);
    if (p.length == 0) return p;
    if (p.length > kMaxPacketLength) {
        p.refused = "the gatherer asked for " + std::to_string(p.length) +
                    " bytes, more than the host gives a data buffer (" +
                    std::to_string(kMaxPacketLength) + ")";
        return p;
    }
    // Zero-filled, so that the parts a gatherer leaves unwritten read as zeros.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(p.length) + kGuardSize, 0);
    std::memset(buffer.data() + p.length, kGuardByte, kGuardSize);
    p.filled = true;
    p.fillResult = vuzi_.FillDataBuf(gatherer.index, buffer.data(), nullptr, 0);
    p.overrun = std::any_of(buffer.begin() + p.length, buffer.end(),
                            [](std::uint8_t b) { return b != kGuardByte; });
    buffer.resize(p.length);
    p.bytes = std::move(buffer);
    return p;
}

DmiCall GathererDriver::fillDmi(std::uint32_t group, std::uint32_t index) {
    DmiCall c;
    c.group = group;
    c.index = index;
    c.result = vuzi_.FillDMIInfo(index, group, 0, 0);
    return c;
}

}  // namespace host
