/*
 * Stages a simulated machine for the adapter tests and reads back what the gatherer makes of it.
 * The constructor writes the machine file, points the environment at it, clears the old bag and
 * then loads the library. Packets go from the library through a guarded buffer to the host's
 * decoder, and their texts are put back as stored before a test sees them. The bag and the trace
 * are read from their files. A test has to check ok() before it uses the methods that call the
 * library.
 */
#include "tests/adapter/AdapterMachine.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/CallingConvention.h"
#include "dmibag/DMIBagPath.h"
#include "host/packets/AdapterReport.h"
#include "tests/support/MessageText.h"

namespace adaptertest {

namespace {
constexpr std::size_t kGuardSize = 64;
constexpr std::uint8_t kGuardByte = 0xA5;
constexpr const char* kMachineName = "machine.json";
constexpr const char* kTraceName = "trace.txt";

// The file name is fixed, so a second call overwrites the first machine and KOV_MACHINE goes on
// naming the right path.
std::string writeMachine(const testsupport::ScratchDir& scratch, const json& machine) {
    const std::string path = scratch.file(kMachineName);
    testsupport::writeFile(path, machine.dump(2));
    return path;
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
    // A null `pos` leaves the key out altogether instead of storing a JSON null under it.
    if (!pos.is_null()) info["posConfiguration"] = pos;
    return {{"description", "adapter test machine"}, {"systemInformation", info}};
}

std::string blankAnd(std::uint32_t id) {
    return " " + testsupport::messageText(id);
}

// Members are initialised in the order the class declares them: scratch_ has to come first because
// the variables after it are given paths inside it.
AdapterMachine::AdapterMachine(const json& machine, const char* adapterDat)
    : machineEnv_("KOV_MACHINE", writeMachine(scratch_, machine)),
      traceEnv_("KOV_TRACE", scratch_.file(kTraceName)),
      // No registry file: the bag is found as the library finds it without a DMIPATH.
      registryEnv_("DOVOZIR_REGISTRY", scratch_.file("no-registry.reg")) {
    char path[dmibagpath::kPathSize];
    dmibagpath::locateBagFile("KOVRDMI.BAG", path);
    bagPath_ = path;
    // Where no registry names a directory the bag may lie outside the scratch folder.
    testsupport::removeFile(bagPath_);
    if (adapterDat) testsupport::writeFile(scratch_.file("adapter.dat"), adapterDat);
    library_ = std::make_unique<testsupport::LoadedLibrary>();
    // After a failed load there is nothing to ask, and index_ keeps its initial 0xFFFF. It keeps
    // that value too when no gatherer has the name.
    if (!ok()) return;
    const std::int32_t count = vuzi().NumGatherers();
    for (std::int32_t i = 0; i < count; ++i) {
        const char* n = vuzi().Name(static_cast<std::uint32_t>(i));
        if (n && std::strcmp(n, "AdapterData") == 0) index_ = static_cast<std::uint32_t>(i);
    }
}

std::vector<std::uint8_t> AdapterMachine::packet() const {
    const std::uint32_t length = vuzi().GetDataBufLen(index_, nullptr, 0);
    std::vector<std::uint8_t> buffer(length + kGuardSize, kGuardByte);
    // EXPECT and not ASSERT: the method returns a value, and a fatal assertion compiles only in a
    // function returning void.
    EXPECT_EQ(vuzi().FillDataBuf(index_, buffer.data(), nullptr, 0), 1);
    for (std::size_t i = length; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], kGuardByte) << "written past the length, at " << i;
    buffer.resize(length);
    return buffer;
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
    // The keys are collected first, since erasing a member inside the loop would invalidate the
    // iterator it runs on.
    std::vector<std::string> raw;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& key = it.key();
        if (key.size() > 3 && key.compare(key.size() - 3, 3, "Raw") == 0) raw.push_back(key);
    }
    for (const std::string& key : raw) {
        // {"name": "ROM address", "nameRaw": " ROM address"} becomes {"name": " ROM address"}.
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
    return readGroup(bagPath_, 35);
}

std::vector<std::string> AdapterMachine::trace() const {
    return testsupport::readLines(scratch_.file(kTraceName));
}

std::vector<std::string> AdapterMachine::traceOf(const std::string& call) const {
    std::vector<std::string> lines;
    // The added blank keeps a call from matching a longer name that starts with it; rfind from
    // position 0 tests only the start of the line.
    for (const std::string& line : trace())
        if (line.rfind(call + " ", 0) == 0) lines.push_back(line);
    return lines;
}

void AdapterMachine::switchMachine(const json& machine) {
    writeMachine(scratch_, machine);
    // Loading it again by its path reaches the very module the library bound.
    testsupport::LoadedLibrary sinf(systemInformationLibrary());
    using InitFn = std::int32_t(DOVOZIR_STDCALL*)();
    auto init = reinterpret_cast<InitFn>(sinf.symbol("SINF_Init"));
    // A failed ASSERT leaves only this method; the calling test runs on.
    ASSERT_NE(init, nullptr);
    ASSERT_EQ(init(), 1);
}

}  // namespace adaptertest
