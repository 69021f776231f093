#include "gatherers/pci/PciClassTable.h"

#include <cstddef>

namespace {

struct ClassKeyRow {
    std::uint16_t baseClass;
    std::uint16_t key;  // subClass * 256 + progIf
    std::uint16_t messageId;
};

// Base classes 1 to 6. Sub-class 0x80 is "other" within each class.
constexpr ClassKeyRow kKeyedClasses[] = {
    // 1 mass storage: SCSI, IDE, floppy, IPI, other
    {1, 0x0000, 1561},
    {1, 0x0100, 1562},
    {1, 0x0200, 1563},
    {1, 0x0300, 1564},
    {1, 0x8000, 1565},
    // 2 network: Ethernet, Token Ring, FDDI, other
    {2, 0x0000, 1567},
    {2, 0x0100, 1568},
    {2, 0x0200, 1569},
    {2, 0x8000, 1570},
    // 3 display: VGA, XGA, other
    {3, 0x0000, 1572},
    {3, 0x0100, 1573},
    {3, 0x8000, 1574},
    // 4 multimedia: video, audio, other
    {4, 0x0000, 1576},
    {4, 0x0100, 1577},
    {4, 0x8000, 1578},
    // 5 memory: RAM, flash, other
    {5, 0x0000, 1580},
    {5, 0x0100, 1581},
    {5, 0x8000, 1582},
    // 6 bridge: host, ISA, EISA, MCA, PCI-to-PCI, PCMCIA, other
    {6, 0x0000, 1584},
    {6, 0x0100, 1585},
    {6, 0x0200, 1586},
    {6, 0x0300, 1587},
    {6, 0x0400, 1588},
    {6, 0x0500, 1589},
    {6, 0x8000, 1590},
};

constexpr std::uint16_t kPreClassCodeMessage = 1559;  // base class 0
constexpr std::uint16_t kLaterClassMessage = 5067;    // base classes 7 and above
constexpr std::uint16_t kFirstLaterClass = 7;

}  // namespace

std::uint16_t pciClassMessage(std::uint16_t baseClass, std::uint16_t key) {
    if (baseClass == 0) return kPreClassCodeMessage;
    if (baseClass >= kFirstLaterClass) return kLaterClassMessage;
    for (const ClassKeyRow& row : kKeyedClasses)
        if (row.baseClass == baseClass && row.key == key) return row.messageId;
    return 0;
}
