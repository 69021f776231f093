// A machine whose firmware's slot table holds every way a slot's address and current usage
// can meet what the PCI functions say: ports with a card or nothing behind them, a port to a
// bus beyond the PCI packet, a slot on a bus above 4, a root bus only, no address, template
// addresses where nothing answers, a function that does not answer on a device whose
// function 0 does, a host bridge and a management controller's bridge named as the slot,
// and a firmware that claims nothing. The layout tests read its group 19 rows through the
// library, the host tests its one list of slots through the host.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "tests/support/SmbiosTableBuilder.h"

namespace testsupport {

struct SlotEvidenceCase {
    SmbiosSlot slot;
    std::uint32_t usage;  // group 19 attribute 4 the layout gatherer writes
    // A piece of the host's reason for a verdict of unknown; null where the verdict is the
    // library's usage and no reason is given.
    const char* reason;
};

inline std::vector<SlotEvidenceCase> slotEvidenceCases() {
    constexpr std::uint8_t kAvailable = 3, kInUse = 4, kNoClaim = 2;
    return {
        {{"CARD", 0xB6, 0x0D, kInUse, 1, 0, 0, devfn(0x01, 0)}, 4, nullptr},
        {{"EMPTYPORT", 0xB4, 0x0A, kAvailable, 2, 0, 0, devfn(0x1B, 0)}, 3, nullptr},
        {{"DIRECT", 0x06, 0x05, kInUse, 3, 0, 0, devfn(0x0B, 0)}, 4, nullptr},
        // Agrees today and stays: the port is described, its bus 8 lies beyond the packet.
        {{"FARPORT", 0x17, 0x0A, kInUse, 4, 0, 0, devfn(0x1D, 0)}, 4, nullptr},
        {{"HIGHBUS", 0xB2, 0x08, kInUse, 5, 0, 0x3A, devfn(0, 0)}, 2, "bus 3a is above 4"},
        {{"ROOTONLY", 0xB6, 0x0D, kInUse, 6, 0, 0, 0xFF}, 2, "root bus only"},
        {{"NOADDR", 0x06, 0x05, kAvailable, 7, 0xFFFF, 0xFF, 0xFF}, 2, "no bus address"},
        {{"TEMPLATEUSED", 0xB2, 0x08, kInUse, 8, 0, 0, devfn(0x1E, 0)},
         2,
         "nothing answers at 00:1e.0"},
        {{"TEMPLATEFREE", 0xB2, 0x08, kAvailable, 9, 0, 0, devfn(0x12, 0)}, 3, nullptr},
        // 00:1c.0 answers, 00:1c.5 and 00:1c.6 do not: the addresses name nothing.
        {{"NOFUNCTIONFREE", 0xB2, 0x08, kAvailable, 10, 0, 0, devfn(0x1C, 5)}, 3, nullptr},
        {{"NOFUNCTIONUSED", 0xB2, 0x08, kInUse, 11, 0, 0, devfn(0x1C, 6)},
         2,
         "no function answers at 00:1c.6"},
        {{"HOSTBRIDGE", 0x06, 0x05, kAvailable, 12, 0, 0, devfn(0, 0)},
         2,
         "a function answers at 00:00.0"},
        {{"BMCBRIDGE", 0xB6, 0x0D, kAvailable, 13, 0, 0, devfn(0x1C, 0)},
         2,
         "behind the slot's port 00:1c.0, at 04:00.0, and found a function"},
        {{"NOCLAIM", 0x06, 0x05, kNoClaim, 14, 0, 0, devfn(0x0C, 0)}, 4, nullptr},
    };
}

inline std::vector<std::uint8_t> slotEvidenceTable() {
    SmbiosTableBuilder t;
    for (const SlotEvidenceCase& c : slotEvidenceCases()) t.slot(c.slot);
    t.end();
    return t.bytes();
}

inline nlohmann::json slotEvidenceFunction(int bus, int device, int function, const char* vendor,
                                           int baseClass, int subClass, int secondary = -1) {
    nlohmann::json f = {{"bus", bus},          {"device", device},     {"function", function},
                        {"vendorId", vendor},  {"deviceId", "0x1000"}, {"baseClass", baseClass},
                        {"subClass", subClass}};
    if (secondary >= 0) {
        f["headerType"] = 1;
        f["primaryBus"] = bus;
        f["secondaryBus"] = secondary;
        f["subordinateBus"] = secondary;
    }
    return f;
}

// The machine's `hardwareAccess`: its PCI functions and buses.
inline nlohmann::json slotEvidenceHardware() {
    using F = nlohmann::json;
    F functions = F::array({
        slotEvidenceFunction(0, 0x00, 0, "0x8086", 6, 0),           // host bridge
        slotEvidenceFunction(0, 0x01, 0, "0x8086", 6, 4, 1),        // port to bus 1
        slotEvidenceFunction(1, 0x00, 0, "0x10DE", 3, 0),           // the display card
        slotEvidenceFunction(0, 0x0B, 0, "0x10B7", 2, 0),           // a card at its own
        slotEvidenceFunction(0, 0x0C, 0, "0x8086", 2, 0),           // address
        slotEvidenceFunction(0, 0x1B, 0, "0x8086", 6, 4, 2),        // empty port
        slotEvidenceFunction(0, 0x1C, 0, "0x8086", 6, 4, 4),        // port to bus 4
        slotEvidenceFunction(4, 0x00, 0, "0x1A03", 6, 4, 5),        // BMC's bridge
        slotEvidenceFunction(0, 0x1D, 0, "0x8086", 6, 4, 8),        // port to bus 8
        slotEvidenceFunction(8, 0x00, 0, "0x144D", 1, 8),           // NVMe drive
        slotEvidenceFunction(0x3A, 0x00, 0, "0x8086", 6, 4, 0x3B),  // port on bus 3a
        slotEvidenceFunction(0x3B, 0x00, 0, "0x14E4", 2, 0),        // its NIC
    });
    return {{"pci", {{"functions", functions}, {"buses", {0, 1, 2, 4, 5, 8, 0x3A, 0x3B}}}}};
}

inline nlohmann::json slotEvidenceMachine() {
    return {{"systemInformation", {{"smbiosTable", hexString(slotEvidenceTable())}}},
            {"hardwareAccess", slotEvidenceHardware()}};
}

}  // namespace testsupport
