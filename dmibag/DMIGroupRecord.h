// One DMI row of a group, loaded from the bag on construction and saved on destruction.
#pragma once

#include <cstdint>

class BagFile;

inline constexpr std::uint16_t kDmiTypeInteger = 5;
inline constexpr std::uint16_t kDmiTypeDisplayString = 8;
inline constexpr std::int32_t kDmiNeverExpires = -1;

class DMIGroupRecord {
public:
    DMIGroupRecord(BagFile* bag, std::uint16_t groupId, std::uint16_t row, std::uint8_t keyMask,
                   std::int32_t lifetime);
    ~DMIGroupRecord();
    DMIGroupRecord(const DMIGroupRecord&) = delete;
    DMIGroupRecord& operator=(const DMIGroupRecord&) = delete;

    std::int32_t SetIntegerAttribute(std::uint16_t id, std::uint16_t type, std::uint32_t value);
    std::int32_t SetStringAttribute(std::uint16_t id, std::uint16_t type, const char* text);
    std::int32_t RegisterRow();

    // The members and lower operations are completed by the implementation.
};
