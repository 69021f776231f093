// Where the PCI data of a run came from: the hardware-access provider that the library bound
// is asked which source answers its device. Emulated configuration headers (the configuration
// manager's view, live or recorded) carry less than a real header; the report says which
// packet fields they cannot give.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct PciSource {
    std::uint32_t kind = 0;  // a kRdxSource* kind of platform/ProviderAbi.h
    std::string file;        // the file the source reads, or empty
};

// A short name for JSON ("config-space", "machine-file", "pci-dump", "cfgmgr",
// "cfgmgr-recorded", "none", "unknown").
std::string pciSourceName(const PciSource& source);
// One readable sentence.
std::string describePciSource(const std::optional<PciSource>& source);
bool isEmulated(const PciSource& source);
// The fields of the "PCIInfo" packet, by their JSON names, that an emulated header cannot give
// (always 0, or only partly), each with what it holds instead.
const std::vector<std::pair<std::string, std::string>>& emulatedFieldsNotGiven();

nlohmann::json pciSourceToJson(const std::optional<PciSource>& source);

}  // namespace host
