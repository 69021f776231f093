/*
 * Turns the text of a recording into CfgmgrDevice nodes. loadRecording prints a failure to
 * standard error, readRecording reads the file and folds the line number into one error string,
 * and parseRecording walks the text line by line. The signature has to come first, then a
 * bracketed line opens a node, and the Key=value lines after it fill the node opened last. Parsing
 * stops at the first error and gives no nodes at all, so a caller gets a whole recording or none.
 */
#include "formats/cfgmgr/CfgmgrRecording.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "base/HexDigit.h"
#include "formats/LimitedFile.h"

namespace cfgmgr {

namespace {

// Strips blanks and tabs at both ends, and a carriage return at the back only, which lets files
// with CRLF line ends parse the same. The result points into the caller's text and must not
// outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values other than EOF, so a char above 0x7F goes
    // through unsigned char first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Decimal or 0x-prefixed hexadecimal, at most `max`.
std::optional<std::uint64_t> number(std::string_view text, std::uint64_t max) {
    if (text.empty()) return std::nullopt;
    unsigned base = 10;
    // The size test leaves a bare "0x" in base 10, where the x is refused as a digit, so a prefix
    // without digits is no number.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    for (char c : text) {
        const int d = hexdigit::value(c);
        if (d < 0 || static_cast<unsigned>(d) >= base) return std::nullopt;
        const unsigned digit = static_cast<unsigned>(d);
        // Checked before multiplying, so the value cannot wrap. With max 4294967295 and base 10,
        // 429496729 followed by 5 passes, as (4294967295 - 5) / 10 is 429496729; followed by 6 the
        // quotient is 429496728 and the text is refused.
        if (value > (max - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// "start-end", start not above end.
std::optional<CfgmgrRange> range(std::string_view text) {
    // Numbers carry no sign here, so the first dash is the separator; a second one lands in the
    // end's text and is refused there as a digit.
    std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto start = number(trim(text.substr(0, dash)), UINT64_MAX);
    auto end = number(trim(text.substr(dash + 1)), UINT64_MAX);
    if (!start || !end || *start > *end) return std::nullopt;
    return CfgmgrRange{*start, *end};
}

// The link property a key (in lower case) names, or null.
std::optional<std::uint32_t>* linkProperty(CfgmgrDevice& node, const std::string& key) {
    if (key == "devicetype") return &node.deviceType;
    if (key == "currentlinkspeed") return &node.currentLinkSpeed;
    if (key == "currentlinkwidth") return &node.currentLinkWidth;
    if (key == "maxlinkspeed") return &node.maxLinkSpeed;
    if (key == "maxlinkwidth") return &node.maxLinkWidth;
    return nullptr;
}

}  // namespace

std::optional<std::vector<CfgmgrDevice>> parseRecording(const std::string& text,
                                                        RecordingError& error) {
    std::vector<CfgmgrDevice> nodes;
    std::size_t lineNumber = 0;
    std::size_t next = 0;  // where the line after this one starts
    bool signed_ = false;
    // Cleared at each device line, these catch a key repeated within one node. The link properties
    // and the parent need no flag, as being filled already shows it.
    bool busGiven = false, addressGiven = false, presentGiven = false;
    auto fail = [&](std::string what) {
        error = {lineNumber, std::move(what)};
        return std::nullopt;
    };
    while (next < text.size()) {
        ++lineNumber;
        // find gives npos when the last line has no line break; min turns that into the text's
        // size. next then becomes size + 1, which still ends the loop.
        const std::size_t end = std::min(text.find('\n', next), text.size());
        std::string_view line = std::string_view(text).substr(next, end - next);
        next = end + 1;
        if (lineNumber == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        line = trim(line);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        // Blank and comment lines were skipped above, so the signature may follow them, but it
        // must be the first line with content. The match is exact, case included.
        if (!signed_) {
            if (line != kRecordingSignature)
                return fail(std::string("the first line is not \"") + kRecordingSignature + "\"");
            signed_ = true;
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3)
                return fail("a device line is a device instance ID in brackets");
            // Tested before adding, so exactly kMaxRecordingNodes nodes still pass and the next
            // device line fails.
            if (nodes.size() == kMaxRecordingNodes)
                return fail("more than " + std::to_string(kMaxRecordingNodes) +
                            " device nodes, more than the PCI functions of a segment");
            nodes.emplace_back();
            nodes.back().instanceId = std::string(trim(line.substr(1, line.size() - 2)));
            busGiven = addressGiven = presentGiven = false;
            continue;
        }
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return fail("neither a device line nor Key=value");
        // Only the first = splits the line, so a value may hold more of them. Keys are compared in
        // lower case; the value keeps its case.
        std::string key = lower(trim(line.substr(0, eq)));
        std::string_view value = trim(line.substr(eq + 1));
        if (nodes.empty()) return fail("a property before the first device line");
        CfgmgrDevice& node = nodes.back();
        if (key == "hardwareid") {
            node.hardwareIds.emplace_back(value);
        } else if (key == "compatibleid") {
            node.compatibleIds.emplace_back(value);
        } else if (key == "busnumber" || key == "address") {
            bool& given = key == "busnumber" ? busGiven : addressGiven;
            if (given)
                return fail(std::string(key == "busnumber" ? "BusNumber" : "Address") +
                            " is given twice for this device");
            given = true;
            auto v = number(value, UINT32_MAX);
            if (!v) return fail("not a 32-bit number: " + std::string(value));
            (key == "busnumber" ? node.busNumber : node.address) = static_cast<std::uint32_t>(*v);
        } else if (std::optional<std::uint32_t>* link = linkProperty(node, key)) {
            if (link->has_value())
                return fail(std::string(trim(line.substr(0, eq))) +
                            " is given twice for this device");
            auto v = number(value, UINT32_MAX);
            if (!v) return fail("not a 32-bit number: " + std::string(value));
            *link = static_cast<std::uint32_t>(*v);
        } else if (key == "parent") {
            if (!node.parent.empty()) return fail("Parent is given twice for this device");
            if (value.empty()) return fail("Parent is a device instance ID");
            node.parent = std::string(value);
        } else if (key == "irq") {
            auto v = number(value, UINT32_MAX);
            if (!v) return fail("not a 32-bit number: " + std::string(value));
            node.irqs.push_back(static_cast<std::uint32_t>(*v));
        } else if (key == "port" || key == "memory") {
            auto r = range(value);
            if (!r) return fail("not a range start-end: " + std::string(value));
            (key == "port" ? node.ports : node.memory).push_back(*r);
        } else if (key == "present") {
            if (presentGiven) return fail("Present is given twice for this device");
            presentGiven = true;
            std::string v = lower(value);
            if (v == "yes")
                node.present = true;
            else if (v == "no")
                node.present = false;
            else
                return fail("Present is yes or no, not " + std::string(value));
        }
        // Other keys are for the reader of the file and are passed over.
    }
    if (!signed_) {
        lineNumber = 0;
        return fail(std::string("empty: no \"") + kRecordingSignature + "\" line");
    }
    return nodes;
}

std::optional<std::vector<CfgmgrDevice>> readRecording(const std::string& path,
                                                       std::string& error) {
    RecordingError failure;
    std::optional<std::vector<CfgmgrDevice>> nodes;
    std::string text;
    if (formats::readLimitedFile(path, kMaxRecordingSize, "a recording", text, failure.what))
        nodes = parseRecording(text, failure);
    if (!nodes)
        error = (failure.line ? "line " + std::to_string(failure.line) + ": " : std::string()) +
                failure.what;
    return nodes;
}

std::optional<std::vector<CfgmgrDevice>> loadRecording(const std::string& path,
                                                       const char* provider) {
    std::string error;
    std::optional<std::vector<CfgmgrDevice>> nodes = readRecording(path, error);
    if (!nodes) {
        std::fprintf(stderr, "%s: configuration-manager recording %s: %s\n", provider, path.c_str(),
                     error.c_str());
        std::fflush(stderr);
    }
    return nodes;
}

}  // namespace cfgmgr
