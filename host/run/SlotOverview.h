// The inventory at a glance: which expansion buses the machine has and what sits in each
// physical slot. The layout packet gives the slots; the PCI, adapter and EISA packets say
// what the slots hold; the bag's rows add the descriptions the packets do not carry and the
// usage the layout gatherer recorded for each slot (DMI group 19). The firmware's own view of
// each slot is joined to it (joinFirmwareSlots, FirmwareSlots.h), so that one list shows both
// readings and, wherever they disagree, "unknown" with the reason.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "formats/smbios/SmbiosSystemSlots.h"
#include "host/bag/DmiBagContents.h"
#include "host/run/RunRecord.h"

namespace host {

struct BusSummary {
    std::string bus;     // "PCI", "option-select", "EISA", "physical slots"
    std::string detail;  // "bus 0 (10 functions), bus 1 (1 function)"
};

struct SlotContent {
    std::string bus;  // "PCI", "option-select", "EISA"
    std::string id;   // "01:00 102B:0525", "8EFE", "ADP0001"
    std::string description;
};

// The firmware's reading of one slot (its SMBIOS System Slots structure) beside the library's.
struct FirmwareSlotView {
    std::uint32_t slot = 0;  // 1-based, in table order: the physical slot entry of that number
    smbios::SystemSlot firmware;
    std::string address;  // "00:1c.4", "0001:00:1c.4", "bus 03 (root bus only)", ""
    // The library's reading: group 19's usage and description, and the address its slot
    // entry names (where it differs from the firmware's, the port was followed).
    std::optional<std::int64_t> libraryUsage;
    std::string libraryDescription;
    std::string libraryAddress;  // "02:00", "" when the entry names no one device
    bool followedPort = false;
    bool agree = true;
    // Why they disagree, or why the library cannot tell what the firmware claims; empty when
    // neither.
    std::string note;
};

struct SlotView {
    std::uint32_t slot = 0;  // 1-based, the group 19 row number
    std::vector<std::string> types;
    std::optional<std::uint32_t> widthCode;
    std::optional<std::int64_t> usage;  // group 19 attribute 4: 2 unknown, 3 empty, 4 occupied
    std::string description;            // group 19 attribute 5
    std::vector<SlotContent> contents;
    // The firmware's reading of the same slot, when the firmware lists it.
    std::optional<FirmwareSlotView> firmware;
    // What the view says of the slot: the library's usage where the firmware does not
    // contradict it, unknown where it does; `reason` says why it is unknown.
    std::optional<std::int64_t> verdict;
    std::string reason;
};

struct SlotOverview {
    std::vector<BusSummary> buses;
    std::string slotSource;  // "physical slot table", "option-select slots" or empty
    std::vector<SlotView> slots;
    std::vector<SlotContent> elsewhere;  // found on a bus but in no physical slot
    // Where the firmware's slots were read, or why there are none (joinFirmwareSlots);
    // both empty while the firmware's view has not been joined.
    std::string firmwareSource;
    std::string firmwareAbsent;
    std::string firmwareBroken;  // where the firmware's table breaks, when it does
};

SlotOverview buildSlotOverview(const std::vector<Packet>& packets, const BagContents& bag);
// The lspci line of each PCI function of domain 0 ("01:00.0 VGA compatible controller
// [0300]: ..."), by its address "01:00.0".
using PciFunctionNameTexts = std::map<std::string, std::string>;

// The buses the packets show, one line each.
void printBusSummary(const SlotOverview& overview, std::ostream& out);
// The slots, each with the library's reading and, where the firmware lists it, the
// firmware's beside it and the view's verdict; a PCI card named as lspci names it where
// `names` holds it, the library's text beside.
void printSlotOverview(const SlotOverview& overview, std::ostream& out,
                       const PciFunctionNameTexts& names = {});
nlohmann::json slotOverviewToJson(const SlotOverview& overview);

// One slot of the firmware's view as JSON: the firmware's fields, the library's reading, and
// whether they agree (the "firmwareSlots" slots, and each overview slot's "firmware").
nlohmann::json firmwareSlotViewToJson(const FirmwareSlotView& slot);

// "unknown", "empty", "occupied", or the number as text.
std::string slotUsageName(std::int64_t usage);

}  // namespace host
