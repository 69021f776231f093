#include "formats/pcidump/PciDump.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <tuple>

#include "base/HexDigit.h"
#include "formats/LimitedFile.h"

namespace {

constexpr std::size_t kBytesPerLine = 16;
constexpr std::size_t kExtendedSpace = 4096;
constexpr unsigned kMaxDevice = 0x1F;

// Reads hexadecimal digits from `at`: their count, and their value in `value` (at most 8
// digits are taken into it).
std::size_t hexRun(const std::string& line, std::size_t at, unsigned long& value) {
    value = 0;
    std::size_t n = 0;
    while (at + n < line.size() && hexdigit::value(line[at + n]) >= 0) {
        if (n < 8) value = value * 16 + static_cast<unsigned long>(hexdigit::value(line[at + n]));
        ++n;
    }
    return n;
}

struct FunctionLine {
    unsigned long domain = 0;
    machine::PciAddress address;
};

// "BB:DD.F" or "DDDD:BB:DD.F", then the end of the line or a blank.
bool functionLine(const std::string& line, FunctionLine& f, std::string& error) {
    unsigned long v[3] = {};
    std::size_t at = 0;
    std::size_t digits[3] = {};
    int fields = 0;
    while (fields < 3) {
        digits[fields] = hexRun(line, at, v[fields]);
        at += digits[fields];
        ++fields;
        if (at >= line.size() || line[at] != ':') break;
        ++at;
    }
    if (at >= line.size() || line[at] != '.' || fields < 2) return false;
    unsigned long function = 0;
    std::size_t fd = hexRun(line, at + 1, function);
    std::size_t end = at + 1 + fd;
    if (fd != 1 || (end < line.size() && line[end] != ' ' && line[end] != '\t')) return false;
    const int bus = fields - 2;
    if (fields == 3 && (digits[0] < 4 || digits[0] > 8)) return false;
    if (digits[bus] != 2 || digits[bus + 1] != 2) return false;
    if (v[bus + 1] > kMaxDevice || function > 7) {
        error = "device " + line.substr(0, end) + " is out of range (device 00-1f, function 0-7)";
        return true;
    }
    f.domain = fields == 3 ? v[0] : 0;
    f.address.bus = static_cast<std::uint32_t>(v[bus]);
    f.address.device = static_cast<std::uint8_t>(v[bus + 1]);
    f.address.function = static_cast<std::uint8_t>(function);
    return true;
}

std::string hex(std::size_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%zx", v);
    return text;
}

// One line of configuration bytes: "OO: b0 b1 ... b15". False when the line does not start
// with an offset and a colon; `error` is set when it does but is not a whole line of bytes.
bool byteLine(const std::string& line, std::size_t& offset, machine::Bytes& bytes,
              std::string& error) {
    unsigned long v = 0;
    std::size_t digits = hexRun(line, 0, v);
    if (digits < 2 || digits > 4 || digits >= line.size() || line[digits] != ':') return false;
    if (digits + 1 < line.size() && line[digits + 1] != ' ') return false;
    offset = v;
    bytes.clear();
    std::size_t at = digits + 1;
    while (at < line.size()) {
        if (line[at] != ' ') {
            error = "unexpected \"" + line.substr(at, 1) + "\" among the bytes";
            return true;
        }
        ++at;
        std::size_t start = at;
        while (at < line.size() && line[at] != ' ') ++at;
        std::string token = line.substr(start, at - start);
        if (token.empty()) {
            if (at == line.size()) break;  // a blank at the end of the line
            error = "two blanks between bytes";
            return true;
        }
        if (token.size() != 2 || hexdigit::value(token[0]) < 0 || hexdigit::value(token[1]) < 0) {
            error = "\"" + token + "\" is not a byte of two hexadecimal digits";
            return true;
        }
        bytes.push_back(
            static_cast<std::uint8_t>(hexdigit::value(token[0]) * 16 + hexdigit::value(token[1])));
    }
    if (bytes.size() != kBytesPerLine)
        error = std::to_string(bytes.size()) + " bytes where a line holds 16";
    return true;
}

std::string name(const FunctionLine& f) {
    char text[32];
    std::snprintf(text, sizeof text, "%04lx:%02x:%02x.%x", f.domain,
                  static_cast<unsigned>(f.address.bus), static_cast<unsigned>(f.address.device),
                  static_cast<unsigned>(f.address.function));
    return text;
}

}  // namespace

