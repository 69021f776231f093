/*
 * Prepares a scratch folder and the environment for one run of the library, then turns what the
 * run leaves behind into values the tests can compare. The constructor writes the machine and
 * registry files and sets the variables naming them before it creates the library object, and then
 * looks up the gatherer. Results come back by three routes: the packet from FillDataBuf, the rows
 * from the bag file, and the driver queries from the trace file.
 */
#include "tests/pci/PciMachine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "host/packets/PciReport.h"

namespace pcitest {

using nlohmann::json;

json function(int bus, int device, int fn, std::uint16_t vendorId, std::uint16_t deviceId,
              int baseClass, int subClass, int progIf, int revisionId) {
    return json{{"bus", bus},           {"device", device},     {"function", fn},
                {"vendorId", vendorId}, {"deviceId", deviceId}, {"baseClass", baseClass},
                {"subClass", subClass}, {"progIf", progIf},     {"revisionId", revisionId}};
}

// The function list is set last, so it replaces a "functions" key in extra.
json pciMachine(const json& functions, const json& extra) {
    json pci = extra;
    pci["functions"] = functions;
    return json{{"description", "PCI gatherer test machine"}, {"hardwareAccess", {{"pci", pci}}}};
}

ScopedUnset::ScopedUnset(std::string name) : name_(std::move(name)) {
    // The old value is saved before the variable is removed; a variable that was not set leaves
    // old_ empty, and the destructor then leaves it unset.
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    testsupport::unsetEnv(name_);
}

ScopedUnset::~ScopedUnset() {
    if (old_) testsupport::setEnv(name_, *old_);
}

PciMachine::PciMachine(const json& machine) {
    if (machine.is_null()) {
        // Removes an inherited KOV_MACHINE, which would otherwise put a simulated machine in place
        // of the real hardware.
        noMachine_.emplace("KOV_MACHINE");
    } else {
        std::string path = scratch_.file("machine.json");
        testsupport::writeFile(path, machine.dump(2));
        machineEnv_.emplace("KOV_MACHINE", path);
    }
    traceEnv_.emplace("KOV_TRACE", scratch_.file("trace.txt"));
    std::string registry = scratch_.file("registry.reg");
    testsupport::writeFile(registry,
                           "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters]\r\n"
                           "\"DMIPATH\"=\"" +
                               scratch_.path() + "\"\r\n");
    registryEnv_.emplace("DOVOZIR_REGISTRY", registry);
#if defined(_WIN32)
    registry_.emplace();
    if (!registry_->setValue(scratch_.path())) ADD_FAILURE() << registry_->error();
#endif
    lib_.emplace();
    if (lib_->ok()) index_ = indexOf("PCIInfo");
}

// Returns the first match; a gatherer without a name is passed over, since strcmp must not get a
// null pointer.
int PciMachine::indexOf(const char* name) const {
    for (std::int32_t i = 0; i < vuzi().NumGatherers(); ++i) {
        const char* n = vuzi().Name(static_cast<std::uint32_t>(i));
        if (n && std::strcmp(n, name) == 0) return i;
    }
    return -1;
}

std::string PciMachine::error() const {
    if (!lib_->ok()) return lib_->error();
    return index_ < 0 ? "no gatherer named PCIInfo" : "";
}

std::vector<std::uint8_t> PciMachine::packet(std::uint8_t fill, std::int32_t* result) {
    // Filled before the call, so that bytes the library does not write can be recognised.
    std::vector<std::uint8_t> buffer(kPacketSize, fill);
    std::int32_t r = vuzi().FillDataBuf(index(), buffer.data(), nullptr, 0);
    if (result) *result = r;
    return buffer;
}

json PciMachine::packetJson() {
    auto p = packet(0);
    return host::pciPacketToJson(p.data(), p.size());
}

std::map<std::uint16_t, DmiRow> PciMachine::pciRows() const {
    return rows(kPciGroup);
}

std::map<std::uint16_t, DmiRow> PciMachine::rows(std::uint16_t group) const {
    std::string problems;
    auto rows = readGroupRows(bagPath(), group, 100, problems);
    // A row that could not be decoded is missing from the map, so it is reported here and not left
    // to show up as a wrong row count.
    EXPECT_EQ(problems, "");
    return rows;
}

std::map<std::uint16_t, std::uint16_t> PciMachine::pciRowIndex() const {
    return readRowIndex(bagPath(), kPciGroup);
}

std::vector<std::string> PciMachine::traceLines() const {
    return testsupport::readLines(scratch_.file("trace.txt"));
}

std::vector<Probe> PciMachine::probes() const {
    // IOCTL lines carry "kind=4 bus=<n> slot=0x<function * 32 + device>".
    std::vector<Probe> probes;
    for (const std::string& line : traceLines()) {
        if (line.rfind("IOCTL ", 0) != 0) continue;
        std::istringstream words(line);
        std::string word;
        long kind = -1, bus = -1, slot = -1;
        while (words >> word) {
            auto eq = word.find('=');
            if (eq == std::string::npos) continue;
            std::string key = word.substr(0, eq);
            // Base 0 accepts both the decimal bus and the 0x form of the slot.
            long value = std::strtol(word.c_str() + eq + 1, nullptr, 0);
            if (key == "kind") kind = value;
            if (key == "bus") bus = value;
            if (key == "slot") slot = value;
        }
        if (kind != 4) continue;
        // The low five bits are the device and the next three the function: slot 0xFF gives device
        // 31, function 7.
        probes.push_back({static_cast<std::uint32_t>(bus), static_cast<std::uint32_t>(slot & 31),
                          static_cast<std::uint32_t>((slot >> 5) & 7)});
    }
    return probes;
}

}  // namespace pcitest
