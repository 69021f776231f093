#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into tests/fuzz/corpus/<target>/.

Most seeds are built here from the example files; the bag and the packets come from a run of
the reference host on the example machines (give its output folder with --host-run: it holds
KOVRDMI.BAG and pk-<machine>/ folders of saved packets). Inputs that once found a fault are
kept beside the seeds under names of their own and are never rewritten by this script.
"""
import argparse
import os
import struct

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), '..', '..'))
CORPUS = os.path.join(ROOT, 'tests', 'fuzz', 'corpus')


def put(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, 'seed-' + name), 'wb') as f:
        f.write(data)


def read(*parts):
    with open(os.path.join(*parts), 'rb') as f:
        return f.read()


def u16(v):
    return struct.pack('<H', v & 0xFFFF)


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def fresh_bag(n=20):
    return u32(0x444D4931) + u32(0xFE348911) + u32(n) + u32(16) + u32(0) + \
        (u32(0xFFFFFFFF) + u32(0) + u32(0)) * n


def bag_store(bag):
    # ops: (op, key byte[, length byte])
    def ops(seq):
        out = b''
        for op in seq:
            out += bytes(op)
        return out
    writes = [(2, k, 10 + k) for k in range(24)]
    reads = [(1, k, 40) for k in range(24)]
    deletes = [(3, k) for k in range(0, 24, 2)]
    seq = ops(writes + reads + deletes + [(4, 0), (0, 3), (1, 5, 2), (6, 0), (1, 7, 50)])
    put('bag_store', 'new-file', u16(len(seq)) + bytes([0, 20]) + seq)
    seq = ops([(1, 250 + i, 30) for i in range(5)] + [(2, 203, 30), (3, 204), (4, 0), (5, 0),
                                                      (10, 205, 20), (1, 203, 31)])
    put('bag_store', 'host-bag', u16(len(seq)) + bytes([1, 20]) + seq + bag)
    seq = ops(writes[:12] + [(4, 0)] + deletes)
    put('bag_store', 'size-limit', u16(len(seq)) + bytes([1 | 4 | 0x30, 3]) + seq + fresh_bag())
    put('bag_store', 'read-only', u16(len(seq)) + bytes([1 | 2, 20]) + seq + bag)


def records(bag):
    n = struct.unpack_from('<I', bag, 8)[0]
    out = {}
    block = 16
    while True:
        nxt = struct.unpack_from('<I', bag, block)[0]
        for i in range(n):
            k, o, l = struct.unpack_from('<III', bag, block + 4 + 12 * i)
            if k != 0xFFFFFFFF and o:
                out[k] = bag[o:o + l]
        if not nxt:
            return out
        block = nxt


def dmi_records(bag):
    recs = records(bag)
    ops = bytes([0x10, 1, 0, 0, 1, 3, 5, 8, 0x19, 2, 1, 0, 4, 6, 2, 8, 10, 0, 8, 0])
    for group, row in ((35, 1), (36, 0), (37, 2), (19, 1)):
        r = recs.get((group << 16) | row, b'')
        x = recs.get((group << 16) | 0xFFFF, b'')
        put('dmi_records', 'group%d-row%d' % (group, row),
            u16(group) + u16(row) + bytes([1, 1]) + u16(len(r)) + r + u16(len(x)) + x + ops)
    put('dmi_records', 'new-row', u16(35) + u16(3) + bytes([3, 0]) + u16(0xFFFF) + u16(0xFFFF) +
        bytes([0, 1, 7, 0, 0x10, 2, 9, 0, 1, 3, 4, 8, 0, 7, 0, 8, 0]))


def adapter_dat():
    ids = [0x8EFE, 0x8FDA, 0xFFFF, 0x90EE, 0xDDFF, 0xEFEF, 0xFEFE, 0xFFFF]
    opts = bytes([0xFF, 0x0D, 0, 0, 0x01, 0, 0, 0, 0x60] + [0] * 23)
    head = bytes([8]) + b''.join(u16(i) for i in ids) + u16(0xFCFA) + opts
    text = read(ROOT, 'examples', 'adapter.dat')
    put('adapter_dat', 'example', head + text)
    put('adapter_dat', 'example-crlf', head + text.replace(b'\n', b'\r\n'))


def eisacfg(dat):
    ids = []
    for line in read(ROOT, 'examples', 'eisacfg.txt').decode().splitlines():
        line = line.strip()
        if line and not line.startswith('#'):
            ids.append(line.split()[0].upper().encode())
    slots = ids[:3] + [b'XYZ9999']
    head = bytes([len(slots)]) + b''.join(i[:7].ljust(8, b'\0') for i in slots)
    put('eisacfg_dat', 'example', head + dat)
    put('eisacfg_list', 'example', read(ROOT, 'examples', 'eisacfg.txt'))


def sinf_blocks():
    def answer(flags, length, data=b''):
        return bytes([flags]) + u16(length) + u16(len(data)) + data
    slot_cfg = u16(0) + u16(4) + u16(3) + u16(0x1F) + u16(1) + u16(2) + u16(0) + u16(0) + \
        u16(0) + u16(1)
    pos = bytearray(116)
    struct.pack_into('<H', pos, 2, 0xFCFA)
    for i, a in enumerate([0x8EFE, 0x8FDA, 0xFFFF, 0x90EE, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF]):
        struct.pack_into('<HBB', pos, 50 + 6 * i, a, 0x0F, 0x30)
    phys = bytearray(10 + 19 * 3)
    struct.pack_into('<HHHHH', phys, 0, 0, 3, 19, 10, 0x1234)
    for i, (t, bus, mask, pslot, eslot) in enumerate([(0x10, 0, 1, 0, 0), (0x08, 0, 0, 1, 0),
                                                      (0x04, 0, 0, 0, 1)]):
        struct.pack_into('<IHIIBB', phys, 10 + 19 * i + 2, t, bus, mask, 3, pslot, eslot)
    addr = bytes(6) + b'C8000\0'
    sysconf = bytes(46) + u16(6) + bytes(48)
    script = answer(2, len(phys)) + answer(3, len(phys), bytes(phys)) + answer(1, 20, slot_cfg) + \
        answer(2, 116) + answer(3, 116, bytes(pos)) + answer(1, 38, addr) * 3 + \
        answer(2, len(phys)) + answer(3, len(phys), bytes(phys)) + answer(1, 96, sysconf)
    put('sinf_blocks', 'sound-machine', script)
    put('sinf_blocks', 'odd-lengths', answer(2, 0xFFFF) + answer(3, 5, b'\0\0\x10\0\x00\x01') +
        answer(1, 20, slot_cfg.replace(u16(4), u16(40), 1)) + answer(2, 0xFFFF) +
        answer(3, 0xFFFF, bytes(pos)))


def driver_replies():
    def reply(ok, data):
        return bytes([ok]) + u16(len(data)) + data
    script = b''
    for dev in range(3):
        cfg = bytearray(256)
        struct.pack_into('<HH', cfg, 0, 0x8086, 0x7000 + dev)
        cfg[11] = 6
        script += reply(1, u32(64) + bytes(cfg))
        script += reply(1, u32(2)) * 7
    script += reply(1, u32(0))
    fn = bytearray(320)
    fn[34] = 0x1F
    fn[35:42] = b'NET,ETH'
    fn[115] = 0x80
    fn[178] = 0x85
    fn[180] = 0x06
    slot = bytearray(16)
    slot[4] = 0
    slot[10] = 1
    slot[12:16] = bytes([0x04, 0x43, 0x12, 0x34])
    eisa = reply(1, bytes(slot)) + reply(1, bytes(slot) + bytes(fn))
    put('driver_replies', 'pci-then-eisa', script + reply(0, b'') * 4 + eisa * 3)
    put('driver_replies', 'eisa-only', reply(0, b'') + eisa * 2 + reply(1, bytes(16)))


def machine_files():
    d = os.path.join(ROOT, 'examples', 'machines')
    for f in sorted(os.listdir(d)):
        if f.endswith('.json'):
            put('machine_file', f[:-5], read(d, f))


def reg_file():
    text = (b'Windows Registry Editor Version 5.00\r\n\r\n'
            b'[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters]\r\n'
            b'"DMIPATH"="C:\\\\DMI"\r\n"Other"=dword:00000001\r\n')
    put('reg_file', 'value', bytes([128, 0]) + text)
    put('reg_file', 'small-room', bytes([2, 0]) + text)
    put('reg_file', 'regedit4', bytes([64, 0]) + b'REGEDIT4\n[-HKEY_LOCAL_MACHINE\\SOFTWARE]\n'
        b'[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters]\n"DMIPATH"=-\n@="x"\n')
    utf16 = b'\xff\xfe' + text.decode('latin-1').encode('utf-16-le')
    put('reg_file', 'utf16', bytes([100, 0]) + utf16)


def cfgmgr_recordings():
    d = os.path.join(ROOT, 'examples', 'cfgmgr')
    for f in sorted(os.listdir(d)):
        if f.endswith('.cfgmgr') and f[:-7] in ('qm67-laptop', 'z77-desktop'):
            put('cfgmgr_recording', f[:-7], read(d, f))
    put('cfgmgr_recording', 'odd-shapes',
        b'dovozir configuration-manager recording 1\n'
        b'[PCI\\VEN_1234&DEV_5678\\0]\nHardwareID=PCI\\VEN_1234&DEV_5678&CC_060700\n'
        b'BusNumber=0x100\nAddress=0x001F0007\n'
        b'[PCI\\VEN_1\\1]\nHardwareID=pci\\ven_8086&dev_1c10&cc_0604\nBusNumber=4\n'
        b'Address=0x1F0007\nIRQ=255\nPort=1-2\n')


def smbios():
    def structure(t, body, strings):
        s = bytes([t, 4 + len(body)]) + u16(0x100) + body
        return s + b''.join(x + b'\0' for x in strings) + (b'\0' if strings else b'\0\0')
    slot = bytes([1, 0xA6, 0x08, 0x03, 0x04]) + u16(1) + bytes([0x0C, 0x01]) + u16(0) + \
        bytes([0x00, 0x10])
    table = structure(0, bytes(14), [b'Firmware']) + \
        structure(9, slot, [b'PCIE1']) + \
        structure(9, bytes([1, 0x06, 0x06, 0x03, 0x04]) + u16(2) + bytes([0x0C, 0x01]), [b'PCI2']) + \
        structure(9, bytes([1, 0xA5, 0x05, 0x03, 0x04]) + u16(3) + bytes([0, 0]), [b'EISA3']) + \
        structure(127, b'', [])
    put('smbios', 'slots', table)
    # The example machine whose slots name their ports: its table and, behind it, bytes that
    # read as bridges' configuration headers.
    dump = read(ROOT, 'examples', 'machines', 'pcie-workstation.smbios')
    bridge = bytes([0x86, 0x80, 0x01, 0x19, 0, 0, 0, 0, 0, 0, 0x04, 0x06, 0, 0, 0x01, 0]) + \
        bytes([0] * 8) + bytes([0, 2, 2, 0])
    put('smbios', 'port-slots', dump[32:] + bridge * 8)
    return table


def checksum_fix(ep, at):
    """The entry point with its byte `at` set so that all its bytes add up to 0."""
    ep = bytearray(ep)
    ep[at] = 0
    ep[at] = (-sum(ep)) & 0xFF
    return bytes(ep)


def smbios_dump(table):
    """Files as `dmidecode --dump-bin` writes them: the entry point, then the table at 32."""
    dmi = checksum_fix(b'_DMI_' + bytes([0]) + u16(len(table)) + u32(32) + u16(5) +
                       bytes([0x27]), 5)
    sm = checksum_fix(b'_SM_' + bytes([0, 0x1F, 2, 7]) + u16(0x100) + bytes([0]) + bytes(5), 4)
    put('smbios_dump', 'sm', sm + dmi + bytes(1) + table)
    sm3 = checksum_fix(b'_SM3_' + bytes([0, 0x18, 3, 2, 0, 1, 0]) + u32(len(table)) +
                       u32(32) + u32(0), 5)
    put('smbios_dump', 'sm3', sm3 + bytes(8) + table)
    put('smbios_dump', 'legacy', dmi + bytes(17) + table)


def pci_dump():
    put('pci_dump', 'lspci-x', (
        '00:00.0 Host bridge: Intel Corporation 440FX\n'
        '00: 86 80 37 12 06 00 00 00 02 00 00 06 00 00 00 00\n'
        '10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n'
        '20: 00 00 00 00 00 00 00 00 00 00 00 00 f4 1a 00 11\n'
        '30: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n'
        '\n'
        '00:01.1 IDE interface: Intel Corporation PIIX3 IDE\n'
        '00: 86 80 10 70 07 00 80 02 00 80 01 01 00 40 00 00\n'
        '\n'
        '0001:02:03.0 Ethernet controller: Red Hat, Inc. Virtio network device\n'
        '00: f4 1a 41 10 06 04 10 00 01 00 00 02 00 00 00 00\n'
        '\n').encode())
    rows = ''.join('%02x: %s\n' % (o, ' '.join('%02x' % ((o + i) & 0xFF) for i in range(16)))
                   for o in range(0, 0x100, 16))
    rows += ''.join('%03x: %s\n' % (o, ' '.join(['00'] * 16)) for o in range(0x100, 0x140, 16))
    put('pci_dump', 'lspci-xxxx', ('0000:00:1f.3 Audio device: Intel\n' + rows).encode())


def host_packets(run):
    kinds = {'AdapterData': 0, 'PCIInfo': 1, 'EISAInfo': 2, 'DetailedLayoutInfo': 3}
    for m in sorted(os.listdir(run)):
        if not m.startswith('pk-'):
            continue
        for f in sorted(os.listdir(os.path.join(run, m))):
            kind = kinds[f[:-4]]
            data = read(run, m, f)
            put('host_packets', '%s-%s' % (m[3:], f[:-4]), bytes([kind | 0x80]) + data)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--host-run', required=True)
    p.add_argument('--eisacfg-dat', required=True)
    a = p.parse_args()
    bag = read(a.host_run, 'KOVRDMI.BAG')
    bag_store(bag)
    dmi_records(bag)
    adapter_dat()
    eisacfg(read(a.eisacfg_dat))
    sinf_blocks()
    driver_replies()
    machine_files()
    reg_file()
    smbios_dump(smbios())
    pci_dump()
    cfgmgr_recordings()
    host_packets(a.host_run)
    put('bag_reader', 'host-bag', bag)
    put('bag_reader', 'fresh', fresh_bag())


if __name__ == '__main__':
    main()
