#include "tests/adapter/AdapterMachine.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/CallingConvention.h"
#include "host/packets/AdapterReport.h"
#include "tests/support/MessageText.h"

namespace adaptertest {

namespace {
testsupport::MachineSetup setupWith(const char* adapterDat) {
    testsupport::MachineSetup setup;
    if (adapterDat) setup.withFile("adapter.dat", adapterDat);
    return setup;
}

std::string systemInformationLibrary() {
#if defined(_WIN32)
    return testsupport::joinPath(testsupport::binDir(), "KOVSYS32.DLL");
#else
    return testsupport::joinPath(testsupport::binDir(), "libkovsys32.so");
#endif
}
}  // namespace

json SlotConfiguration::toJson() const {
    return {{"slotCount", slotCount}, {"presentMask", presentMask},
            {"maskA", maskA},         {"maskC", maskC},
            {"maskD", maskD},         {"wordE", wordE},
            {"wordF", wordF},         {"busKind", busKind}};
}

json posEntry(std::uint16_t adapterId, std::array<int, 4> optionBytes) {
    return {{"adapterId", adapterId}, {"optionBytes", optionBytes}};
}

json machineFile(const SlotConfiguration& slots, const json& pos, const json& addresses) {
    json info = {{"slotConfiguration", slots.toJson()}, {"adapterAddresses", addresses}};
    if (!pos.is_null()) info["posConfiguration"] = pos;
    return {{"description", "adapter test machine"}, {"systemInformation", info}};
}

std::string blankAnd(std::uint32_t id) {
    return " " + testsupport::messageText(id);
}

AdapterMachine::AdapterMachine(const json& machine, const char* adapterDat)
    : machine_(machine, setupWith(adapterDat)) {
    const std::int32_t found = machine_.indexOf("AdapterData");
    if (found >= 0) index_ = static_cast<std::uint32_t>(found);
}

std::vector<std::uint8_t> AdapterMachine::packet() const {
    const testsupport::GuardedPacket p = machine_.guardedPacket(index_);
    EXPECT_EQ(p.result, 1);
    EXPECT_TRUE(p.guardIntact()) << "written past the length, at " << p.overwritten.value_or(0);
    return p.bytes;
}

namespace {

// The texts as the gatherer stored them: the decoder trims them and keeps the stored text
// beside, under the same key with "Raw" added, where the two differ.
void storedTexts(json& j) {
    if (j.is_array()) {
        for (json& e : j) storedTexts(e);
        return;
    }
    if (!j.is_object()) return;
    std::vector<std::string> raw;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& key = it.key();
        if (key.size() > 3 && key.compare(key.size() - 3, 3, "Raw") == 0) raw.push_back(key);
    }
    for (const std::string& key : raw) {
        j[key.substr(0, key.size() - 3)] = j[key];
        j.erase(key);
    }
    for (auto& [key, value] : j.items()) storedTexts(value);
}

}  // namespace

json AdapterMachine::decoded() const {
    const std::vector<std::uint8_t> p = packet();
    json j = host::adapterPacketToJson(p.data(), p.size());
    EXPECT_TRUE(j.value("valid", false)) << j.dump(2);
    storedTexts(j);
    return j;
}

std::int32_t AdapterMachine::fillDmi(std::uint32_t groupId) const {
    return vuzi().FillDMIInfo(index_, groupId, 0, 0);
}

BagGroupRows AdapterMachine::group35() const {
    return readGroup(machine_.bagPath(), 35);
}

std::vector<std::string> AdapterMachine::trace() const {
    return machine_.trace();
}

std::vector<std::string> AdapterMachine::traceOf(const std::string& call) const {
    std::vector<std::string> lines;
    for (const std::string& line : trace())
        if (line.rfind(call + " ", 0) == 0) lines.push_back(line);
    return lines;
}

void AdapterMachine::switchMachine(const json& machine) {
    machine_.rewriteMachine(machine);
    // Loading it again by its path reaches the very module the library bound.
    testsupport::LoadedLibrary sinf(systemInformationLibrary());
    using InitFn = std::int32_t(DOVOZIR_STDCALL*)();
    auto init = reinterpret_cast<InitFn>(sinf.symbol("SINF_Init"));
    ASSERT_NE(init, nullptr);
    ASSERT_EQ(init(), 1);
}

}  // namespace adaptertest
