#!/usr/bin/python3
"""Writes the example machine pcie-links from its configuration bytes: the machine file
pcie-links.json, the same functions as `lspci -xxx` prints them (pcie-links.lspci) and the
configuration manager's view of them with the PCI device properties of each link
(../cfgmgr/pcie-links.cfgmgr). Run it from this folder after changing the machine.

The machine: a GPU trained to x8 in an x16 slot (width below both ends), an NVMe drive at
2.5 GT/s where both ends do 8 (speed below both ends), an x1 network card in a slot of x16
whose lanes are wired x8 (narrower than the slot), an empty x4 slot whose port has no link,
and a slot the firmware says is in use whose port has no link either.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# Port types of the PCI Express capability register.
ENDPOINT, ROOT_PORT, INTEGRATED = 0, 4, 9
# Link Status speed codes.
GT2_5, GT5, GT8 = 1, 2, 3


def put16(b, at, v):
    b[at] = v & 0xFF
    b[at + 1] = (v >> 8) & 0xFF


def put32(b, at, v):
    for i in range(4):
        b[at + i] = (v >> (8 * i)) & 0xFF


def config(vendor, device, klass, rev=0, bridge=None, express=None):
    """256 configuration bytes: a type-0 header, or type 1 with bridge=(primary, secondary,
    subordinate); express=(port type, max speed, max width, speed, width, link active) adds a
    power-management capability at 0x40 and the PCI Express capability (version 2) at 0x60."""
    b = bytearray(256)
    put16(b, 0, vendor)
    put16(b, 2, device)
    put16(b, 4, 0x0406 if bridge is None else 0x0407)
    b[8] = rev
    b[9], b[10], b[11] = klass & 0xFF, (klass >> 8) & 0xFF, (klass >> 16) & 0xFF
    if bridge is not None:
        b[0x0E] = 0x01
        b[0x18], b[0x19], b[0x1A] = bridge
    if express is not None:
        kind, max_speed, max_width, speed, width, active = express
        put16(b, 6, 0x0010)  # capability list
        b[0x34] = 0x40
        b[0x40], b[0x41] = 0x01, 0x60  # power management, next: PCI Express
        put16(b, 0x42, 0x0003)
        cap = 0x60
        b[cap], b[cap + 1] = 0x10, 0x00
        put16(b, cap + 2, 0x0002 | (kind << 4) | (0x0100 if kind == ROOT_PORT else 0))
        link_cap = max_speed | (max_width << 4)
        if kind == ROOT_PORT:
            link_cap |= 0x00100000  # reports data link layer active
        put32(b, cap + 0x0C, link_cap)
        put16(b, cap + 0x12, speed | (width << 4) | (0x2000 if active else 0))
        put32(b, cap + 0x2C, ((1 << max_speed) - 1) << 1)  # supported: 2.5 up to the max
    return b


# (bus, device, function, name, bytes, the configuration manager's device type (0:
# conventional PCI), parent (bus, dev, fn))
FUNCTIONS = [
    (0, 0x00, 0, "Host bridge", config(0x8086, 0x3E0F, 0x060000), 0, None),
    (0, 0x01, 0, "PCI bridge: root port (PCIE_X16 SLOT1)",
     config(0x8086, 0x1901, 0x060400, bridge=(0, 1, 1),
            express=(ROOT_PORT, GT8, 16, GT8, 8, True)), 8, None),
    (0, 0x02, 0, "VGA compatible controller: integrated graphics",
     config(0x8086, 0x3E92, 0x030000, express=(INTEGRATED, 0, 0, 0, 0, False)), 4, None),
    (0, 0x1B, 0, "PCI bridge: root port (PCIE_X4 SLOT2)",
     config(0x8086, 0xA340, 0x060400, bridge=(0, 2, 2),
            express=(ROOT_PORT, GT8, 4, GT2_5, 4, True)), 8, None),
    (0, 0x1C, 0, "PCI bridge: root port (PCIE_X16 SLOT3, x8 lanes)",
     config(0x8086, 0xA338, 0x060400, bridge=(0, 3, 3),
            express=(ROOT_PORT, GT5, 8, GT5, 1, True)), 8, None),
    (0, 0x1C, 4, "PCI bridge: root port (PCIE_X4 SLOT4, empty)",
     config(0x8086, 0xA33C, 0x060400, bridge=(0, 4, 4),
            express=(ROOT_PORT, GT8, 4, GT2_5, 0, False)), 8, None),
    (0, 0x1D, 0, "PCI bridge: root port (PCIE_X1 SLOT5, in use by the firmware's word)",
     config(0x8086, 0xA330, 0x060400, bridge=(0, 5, 5),
            express=(ROOT_PORT, GT8, 1, GT2_5, 0, False)), 8, None),
    (0, 0x1F, 0, "ISA bridge", config(0x8086, 0xA305, 0x060100, rev=0x10), 0, None),
    (1, 0x00, 0, "VGA compatible controller: display adapter",
     config(0x10DE, 0x1C03, 0x030000, rev=0xA1, express=(ENDPOINT, GT8, 16, GT8, 8, False)), 2,
     (0, 0x01, 0)),
    (1, 0x00, 1, "Audio device: display adapter's audio",
     config(0x10DE, 0x10F1, 0x040300, rev=0xA1, express=(ENDPOINT, GT8, 16, GT8, 8, False)), 2,
     (0, 0x01, 0)),
    (2, 0x00, 0, "Non-Volatile memory controller: NVMe drive",
     config(0x144D, 0xA808, 0x010802, express=(ENDPOINT, GT8, 4, GT2_5, 4, False)), 2,
     (0, 0x1B, 0)),
    (3, 0x00, 0, "Ethernet controller: x1 network card",
     config(0x8086, 0x10D3, 0x020000, express=(ENDPOINT, GT5, 1, GT5, 1, False)), 2,
     (0, 0x1C, 0)),
]


def smbios_slot(handle, designation, slot_type, width, usage, slot_id, bus, devfn,
                physical=None):
    """A System Slots structure; with `physical`, the layout that gives the connector's own
    width beside the electrical one (no peer groups)."""
    length = 0x11 if physical is None else 0x18
    s = bytearray(length)
    s[0], s[1] = 9, length
    put16(s, 2, handle)
    s[4], s[5], s[6], s[7], s[8] = 1, slot_type, width, usage, 4
    put16(s, 9, slot_id)
    s[0x0B] = 0x0C
    put16(s, 0x0D, 0)
    s[0x0F], s[0x10] = bus, devfn
    if physical is not None:
        s[0x11] = width
        s[0x12] = 0
        s[0x13] = 0
        s[0x14] = physical
    return bytes(s) + designation.encode() + b"\0\0"


X1, X4, X8, X16 = 0x08, 0x0A, 0x0B, 0x0D
IN_USE, AVAILABLE = 4, 3
SLOTS = [
    smbios_slot(0x0900, "PCIE_X16 SLOT1", 0xB6, X16, IN_USE, 1, 0, 0x01 << 3),
    smbios_slot(0x0901, "PCIE_X4 SLOT2", 0xB4, X4, IN_USE, 2, 0, 0x1B << 3),
    smbios_slot(0x0902, "PCIE_X16 SLOT3", 0xB6, X8, IN_USE, 3, 0, 0x1C << 3, physical=X16),
    smbios_slot(0x0903, "PCIE_X4 SLOT4", 0xB4, X4, AVAILABLE, 4, 0, (0x1C << 3) | 4),
    smbios_slot(0x0904, "PCIE_X1 SLOT5", 0xB2, X1, IN_USE, 5, 0, 0x1D << 3),
]
END = bytes([0x7F, 0x04, 0xFF, 0xFE, 0, 0])


def hexpairs(b):
    return " ".join("%02x" % x for x in b)


def address(bus, dev, fn):
    return "%02x:%02x.%x" % (bus, dev, fn)


def machine_file():
    lines = ["{"]
    lines.append('  "description": "PCI Express links in real states: a display adapter trained '
                 'to x8 in the x16 slot SLOT1 (width below both ends), an NVMe drive at 2.5 GT/s '
                 'behind an 8 GT/s port in SLOT2 (speed below both ends), an x1 network card in '
                 'SLOT3, an x16 connector wired x8 (card narrower than the slot), the empty SLOT4 '
                 'whose port has no link, and SLOT5, which the firmware says is in use, with no '
                 'link on its port. Written by make-pcie-links.py from the configuration '
                 'bytes.",')
    lines.append('  "systemInformation": {')
    lines.append('    "smbiosTable": [')
    structures = SLOTS + [END]
    for i, s in enumerate(structures):
        lines.append('      "%s"%s' % (hexpairs(s), "," if i + 1 < len(structures) else ""))
    lines.append("    ]")
    lines.append("  },")
    lines.append('  "hardwareAccess": {')
    lines.append('    "pci": {')
    lines.append('      "functions": [')
    for i, (bus, dev, fn, _, b, _, _) in enumerate(FUNCTIONS):
        lines.append('        {"bus": %d, "device": %d, "function": %d, "config": "%s"}%s' %
                     (bus, dev, fn, hexpairs(b), "," if i + 1 < len(FUNCTIONS) else ""))
    lines.append("      ]")
    lines.append("    }")
    lines.append("  }")
    lines.append("}")
    return "\n".join(lines) + "\n"


def lspci_dump():
    out = []
    for bus, dev, fn, name, b, _, _ in FUNCTIONS:
        out.append("%s %s" % (address(bus, dev, fn), name))
        for row in range(0, 256, 16):
            out.append("%02x: %s" % (row, hexpairs(b[row:row + 16])))
        out.append("")
    return "\n".join(out)


def instance_id(bus, dev, fn, b):
    vendor, device = b[0] | b[1] << 8, b[2] | b[3] << 8
    return "PCI\\VEN_%04X&DEV_%04X&SUBSYS_00000000&REV_%02X\\3&11583659&0&%02X" % (
        vendor, device, b[8], (dev << 3) | fn | (bus << 8 if bus else 0))


def recording():
    ids = {(bus, dev, fn): instance_id(bus, dev, fn, b) for bus, dev, fn, _, b, _, _ in FUNCTIONS}
    out = ["dovozir configuration-manager recording 1",
           "; The configuration manager's PCI device nodes of the example machine pcie-links.json,",
           "; with the PCI device properties of each PCI Express link. Written by",
           "; examples/machines/make-pcie-links.py.", ""]
    for bus, dev, fn, name, b, devtype, parent in FUNCTIONS:
        vendor, device = b[0] | b[1] << 8, b[2] | b[3] << 8
        klass = "%02X%02X%02X" % (b[11], b[10], b[9])
        out.append("[%s]" % ids[(bus, dev, fn)])
        out.append("Description=%s" % name)
        out.append("HardwareID=PCI\\VEN_%04X&DEV_%04X&SUBSYS_00000000&REV_%02X" %
                   (vendor, device, b[8]))
        out.append("CompatibleID=PCI\\VEN_%04X&CC_%s" % (vendor, klass))
        out.append("BusNumber=%d" % bus)
        out.append("Address=0x%08X" % ((dev << 16) | fn))
        if parent is not None:
            out.append("Parent=%s" % ids[parent])
        if devtype is not None:
            out.append("DeviceType=%d" % devtype)
            if b[0x34]:
                cap = 0x60
                link_cap = b[cap + 0x0C] | b[cap + 0x0D] << 8
                link_sta = b[cap + 0x12] | b[cap + 0x13] << 8
                if devtype != 4:
                    out.append("MaxLinkSpeed=%d" % (link_cap & 0xF))
                    out.append("MaxLinkWidth=%d" % ((link_cap >> 4) & 0x3F))
                    out.append("CurrentLinkSpeed=%d" % (link_sta & 0xF))
                    out.append("CurrentLinkWidth=%d" % ((link_sta >> 4) & 0x3F))
        out.append("")
    return "\n".join(out)


def main():
    with open(os.path.join(HERE, "pcie-links.json"), "w") as f:
        f.write(machine_file())
    with open(os.path.join(HERE, "pcie-links.lspci"), "w") as f:
        f.write(lspci_dump())
    with open(os.path.join(HERE, "..", "cfgmgr", "pcie-links.cfgmgr"), "w") as f:
        f.write(recording())


if __name__ == "__main__":
    main()
