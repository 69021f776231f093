// The configuration headers of domain 0 as far as the configuration manager can tell them:
// one emulated 64-byte header per present PCI function, from its IDs, its location and its
// allocated resources.
//
//   0x00 vendor ID, 0x02 device ID             VEN_, DEV_
//   0x04 command: bit 0 I/O space              an allocated port range
//                 bit 1 memory space           an allocated memory range
//   0x08 revision ID                           REV_
//   0x09 programming interface, 0x0A sub-class, 0x0B base class      CC_
//   0x0E header type: 1 for a PCI-to-PCI bridge (class 06 04), 2 for a CardBus bridge
//        (06 07), otherwise 0; bit 7 when another function of the same device is present
//   0x18 primary, 0x19 secondary, 0x1A subordinate bus (a PCI-to-PCI bridge)   the device
//        tree (Parent): the bridge's own bus, the lowest bus of the nodes right below it and
//        the highest bus of every node below it; 0 when no node lies below it
//   0x2C subsystem vendor ID, 0x2E subsystem ID (header type 0 only; the other layouts keep
//        other registers there)                SUBSYS_
//   0x3C interrupt line                        the first allocated IRQ below 256
//
// Every other byte is 0: status, cache line size, latency timer, BIST, the base address
// registers, the bridges' windows, the expansion ROM base, the interrupt pin,
// minimum grant and maximum latency, and the command register's other bits. So is the
// programming interface (and the sub-class) when the class code has fewer digits.
//
// Bus from CM_DRP_BUSNUMBER (bits 0-7; the upper bits hold the PCI segment, and the
// hardware-access provider keeps segment 0 only), device and function from CM_DRP_ADDRESS (device
// in the upper word, function in the lower). A node that is not present, or whose vendor ID, device
// ID, bus or address is missing or out of range, is left out; of two nodes at the same place the
// first counts.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "formats/cfgmgr/CfgmgrDevice.h"
#include "formats/machine/HardwareAccess.h"

namespace emulated {

inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::uint8_t kHeaderTypeBridge = 1;
inline constexpr std::uint8_t kHeaderTypeCardBus = 2;
inline constexpr std::uint8_t kMultiFunction = 0x80;

// A function's place: its PCI segment (domain) and its address in it.
using SegmentPlace = std::pair<std::uint32_t, machine::PciAddress>;

// The functions of every segment and their headers, by place (what the host lists).
std::map<SegmentPlace, machine::Bytes> pciHeadersOfEverySegment(
    const std::vector<CfgmgrDevice>& nodes);

// The functions of domain 0 and their headers, by place.
std::map<machine::PciAddress, machine::Bytes> pciHeaders(const std::vector<CfgmgrDevice>& nodes);

}  // namespace emulated
