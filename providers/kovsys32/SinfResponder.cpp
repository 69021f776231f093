#include "providers/kovsys32/SinfResponder.h"

#include <cstring>

#include "base/ByteOrder.h"

namespace {

using machine::Bytes;

// A block of a fixed size: copied only into room for all of it.
std::int32_t fixedBlock(const std::optional<Bytes>& block, std::size_t size, void* buffer,
                        std::uint16_t* length) {
    if (!block || !length || !buffer || *length < size) return 0;
    std::memcpy(buffer, block->data(), size);
    *length = static_cast<std::uint16_t>(size);
    return 1;
}

// A block whose length the caller learns from the length word.
std::int32_t sizedBlock(const std::optional<Bytes>& block, void* buffer, std::uint16_t* length) {
    if (!block || !length) return 0;
    const auto size = static_cast<std::uint16_t>(block->size());
    if (!buffer || *length < size) {
        *length = size;
        return 0;
    }
    if (size) std::memcpy(buffer, block->data(), size);
    *length = size;
    return 1;
}

}  // namespace

std::int32_t SinfResponder::slotConfiguration(void* buffer, std::uint16_t* length) const {
    return fixedBlock(info_.slotConfiguration, kSlotConfigurationSize, buffer, length);
}

std::int32_t SinfResponder::systemConfiguration(void* buffer, std::uint16_t* length) const {
    return fixedBlock(info_.systemConfiguration, kSystemConfigurationSize, buffer, length);
}

std::int32_t SinfResponder::adapterAddress(void* buffer, std::uint16_t* length) const {
    if (!buffer || !length || *length < kAdapterAddressSize) return 0;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    const std::uint16_t type = le::get16(bytes, adapteraddress::kType);
    const std::uint16_t slot = le::get16(bytes, adapteraddress::kSlot);
    for (const machine::AdapterAddress& a : info_.adapterAddresses) {
        if (a.slot != slot || a.type != type) continue;
        // At most 31 characters and the NUL: within the 32 bytes from offset 6.
        std::memcpy(bytes + adapteraddress::kText, a.address.c_str(), a.address.size() + 1);
        *length = static_cast<std::uint16_t>(kAdapterAddressSize);
        return 1;
    }
    return 0;
}

std::int32_t SinfResponder::posConfiguration(void* buffer, std::uint16_t* length) const {
    return sizedBlock(info_.posConfiguration, buffer, length);
}

std::int32_t SinfResponder::physSlotConfig(void* buffer, std::uint16_t* length) const {
    return sizedBlock(info_.physicalSlots, buffer, length);
}
