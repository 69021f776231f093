// Whether each PCI Express link runs as it should, per link and per physical slot. A link has
// two ends, the function and the port above it; it runs below what it should when its width
// is below the smaller of the two ends' maximum widths, or its speed below the smaller of
// their maximum speeds. A link whose port limits the card is not below both ends: the card
// runs as fast as the slot lets it. For each slot of the firmware's table, the slot's width
// (and its electrical width where the table gives one) stands beside the card's and the
// port's.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/packets/PcieLink.h"
#include "host/run/FirmwareSlots.h"

namespace host {

struct LinkAddress {
    std::uint32_t bus = 0;
    std::uint8_t device = 0;
    std::uint8_t function = 0;
    auto operator<=>(const LinkAddress&) const = default;
};

// One function as a source gives it.
struct LinkFunctionInput {
    LinkAddress address;
    // The bus behind it, for a bridge whose header the source read.
    std::optional<std::uint8_t> secondaryBus;
    // The function above it, where the source tells it directly (sysfs, the configuration
    // manager's parent); otherwise the bridge whose secondary bus is this function's bus.
    std::optional<LinkAddress> parent;
    PcieCapabilityState state = PcieCapabilityState::NotReadable;
    PcieLinkReading reading;
};

struct LinkInputs {
    std::string source;  // where the readings come from, for the report
    // Why the source gives no readings where a capability could not be read (an unprivileged
    // live run without the attributes, an emulated header), for the report.
    std::string unreadable;
    std::vector<LinkFunctionInput> functions;  // in bus, device, function order
};

enum class LinkFindingKind : std::uint8_t {
    WidthBelowBothEnds,
    SpeedBelowBothEnds,
    LimitedByPort,     // the port's maximum is below the card's (information)
    NarrowerThanSlot,  // the card's maximum width is below the slot's (information)
    NoLinkInUse,       // no link on a port whose slot the firmware says is in use
    NoLink,            // a port with no trained link (an empty slot's port)
    NoVerdict,         // the data does not allow one
};

struct LinkFinding {
    LinkFindingKind kind = LinkFindingKind::NoVerdict;
    std::string text;
};

struct LinkView {
    LinkAddress address;
    PcieCapabilityState state = PcieCapabilityState::NotReadable;
    PcieLinkReading reading;
    std::optional<LinkAddress> port;  // the port above, where known
    std::optional<PcieLinkReading> portReading;
    // Below the smaller of the two ends' maxima; nullopt where there is no verdict.
    std::optional<bool> widthBelowBothEnds;
    std::optional<bool> speedBelowBothEnds;
    std::vector<LinkFinding> findings;
};

struct LinkSlotView {
    std::uint32_t slot = 0;  // as in the firmware slot view: 1-based, table order
    std::string designation;
    std::optional<std::uint8_t> slotWidth;        // lanes of the slot (its physical width)
    std::optional<std::uint8_t> electricalWidth;  // where the table gives both
    std::uint8_t firmwareUsage = 0;
    std::optional<LinkAddress> port;
    std::optional<std::uint8_t> portMaxWidth;
    std::optional<LinkAddress> card;
    std::optional<std::uint8_t> cardMaxWidth;
    std::optional<std::uint8_t> currentWidth;
    std::vector<LinkFinding> findings;
};

struct LinkHealth {
    std::string source;
    std::string unreadable;
    std::vector<LinkView> links;  // every function the source gives, with or without a link
    std::vector<LinkSlotView> slots;
};

LinkHealth buildLinkHealth(const LinkInputs& inputs, const FirmwareSlots* firmware);
void printLinkHealth(const LinkHealth& health, std::ostream& out);
nlohmann::json linkHealthToJson(const LinkHealth& health);

// "endpoint", "no-capability", ... and the finding kinds' words, for JSON and metrics.
std::string linkFindingName(LinkFindingKind kind);
std::string linkAddressText(const LinkAddress& a);

}  // namespace host
