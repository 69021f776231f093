// A slot's firmware address often names the slot's own downstream port (a root port or a
// switch port: a PCI-to-PCI bridge), which is there whether or not a card is plugged in.
// The card, when there is one, sits on the bridge's secondary bus at device 0. Resolving the
// address makes the slot entry describe that device instead of the bridge, so that an empty
// slot reads empty and an occupied one is described by its card.
//
// Only the slot's own port is followed, one step: a bridge found behind it (a switch on the
// card, or the next level of a switch) is what the slot holds. The address stays as it is
// when the function there is not a bridge (the firmware named the card itself), when the
// bridge's buses are not numbered yet, when the PCI Express capability, where it can be
// read, says the bridge is not a downstream port (a bridge on the card), and when the
// secondary bus lies above the buses the PCI packet holds.
#pragma once

#include <cstdint>

#include "formats/machine/PhysicalSlotBlock.h"
#include "providers/machine/PciTopology.h"

namespace machine {

// The PCI packet holds buses 0 to 4.
inline constexpr std::uint16_t kHighestPacketBus = 4;

enum class PortKind {
    NoFunction,   // nothing answers at the address
    NotABridge,   // the card itself, or another function
    NotNumbered,  // a bridge whose secondary bus is not above its own bus
    OnTheCard,    // a bridge that its PCI Express capability says is not a downstream port
    Port,         // a downstream port; `secondaryBus` is the bus behind it
};

struct SlotPort {
    PortKind kind = PortKind::NoFunction;
    std::uint8_t secondaryBus = 0;
};

// What the function at `address` is to a slot that names it.
SlotPort slotPort(const PciTopology& topology, const PciAddress& address);

// Resolves one entry: a PCI slot whose device mask names one device, whose function number
// (which the entry does not keep) is `function`. True when the entry was changed.
bool resolveSlotPort(PhysicalSlot& slot, std::uint8_t function, const PciTopology& topology);

// A firmware's address that names a function which does not answer, on a device whose other
// functions do (00:1c.5 where only 00:1c.0 is there), names nothing: the device's functions
// are not the slot's. Such an entry is made to name no device, with the evidence that its
// address holds nothing. True when the entry was changed.
bool dropAbsentFunction(PhysicalSlot& slot, std::uint8_t function, const PciTopology& topology);

}  // namespace machine
