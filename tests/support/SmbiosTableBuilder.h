// SMBIOS structure tables built for tests, structure by structure: System Slots structures
// (type 9) in the 0x11-byte layout with designation, type, width, usage, ID and address, any
// other structure, and the end-of-table structure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct SmbiosSlot {
    std::string designation;
    std::uint8_t type = 0xA5;  // PCI Express
    std::uint8_t width = 0x0D;
    std::uint8_t usage = 3;  // available
    std::uint16_t slotId = 0;
    std::uint16_t segment = 0;
    std::uint8_t bus = 0;
    std::uint8_t deviceFunction = 0;
};

inline std::uint8_t devfn(unsigned device, unsigned function) {
    return static_cast<std::uint8_t>(device << 3 | function);
}

class SmbiosTableBuilder {
  public:
    SmbiosTableBuilder& slot(const SmbiosSlot& s) {
        const std::vector<std::uint8_t> body = {
            static_cast<std::uint8_t>(s.designation.empty() ? 0 : 1),
            s.type,
            s.width,
            s.usage,
            0x04,  // long length
            static_cast<std::uint8_t>(s.slotId),
            static_cast<std::uint8_t>(s.slotId >> 8),
            0x0C,  // 3.3 V and shared
            0x01,  // PME signal
            static_cast<std::uint8_t>(s.segment),
            static_cast<std::uint8_t>(s.segment >> 8),
            s.bus,
            s.deviceFunction};
        return add(9, body,
                   s.designation.empty() ? std::vector<std::string>{}
                                         : std::vector<std::string>{s.designation});
    }
    SmbiosTableBuilder& add(std::uint8_t type, const std::vector<std::uint8_t>& body,
                            const std::vector<std::string>& strings = {}) {
        bytes_.push_back(type);
        bytes_.push_back(static_cast<std::uint8_t>(4 + body.size()));
        bytes_.push_back(static_cast<std::uint8_t>(handle_));
        bytes_.push_back(static_cast<std::uint8_t>(handle_++ >> 8));
        bytes_.insert(bytes_.end(), body.begin(), body.end());
        for (const std::string& s : strings) {
            bytes_.insert(bytes_.end(), s.begin(), s.end());
            bytes_.push_back(0);
        }
        if (strings.empty()) bytes_.push_back(0);
        bytes_.push_back(0);
        return *this;
    }
    SmbiosTableBuilder& end() { return add(127, {}); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
    unsigned handle_ = 0x0900;
};

// Hex pairs separated by blanks, as machine files take bytes.
inline std::string hexString(const std::vector<std::uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) {
        if (!s.empty()) s += ' ';
        s += kDigits[b >> 4];
        s += kDigits[b & 0xF];
    }
    return s;
}

}  // namespace testsupport
