// The inventory at a glance: which expansion buses the machine has and what sits in each
// physical slot. The layout packet gives the slots; the PCI, adapter and EISA packets say
// what the slots hold; the bag's rows add the descriptions the packets do not carry and the
// usage the layout gatherer recorded for each slot (DMI group 19).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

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

struct SlotView {
    std::uint32_t slot = 0;  // 1-based, the group 19 row number
    std::vector<std::string> types;
    std::optional<std::uint32_t> widthCode;
    std::optional<std::int64_t> usage;  // group 19 attribute 4: 2 unknown, 3 empty, 4 occupied
    std::string description;            // group 19 attribute 5
    std::vector<SlotContent> contents;
};

struct SlotOverview {
    std::vector<BusSummary> buses;
    std::string slotSource;  // "physical slot table", "option-select slots" or empty
    std::vector<SlotView> slots;
    std::vector<SlotContent> elsewhere;  // found on a bus but in no physical slot
};

SlotOverview buildSlotOverview(const std::vector<Packet>& packets, const BagContents& bag);
void printSlotOverview(const SlotOverview& overview, std::ostream& out);
nlohmann::json slotOverviewToJson(const SlotOverview& overview);

// "unknown", "empty", "occupied", or the number as text.
std::string slotUsageName(std::int64_t usage);

}  // namespace host
