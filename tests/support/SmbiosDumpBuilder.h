// SMBIOS structure tables built structure by structure, and the files `dmidecode
// --dump-bin` writes of them (the entry point at offset 0, the table at offset 32), for the
// tests of the slot table reader and of recorded machines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class SmbiosTable {
  public:
    using Bytes = std::vector<std::uint8_t>;

    // One structure: its type, the formatted bytes after the 4-byte header, its strings.
    SmbiosTable& add(std::uint8_t type, const Bytes& body, std::vector<std::string> strings = {}) {
        bytes.push_back(type);
        bytes.push_back(static_cast<std::uint8_t>(4 + body.size()));
        bytes.push_back(static_cast<std::uint8_t>(handle_));
        bytes.push_back(static_cast<std::uint8_t>(handle_++ >> 8));
        bytes.insert(bytes.end(), body.begin(), body.end());
        for (const std::string& s : strings) {
            bytes.insert(bytes.end(), s.begin(), s.end());
            bytes.push_back(0);
        }
        if (strings.empty()) bytes.push_back(0);
        bytes.push_back(0);
        ++count;
        return *this;
    }
    // A System Slots structure in the layout with segment, bus and device/function.
    SmbiosTable& slot(std::uint8_t slotType, std::uint8_t width, std::uint16_t slotId,
                      std::uint16_t segment = 0, std::uint8_t bus = 0, std::uint8_t devfn = 0,
                      std::uint8_t usage = 3) {
        return add(
            9,
            {1, slotType, width, usage, 4, static_cast<std::uint8_t>(slotId),
             static_cast<std::uint8_t>(slotId >> 8), 0x0C, 0x01, static_cast<std::uint8_t>(segment),
             static_cast<std::uint8_t>(segment >> 8), bus, devfn},
            {"SLOT" + std::to_string(slotId)});
    }
    SmbiosTable& end() { return add(127, {}); }

    Bytes bytes;
    unsigned count = 0;

  private:
    unsigned handle_ = 0x100;
};

enum class EntryPoint { Smbios2, Smbios3, LegacyDmi };

// The bytes a dump file holds for `table` behind the given entry point, checksums set.
inline std::vector<std::uint8_t> smbiosDumpFile(const SmbiosTable& table, EntryPoint kind) {
    std::vector<std::uint8_t> file(32, 0);
    auto put16 = [&](std::size_t at, unsigned v) {
        file[at] = static_cast<std::uint8_t>(v);
        file[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto put32 = [&](std::size_t at, unsigned v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    auto sum = [&](std::size_t from, std::size_t n, std::size_t at) {
        std::uint8_t s = 0;
        file[at] = 0;
        for (std::size_t i = from; i < from + n; ++i) s = static_cast<std::uint8_t>(s + file[i]);
        file[at] = static_cast<std::uint8_t>(0x100 - s);
    };
    auto dmi = [&](std::size_t at) {
        const char anchor[] = "_DMI_";
        for (int i = 0; i < 5; ++i) file[at + i] = static_cast<std::uint8_t>(anchor[i]);
        put16(at + 6, static_cast<unsigned>(table.bytes.size()));
        put32(at + 8, 32);
        put16(at + 12, table.count);
        file[at + 14] = 0x27;  // 2.7
        sum(at, 15, at + 5);
    };
    if (kind == EntryPoint::Smbios3) {
        const char anchor[] = "_SM3_";
        for (int i = 0; i < 5; ++i) file[i] = static_cast<std::uint8_t>(anchor[i]);
        file[6] = 0x18;
        file[7] = 3;
        file[8] = 2;
        file[10] = 1;  // entry point revision
        put32(12, static_cast<unsigned>(table.bytes.size()));
        put32(16, 32);
        sum(0, 0x18, 5);
    } else if (kind == EntryPoint::Smbios2) {
        const char anchor[] = "_SM_";
        for (int i = 0; i < 4; ++i) file[i] = static_cast<std::uint8_t>(anchor[i]);
        file[5] = 0x1F;
        file[6] = 2;
        file[7] = 7;
        put16(8, 0x100);  // largest structure
        dmi(16);
        sum(0, 0x1F, 4);
    } else {
        dmi(0);
    }
    file.insert(file.end(), table.bytes.begin(), table.bytes.end());
    return file;
}

}  // namespace testsupport
