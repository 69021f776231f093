/*
 * Builds the recording text in one string: the signature, then for each node a blank line, its
 * bracketed instance ID and its properties as Key=value lines. Unset values and empty lists leave
 * no line, so the reader finds them not given. The key names must stay in step with those
 * parseRecording knows, as it passes over unknown keys without an error.
 */
#include "formats/cfgmgr/CfgmgrRecordingWriter.h"

#include <cstdio>
#include <optional>

#include "formats/cfgmgr/CfgmgrRecording.h"

namespace cfgmgr {

namespace {

// A line break inside a value would start a new line for the reader, which would take the rest as
// another entry or fail on it.
std::string oneLine(std::string value) {
    for (char& c : value)
        if (c == '\n' || c == '\r') c = ' ';
    return value;
}

// digits is a minimum width, padded with zeros: 0x140000 with 8 gives 0x00140000, and a longer
// value is written in full.
std::string hex(std::uint64_t v, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(v));
    return text;
}

void number(std::string& out, const char* key, const std::optional<std::uint32_t>& value,
            int hexDigits = 0) {
    if (!value) return;
    out += key;
    out += '=';
    out += hexDigits ? hex(*value, hexDigits) : std::to_string(*value);
    out += '\n';
}

void ranges(std::string& out, const char* key, const std::vector<CfgmgrRange>& list) {
    for (const CfgmgrRange& r : list)
        out += std::string(key) + "=" + hex(r.start, 4) + "-" + hex(r.end, 4) + "\n";
}

}  // namespace

std::string cfgmgrRecordingText(const std::vector<CfgmgrDevice>& nodes) {
    std::string out = std::string(kRecordingSignature) + "\n";
    for (const CfgmgrDevice& node : nodes) {
        out += "\n[" + oneLine(node.instanceId) + "]\n";
        if (!node.present) out += "Present=no\n";
        for (const std::string& id : node.hardwareIds) out += "HardwareID=" + oneLine(id) + "\n";
        for (const std::string& id : node.compatibleIds)
            out += "CompatibleID=" + oneLine(id) + "\n";
        number(out, "BusNumber", node.busNumber);
        number(out, "Address", node.address, 8);
        for (const std::uint32_t irq : node.irqs) out += "IRQ=" + std::to_string(irq) + "\n";
        ranges(out, "Port", node.ports);
        ranges(out, "Memory", node.memory);
        number(out, "DeviceType", node.deviceType);
        number(out, "MaxLinkSpeed", node.maxLinkSpeed);
        number(out, "MaxLinkWidth", node.maxLinkWidth);
        number(out, "CurrentLinkSpeed", node.currentLinkSpeed);
        number(out, "CurrentLinkWidth", node.currentLinkWidth);
        if (!node.parent.empty()) out += "Parent=" + oneLine(node.parent) + "\n";
    }
    return out;
}

}  // namespace cfgmgr
