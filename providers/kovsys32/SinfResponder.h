// The answers of the SINF_* entry points for one SystemInformation, with their length-word
// rules: the fixed-size calls (20, 38 and 96 bytes) need room for their whole block and
// otherwise leave the length word alone; the option-select and physical slot calls report
// their block's length whenever the caller's room is short. No call writes past the length
// the caller gave.
#pragma once

#include <cstdint>

#include "formats/machine/SystemInformation.h"

class SinfResponder {
  public:
    explicit SinfResponder(machine::SystemInformation info) : info_(std::move(info)) {}

    std::int32_t init() const { return info_.init; }
    std::int32_t slotConfiguration(void* buffer, std::uint16_t* length) const;
    std::int32_t systemConfiguration(void* buffer, std::uint16_t* length) const;
    std::int32_t adapterAddress(void* buffer, std::uint16_t* length) const;
    std::int32_t posConfiguration(void* buffer, std::uint16_t* length) const;
    std::int32_t physSlotConfig(void* buffer, std::uint16_t* length) const;

  private:
    machine::SystemInformation info_;
};
