#include "formats/machine/EisaSlotReply.h"

#include "base/ByteOrder.h"

namespace machine {

namespace {

constexpr std::size_t kMaxFunctions = 255;  // the count is one byte

bool isIdLetter(char c) {
    return c >= '@' && c <= '_';
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One list of entries of `size` bytes from `offset`: `fill` writes one entry's bytes; bit 7 of
// the first byte of every entry but the last says that more follow. True when non-empty.
template <typename Fill>
bool entryList(const Json& function, const char* name, std::size_t offset, std::size_t size,
               std::size_t maxEntries, Bytes& block, const std::string& key, Fill fill) {
    const std::optional<Json> list = member(function, name);
    if (!list) return false;
    const std::string lk = childKey(key, name);
    array(*list, lk);
    if (list->size() > maxEntries)
        throw MachineFileError(lk, "at most " + std::to_string(maxEntries) + " entries");
    std::size_t i = 0;
    for (const Json listed : *list) {
        const std::string k = childKey(lk, i);
        std::uint8_t* entry = block.data() + offset + i * size;
        fill(object(listed, k), entry, k);
        if (i + 1 < list->size()) entry[0] |= eisablock::kMoreEntries;
        ++i;
    }
    return !list->empty();
}

}  // namespace

Bytes compressEisaId(const std::string& id, const std::string& key) {
    bool ok = id.size() == 7;
    for (std::size_t i = 0; ok && i < 3; ++i) ok = isIdLetter(id[i]);
    for (std::size_t i = 3; ok && i < 7; ++i) ok = isHex(id[i]);
    if (!ok)
        throw MachineFileError(key, "\"" + id +
                                        "\" is not three letters @ to _ and four hexadecimal "
                                        "digits");
    const unsigned l1 = static_cast<unsigned>(id[0] - '@');
    const unsigned l2 = static_cast<unsigned>(id[1] - '@');
    const unsigned l3 = static_cast<unsigned>(id[2] - '@');
    Bytes digits = hexBytes(std::string_view(id).substr(3), key);
    return {static_cast<std::uint8_t>(l1 << 2 | l2 >> 3),
            static_cast<std::uint8_t>((l2 & 7) << 5 | l3), digits[0], digits[1]};
}

Bytes eisaFunctionBlock(const Json& function, const std::string& key) {
    object(function, key);
    if (const std::optional<Json> raw = member(function, "raw")) {
        onlyKeys(function, {"raw"}, key);
        Bytes block = hexBytes(*raw, childKey(key, "raw"));
        if (block.size() != kEisaFunctionBlockSize)
            throw MachineFileError(
                childKey(key, "raw"),
                "a function block is exactly 320 bytes, found " + std::to_string(block.size()));
        return block;
    }
    onlyKeys(function, {"functionId", "typeString", "memory", "interrupts", "dma", "ports", "info"},
             key);
    Bytes block(kEisaFunctionBlockSize, 0);
    std::uint8_t info = 0;
    if (const std::optional<Json> id = member(function, "functionId")) {
        Bytes b = hexBytes(*id, childKey(key, "functionId"));
        if (b.size() != 4) throw MachineFileError(childKey(key, "functionId"), "4 bytes");
        std::copy(b.begin(), b.end(), block.begin() + eisablock::kFunctionId);
    }
    if (const std::optional<Json> type = member(function, "typeString")) {
        std::string s = text(*type, childKey(key, "typeString"));
        if (s.size() > eisablock::kTypeStringSize)
            throw MachineFileError(childKey(key, "typeString"), "at most 80 characters");
        std::copy(s.begin(), s.end(), block.begin() + eisablock::kTypeString);
        info |= kEisaHasTypeString;
    }
    if (entryList(function, "memory", eisablock::kMemoryList, eisablock::kMemoryEntrySize,
                  eisablock::kMemoryEntries, block, key,
                  [](const Json& e, std::uint8_t* p, const std::string& k) {
                      onlyKeys(e, {"config", "dataSize", "start", "size"}, k);
                      p[0] = static_cast<std::uint8_t>(numberField(e, "config", 8, k));
                      p[1] = static_cast<std::uint8_t>(numberField(e, "dataSize", 8, k));
                      std::uint32_t start =
                          static_cast<std::uint32_t>(numberField(e, "start", 24, k));
                      le::put16(p, 2, static_cast<std::uint16_t>(start));
                      p[4] = static_cast<std::uint8_t>(start >> 16);
                      le::put16(p, 5, static_cast<std::uint16_t>(numberField(e, "size", 16, k)));
                  }))
        info |= kEisaHasMemory;
    if (entryList(function, "interrupts", eisablock::kInterruptList, eisablock::kInterruptEntrySize,
                  eisablock::kInterruptEntries, block, key,
                  [](const Json& e, std::uint8_t* p, const std::string& k) {
                      onlyKeys(e, {"config", "extra"}, k);
                      p[0] = static_cast<std::uint8_t>(numberField(e, "config", 8, k));
                      p[1] = static_cast<std::uint8_t>(numberField(e, "extra", 8, k));
                  }))
        info |= kEisaHasInterrupts;
    if (entryList(function, "dma", eisablock::kDmaList, eisablock::kDmaEntrySize,
                  eisablock::kDmaEntries, block, key,
                  [](const Json& e, std::uint8_t* p, const std::string& k) {
                      onlyKeys(e, {"config0", "config1"}, k);
                      p[0] = static_cast<std::uint8_t>(numberField(e, "config0", 8, k));
                      p[1] = static_cast<std::uint8_t>(numberField(e, "config1", 8, k));
                  }))
        info |= kEisaHasDma;
    if (entryList(function, "ports", eisablock::kPortList, eisablock::kPortEntrySize,
                  eisablock::kPortEntries, block, key,
                  [](const Json& e, std::uint8_t* p, const std::string& k) {
                      onlyKeys(e, {"config", "address"}, k);
                      p[0] = static_cast<std::uint8_t>(numberField(e, "config", 8, k));
                      le::put16(p, 1, static_cast<std::uint16_t>(numberField(e, "address", 16, k)));
                  }))
        info |= kEisaHasPorts;
    block[eisablock::kFunctionInfo] =
        static_cast<std::uint8_t>(numberField(function, "info", 8, key, info));
    return block;
}

EisaSlot parseEisaSlot(const Json& value, const std::string& key) {
    object(value, key);
    onlyKeys(value,
             {"slot", "fail", "returnCode", "slotInfo", "majorRevision", "minorRevision",
              "checksum", "productId", "productIdBytes", "combinedFunctionInfo", "functions"},
             key);
    EisaSlot slot;
    const std::optional<Json> number = member(value, "slot");
    if (!number) throw MachineFileError(key, "needs \"slot\"");
    std::uint64_t n = machine::number(*number, 8, childKey(key, "slot"));
    if (n >= kEisaSlots) throw MachineFileError(childKey(key, "slot"), "EISA slots are 0 to 63");
    slot.slot = static_cast<unsigned>(n);
    if (const std::optional<Json> fail = member(value, "fail"))
        slot.fail = boolean(*fail, childKey(key, "fail"));

    std::vector<Bytes> functions;
    if (const std::optional<Json> list = member(value, "functions")) {
        const std::string lk = childKey(key, "functions");
        array(*list, lk);
        if (list->size() > kMaxFunctions) throw MachineFileError(lk, "at most 255 functions");
        std::size_t i = 0;
        for (const Json function : *list)
            functions.push_back(eisaFunctionBlock(function, childKey(lk, i++)));
    }

    Bytes& reply = slot.reply;
    reply.assign(kEisaSlotHeaderSize + kEisaFunctionBlockSize * functions.size(), 0);
    reply[eisareply::kReturnCode] =
        static_cast<std::uint8_t>(numberField(value, "returnCode", 8, key));
    reply[eisareply::kSlotInfo] = static_cast<std::uint8_t>(numberField(value, "slotInfo", 8, key));
    reply[eisareply::kMajorRevision] =
        static_cast<std::uint8_t>(numberField(value, "majorRevision", 8, key));
    reply[eisareply::kMinorRevision] =
        static_cast<std::uint8_t>(numberField(value, "minorRevision", 8, key));
    le::put16(reply.data(), eisareply::kChecksum,
              static_cast<std::uint16_t>(numberField(value, "checksum", 16, key)));
    reply[eisareply::kFunctionCount] = static_cast<std::uint8_t>(functions.size());

    std::uint8_t combined = 0;
    for (std::size_t i = 0; i < functions.size(); ++i) {
        combined |= functions[i][eisablock::kFunctionInfo];
        std::copy(functions[i].begin(), functions[i].end(),
                  reply.begin() + kEisaSlotHeaderSize + kEisaFunctionBlockSize * i);
    }
    reply[eisareply::kCombinedFunctionInfo] =
        static_cast<std::uint8_t>(numberField(value, "combinedFunctionInfo", 8, key, combined));

    Bytes id;
    if (const std::optional<Json> bytes = member(value, "productIdBytes")) {
        id = hexBytes(*bytes, childKey(key, "productIdBytes"));
        if (id.size() != 4) throw MachineFileError(childKey(key, "productIdBytes"), "4 bytes");
    } else if (const std::optional<Json> text = member(value, "productId")) {
        id = compressEisaId(machine::text(*text, childKey(key, "productId")),
                            childKey(key, "productId"));
    } else {
        id = compressEisaId("@@@0000", childKey(key, "productId"));
    }
    std::copy(id.begin(), id.end(), reply.begin() + eisareply::kProductId);
    return slot;
}

Bytes eisaEmptySlotReply() {
    Bytes reply(kEisaSlotHeaderSize, 0);
    reply[eisareply::kReturnCode] = kEisaNoRecord;
    return reply;
}

}  // namespace machine
