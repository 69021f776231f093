// The firmware's own view of the physical slots beside the library's: for every System Slots
// structure of the SMBIOS table the providers read (the live table, or the one a machine
// file gives), its designation, type, width, current usage and address, next to the usage
// and description the layout gatherer wrote for the same slot, and a note wherever the two
// disagree or the library cannot tell what the firmware claims, saying why: an address the
// library cannot follow (no bus, another segment, a root bus only, a bus above 4), an
// address where nothing answers, a function that does not answer, or a port the library
// describes instead of the card behind it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "formats/machine/MachineFileCheck.h"
#include "formats/smbios/SmbiosSystemSlots.h"
#include "host/bag/DmiBagContents.h"
#include "host/run/RunRecord.h"
#include "host/run/SlotOverview.h"

namespace host {

struct FirmwareSlots {
    std::string source;  // where the table came from
    std::string absent;  // why there is no firmware view; empty when there is one
    // Where the table breaks and why, as dmidecode stops at it; empty when it is whole. The
    // slots before the break are listed; none after it can be found.
    std::string broken;
    std::vector<FirmwareSlotView> slots;
};

// The SMBIOS table the providers read: the machine file's `systemInformation.smbiosTable`
// (where the file gives no physical slot block of its own) when a machine file is in use,
// else the recorded table of `smbiosDump` (a `dmidecode --dump-bin` file) when one is given,
// else the live table. `machineSystem` is the machine file's `systemInformation` as its check
// read it (null when it gives none). `source` and `absent` are filled as for FirmwareSlots.
std::vector<std::uint8_t> firmwareSlotTable(const std::string& machineFile,
                                            const machine::SystemInformation* machineSystem,
                                            const std::string& smbiosDump, std::string& source,
                                            std::string& absent);

FirmwareSlots buildFirmwareSlots(const std::vector<std::uint8_t>& table, std::string source,
                                 std::string absent, const std::vector<Packet>& packets,
                                 const BagContents& bag, const SlotOverview& overview);

// Puts the firmware's reading of each slot beside the library's, in one list: each slot of
// the overview gets the firmware's structure of the same number and its verdict, which is
// "unknown", with the reason, wherever the library's usage is unknown while the firmware
// claims one, or contradicts the firmware's (a card where the firmware counts the slot
// available, none where it counts it in use). A slot that only the firmware lists is added.
void joinFirmwareSlots(SlotOverview& overview, const FirmwareSlots& firmware);

nlohmann::json firmwareSlotsToJson(const FirmwareSlots& slots);

}  // namespace host
