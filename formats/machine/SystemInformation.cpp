#include "formats/machine/SystemInformation.h"

#include <limits>

#include "base/ByteOrder.h"
#include "formats/machine/PhysicalSlotBlock.h"

namespace machine {

namespace {

constexpr std::size_t kMaxBlockLength = std::numeric_limits<std::uint16_t>::max();

// {"raw": hex}, or none when the value is given as fields; a raw block stands alone.
std::optional<Json> rawMember(const Json& value, const std::string& key) {
    std::optional<Json> raw = member(value, "raw");
    if (raw) onlyKeys(value, {"raw"}, key);
    return raw;
}

Bytes fixedRaw(const Json& raw, std::size_t size, const std::string& key) {
    Bytes bytes = hexBytes(raw, key);
    bytes.resize(size, 0);
    return bytes;
}

Bytes slotConfiguration(const Json& value, const std::string& key) {
    object(value, key);
    if (const std::optional<Json> raw = rawMember(value, key))
        return fixedRaw(*raw, kSlotConfigurationSize, childKey(key, "raw"));
    // The words in block order, from offset 2; offsets 0 and 16 are not used.
    static const struct {
        const char* name;
        std::size_t offset;
    } fields[] = {{"slotCount", slotconfig::kSlotCount},
                  {"maskA", slotconfig::kMaskA},
                  {"presentMask", slotconfig::kPresentMask},
                  {"maskC", slotconfig::kMaskC},
                  {"maskD", slotconfig::kMaskD},
                  {"wordE", slotconfig::kWordE},
                  {"wordF", slotconfig::kWordF},
                  {"busKind", slotconfig::kBusKind}};
    onlyKeys(value,
             {"slotCount", "maskA", "presentMask", "maskC", "maskD", "wordE", "wordF", "busKind"},
             key);
    Bytes block(kSlotConfigurationSize, 0);
    for (const auto& f : fields)
        le::put16(block.data(), f.offset,
                  static_cast<std::uint16_t>(numberField(value, f.name, 16, key)));
    return block;
}

void posEntries(const std::optional<Json>& list, std::size_t offset, Bytes& block,
                const std::string& key) {
    for (std::size_t i = 0; i < posconfig::kEntries; ++i)
        le::put16(block.data(), offset + i * posconfig::kEntrySize, posconfig::kNoAdapter);
    if (!list) return;
    array(*list, key);
    if (list->size() > posconfig::kEntries)
        throw MachineFileError(key, "at most 8 entries, found " + std::to_string(list->size()));
    std::size_t i = 0;
    for (const Json listed : *list) {
        const std::string k = childKey(key, i);
        const Json& entry = object(listed, k);
        onlyKeys(entry, {"adapterId", "optionBytes"}, k);
        std::size_t at = offset + i * posconfig::kEntrySize;
        le::put16(block.data(), at,
                  static_cast<std::uint16_t>(
                      numberField(entry, "adapterId", 16, k, posconfig::kNoAdapter)));
        if (const std::optional<Json> opts = member(entry, "optionBytes")) {
            const std::string ok = childKey(k, "optionBytes");
            array(*opts, ok);
            if (opts->size() > posconfig::kOptionByteCount)
                throw MachineFileError(ok, "at most 4 option bytes");
            for (std::size_t b = 0; b < opts->size(); ++b)
                block[at + posconfig::kOptionBytes + b] =
                    static_cast<std::uint8_t>(number((*opts)[b], 8, childKey(ok, b)));
        }
        ++i;
    }
}

Bytes posConfiguration(const Json& value, const std::string& key) {
    object(value, key);
    if (const std::optional<Json> raw = rawMember(value, key))
        return fixedRaw(*raw, kPosConfigurationSize, childKey(key, "raw"));
    onlyKeys(value, {"systemBoard", "slots", "length"}, key);
    Bytes block(posconfig::kUsed, 0);
    posEntries(member(value, "systemBoard"), posconfig::kSystemBoard, block,
               childKey(key, "systemBoard"));
    posEntries(member(value, "slots"), posconfig::kSlots, block, childKey(key, "slots"));
    block.resize(numberField(value, "length", 16, key, kPosConfigurationSize), 0);
    return block;
}

std::vector<AdapterAddress> adapterAddresses(const Json& value, const std::string& key) {
    array(value, key);
    std::vector<AdapterAddress> out;
    std::size_t i = 0;
    for (const Json listed : value) {
        const std::string k = childKey(key, i++);
        const Json& e = object(listed, k);
        onlyKeys(e, {"slot", "type", "address"}, k);
        AdapterAddress a;
        const std::optional<Json> slot = member(e, "slot");
        const std::optional<Json> type = member(e, "type");
        const std::optional<Json> address = member(e, "address");
        if (!slot || !type || !address)
            throw MachineFileError(k, "needs \"slot\", \"type\" and \"address\"");
        a.slot = static_cast<std::uint16_t>(number(*slot, 16, childKey(k, "slot")));
        a.type = static_cast<std::uint16_t>(number(*type, 16, childKey(k, "type")));
        if (a.type < 1 || a.type > 3)
            throw MachineFileError(childKey(k, "type"), "the address type is 1, 2 or 3");
        a.address = text(*address, childKey(k, "address"));
        if (a.address.size() > (adapteraddress::kTextSize - 1))
            throw MachineFileError(childKey(k, "address"), "at most 31 characters");
        if (a.address.find('\0') != std::string::npos)
            throw MachineFileError(childKey(k, "address"), "contains a NUL character");
        out.push_back(std::move(a));
    }
    return out;
}

Bytes physicalSlots(const Json& value, const std::string& key, SystemInformation& info) {
    object(value, key);
    if (const std::optional<Json> raw = rawMember(value, key)) {
        Bytes bytes = hexBytes(*raw, childKey(key, "raw"));
        if (bytes.size() > kMaxBlockLength)
            throw MachineFileError(childKey(key, "raw"), "a block holds at most 65535 bytes");
        return bytes;
    }
    onlyKeys(value, {"entries", "wordH", "stride", "firstEntryOffset", "count"}, key);
    std::vector<PhysicalSlot> slots;
    if (const std::optional<Json> entries = member(value, "entries")) {
        const std::string ek = childKey(key, "entries");
        array(*entries, ek);
        // No block holds more than 65535 bytes: an entry list that could not fit is refused
        // before it is read.
        if (entries->size() > kMaxBlockLength / kPhysicalSlotEntrySize)
            throw MachineFileError(ek, "the block would be longer than 65535 bytes");
        std::size_t i = 0;
        for (const Json listed : *entries) {
            const std::string k = childKey(ek, i++);
            const Json& e = object(listed, k);
            onlyKeys(e, {"typeBits", "pciBus", "deviceMask", "width", "posSlot", "eisaSlot"}, k);
            PhysicalSlot s;
            s.typeBits = static_cast<std::uint32_t>(numberField(e, "typeBits", 32, k));
            s.pciBus = static_cast<std::uint16_t>(numberField(e, "pciBus", 16, k));
            s.deviceMask = static_cast<std::uint32_t>(numberField(e, "deviceMask", 32, k));
            s.width = static_cast<std::uint32_t>(numberField(e, "width", 32, k));
            s.posSlot = static_cast<std::uint8_t>(numberField(e, "posSlot", 8, k));
            s.eisaSlot = static_cast<std::uint8_t>(numberField(e, "eisaSlot", 8, k));
            slots.push_back(s);
        }
    }
    PhysicalSlotLayout layout;
    layout.wordH = static_cast<std::uint16_t>(numberField(value, "wordH", 16, key));
    layout.stride =
        static_cast<std::uint16_t>(numberField(value, "stride", 16, key, kPhysicalSlotEntrySize));
    if (layout.stride < kPhysicalSlotEntrySize)
        throw MachineFileError(childKey(key, "stride"), "the stride is at least 19");
    layout.firstEntryOffset = static_cast<std::uint16_t>(
        numberField(value, "firstEntryOffset", 16, key, kSlotBlockHeaderSize));
    layout.count = static_cast<std::uint16_t>(numberField(value, "count", 16, key, slots.size()));
    if (!member(value, "count") && slots.size() > std::numeric_limits<std::uint16_t>::max())
        throw MachineFileError(childKey(key, "entries"), "too many entries");
    if (physicalSlotBlockSize(layout, slots.size()) > kMaxBlockLength)
        throw MachineFileError(key, "the block would be longer than 65535 bytes");
    Bytes block = buildPhysicalSlotBlock(slots, layout);
    info.slotEntries = std::move(slots);
    info.slotLayout = layout;
    return block;
}

Bytes systemConfiguration(const Json& value, const std::string& key) {
    object(value, key);
    if (const std::optional<Json> raw = rawMember(value, key))
        return fixedRaw(*raw, kSystemConfigurationSize, childKey(key, "raw"));
    onlyKeys(value, {"slotCount"}, key);
    Bytes block(kSystemConfigurationSize, 0);
    le::put16(block.data(), systemconfig::kSlotCount,
              static_cast<std::uint16_t>(numberField(value, "slotCount", 16, key)));
    return block;
}

}  // namespace

SystemInformation parseSystemInformation(const Json& value, const std::string& key) {
    object(value, key);
    onlyKeys(value,
             {"init", "slotConfiguration", "posConfiguration", "adapterAddresses", "physicalSlots",
              "systemConfiguration", "smbiosTable"},
             key);
    SystemInformation info;
    info.init = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(numberField(value, "init", 32, key, 1)));
    if (const std::optional<Json> v = member(value, "slotConfiguration"))
        info.slotConfiguration = slotConfiguration(*v, childKey(key, "slotConfiguration"));
    if (const std::optional<Json> v = member(value, "posConfiguration"))
        info.posConfiguration = posConfiguration(*v, childKey(key, "posConfiguration"));
    if (const std::optional<Json> v = member(value, "adapterAddresses"))
        info.adapterAddresses = adapterAddresses(*v, childKey(key, "adapterAddresses"));
    if (const std::optional<Json> v = member(value, "physicalSlots"))
        info.physicalSlots = physicalSlots(*v, childKey(key, "physicalSlots"), info);
    if (const std::optional<Json> v = member(value, "systemConfiguration"))
        info.systemConfiguration = systemConfiguration(*v, childKey(key, "systemConfiguration"));
    if (const std::optional<Json> v = member(value, "smbiosTable"))
        info.smbiosTable = hexByteParts(*v, childKey(key, "smbiosTable"));
    return info;
}

}  // namespace machine
