#include "gatherers/eisa/EisaResourceRow.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"

namespace {
void storeMemory(EisaResourceRow& row, const std::uint8_t* entry) {
    row.memoryConfig = le::get8(entry, 0);
    row.memoryDataSize = le::get8(entry, 1);
    row.memoryStartLow = le::get16(entry, 2);
    row.memoryStartHigh = le::get8(entry, 4);
    row.memorySize = le::get16(entry, 5);
}

void storeInterrupt(EisaResourceRow& row, const std::uint8_t* entry) {
    row.interrupt = le::get8(entry, 0);
}

void storeDma(EisaResourceRow& row, const std::uint8_t* entry) {
    row.dmaConfig0 = le::get8(entry, 0);
    row.dmaConfig1 = le::get8(entry, 1);
}

void storePort(EisaResourceRow& row, const std::uint8_t* entry) {
    row.portConfig = le::get8(entry, 0);
    row.portAddress = le::get16(entry, 1);
}

struct ResourceList {
    std::uint8_t flag;
    std::size_t offset;
    std::size_t entrySize;
    std::size_t capacity;
    void (*store)(EisaResourceRow&, const std::uint8_t*);
};

// In the order in which the lists are placed.
constexpr ResourceList kLists[] = {
    {kEisaHasMemory, eisablock::kMemoryList, eisablock::kMemoryEntrySize, eisablock::kMemoryEntries,
     storeMemory},
    {kEisaHasInterrupts, eisablock::kInterruptList, eisablock::kInterruptEntrySize,
     eisablock::kInterruptEntries, storeInterrupt},
    {kEisaHasDma, eisablock::kDmaList, eisablock::kDmaEntrySize, eisablock::kDmaEntries, storeDma},
    {kEisaHasPorts, eisablock::kPortList, eisablock::kPortEntrySize, eisablock::kPortEntries,
     storePort},
};
}  // namespace

void EisaResourceRow::encode(std::uint8_t* out) const {
    using namespace eisarow;
    le::put16(out, kSlotNumber, slotNumber);
    le::put32(out, kFunctionId, functionId);
    le::put8(out, kFlags, flags);
    std::memcpy(out + kTypeString, typeString, kEisaTypeStringSize);
    le::put8(out, kMemoryConfig, memoryConfig);
    le::put8(out, kMemoryDataSize, memoryDataSize);
    le::put16(out, kMemoryStartLow, memoryStartLow);
    le::put16(out, kMemoryStartHigh, memoryStartHigh);
    le::put16(out, kMemorySize, memorySize);
    le::put8(out, kInterrupt, interrupt);
    le::put8(out, kDmaConfig0, dmaConfig0);
    le::put8(out, kDmaConfig1, dmaConfig1);
    le::put8(out, kPortConfig, portConfig);
    le::put16(out, kPortAddress, portAddress);
}

std::size_t placeFunctionRows(const std::uint8_t* block, std::uint16_t slotNumber,
                              EisaResourceRow* rows, std::size_t first, std::size_t limit) {
    EisaResourceRow& head = rows[first];
    head.slotNumber = slotNumber;
    head.functionId = le::get32(block, eisablock::kFunctionId);
    head.flags = le::get8(block, eisablock::kFunctionInfo);
    if (head.flags & kEisaHasTypeString)
        std::memcpy(head.typeString, block + eisablock::kTypeString, kEisaTypeStringSize);

    std::size_t mostFurther = 0;
    for (const ResourceList& list : kLists) {
        if (!(head.flags & list.flag)) continue;
        const std::uint8_t* entry = block + list.offset;
        list.store(head, entry);
        std::size_t further = 0;
        while ((le::get8(entry, 0) & eisablock::kMoreEntries) && further + 1 < list.capacity) {
            ++further;
            entry += list.entrySize;
            std::size_t at = first + further;
            if (at >= limit) continue;  // no room: the entry is dropped
            rows[at].slotNumber = 0;
            rows[at].flags = static_cast<std::uint8_t>(rows[at].flags | list.flag);
            list.store(rows[at], entry);
        }
        mostFurther = std::max(mostFurther, further);
    }
    return first + 1 + mostFurther;
}