std::optional<std::vector<PciDumpFunction>> parsePciDumpDomains(const std::string& text,
                                                                std::string& error) {
    error.clear();
    std::vector<PciDumpFunction> functions;
    std::set<std::pair<unsigned long, machine::PciAddress>> seen;
    std::optional<FunctionLine> current;
    std::size_t currentLine = 0;
    machine::Bytes config;
    std::size_t lineNumber = 0;
    auto fail = [&](std::size_t n, const std::string& what) {
        error = "line " + std::to_string(n) + ": " + what;
        return std::nullopt;
    };
    // Ends the function being read; false when it had no bytes.
    auto finish = [&]() {
        if (!current) return true;
        if (config.empty()) return false;
        if (config.size() > machine::kPciConfigMax) config.resize(machine::kPciConfigMax);
        functions.push_back(
            {static_cast<std::uint32_t>(current->domain), current->address, config});
        current.reset();
        return true;
    };
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
        FunctionLine f;
        std::string problem;
        if (functionLine(line, f, problem)) {
            if (!problem.empty()) return fail(lineNumber, problem);
            if (!finish())
                return fail(currentLine,
                            "function " + name(*current) + " has no configuration bytes");
            if (seen.size() == kMaxPciDumpFunctions)
                return fail(lineNumber, "more than " + std::to_string(kMaxPciDumpFunctions) +
                                            " functions, more than a PCI segment holds");
            if (!seen.insert({f.domain, f.address}).second)
                return fail(lineNumber, "function " + name(f) + " is listed twice");
            current = f;
            currentLine = lineNumber;
            config.clear();
            continue;
        }
        std::size_t offset = 0;
        machine::Bytes bytes;
        if (byteLine(line, offset, bytes, problem)) {
            if (!problem.empty()) return fail(lineNumber, problem);
            if (!current) return fail(lineNumber, "configuration bytes before any function line");
            if (offset != config.size())
                return fail(lineNumber, "offset " + hex(offset) + " where " + hex(config.size()) +
                                            " comes next");
            if (offset >= kExtendedSpace)
                return fail(lineNumber, "offset " + hex(offset) +
                                            " is past the 4096 bytes of "
                                            "a function's configuration space");
            config.insert(config.end(), bytes.begin(), bytes.end());
            continue;
        }
        return fail(lineNumber,
                    "neither a function (\"BB:DD.F\") nor a line of configuration "
                    "bytes (\"00: 86 80 ...\")");
    }
    if (!finish())
        return fail(currentLine, "function " + name(*current) + " has no configuration bytes");
    if (seen.empty()) {
        // Nothing to point at by its line: the file is empty or holds only blank lines.
        error = lineNumber == 0 ? "the file is empty: it holds no PCI function"
                                : "no PCI function in the file";
        if (lineNumber > 0) error = "line " + std::to_string(lineNumber) + ": " + error;
        return std::nullopt;
    }
    std::sort(functions.begin(), functions.end(),
              [](const PciDumpFunction& a, const PciDumpFunction& b) {
                  return std::tie(a.domain, a.address) < std::tie(b.domain, b.address);
              });
    return functions;
}

std::optional<machine::PciSpace> parsePciDump(const std::string& text, std::string& error) {
    std::optional<std::vector<PciDumpFunction>> functions = parsePciDumpDomains(text, error);
    if (!functions) return std::nullopt;
    machine::PciSpace space;
    for (PciDumpFunction& f : *functions) {
        if (f.domain != 0) continue;
        space.buses.insert(f.address.bus);
        space.functions.emplace(f.address, std::move(f.config));
    }
    return space;
}

std::optional<machine::PciSpace> readPciDump(const std::string& path, std::string& error) {
    std::string text;
    if (!formats::readLimitedFile(path, kMaxPciDumpSize, "a PCI dump", text, error))
        return std::nullopt;
    return parsePciDump(text, error);
}

std::optional<std::vector<PciDumpFunction>> readPciDumpDomains(const std::string& path,
                                                               std::string& error) {
    std::string text;
    if (!formats::readLimitedFile(path, kMaxPciDumpSize, "a PCI dump", text, error))
        return std::nullopt;
    return parsePciDumpDomains(text, error);
}

std::optional<machine::PciSpace> loadPciDump(const std::string& path, const char* provider) {
    std::string error;
    std::optional<machine::PciSpace> space = readPciDump(path, error);
    if (!space && provider) {
        std::fprintf(stderr, "%s: PCI dump %s: %s\n", provider, path.c_str(), error.c_str());
        std::fflush(stderr);
    }
    return space;
}
