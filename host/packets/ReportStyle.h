// How the readable report is written, for every decoder at once: plainly (the default) or
// with every raw field and the library's own labels (--verbose); and what the host knows
// beside the packets, such as the function numbers of the PCI records, which the packet
// does not keep. Also the small text helpers the decoders share.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct PciFunctionIdentity {
    unsigned function = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t deviceId = 0;
};

struct ReportStyle {
    bool verbose = false;
    // (bus, device) -> its functions in scan order, as the host found them itself.
    std::map<std::pair<unsigned, unsigned>, std::vector<PciFunctionIdentity>> pciFunctions;
};

const ReportStyle& reportStyle();
void setReportStyle(ReportStyle style);

// Without leading and trailing blanks.
std::string trimmed(const std::string& text);

// `key`: the trimmed text; `key`Raw beside it: the text as stored, when the two differ.
void putText(nlohmann::json& j, const std::string& key, const std::string& raw);

// A slot's data-bus width code as the firmware gives it: "32-bit", "x16", "unknown", ...
std::string widthName(std::uint32_t code);

}  // namespace host
