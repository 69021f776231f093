/*
 * Turns the text list into the bytes of the data file in two steps linked only by the vector of
 * entries. parseList checks and normalises line by line and stops at the first bad one; buildFile
 * lays out a signature block and then one record per entry, checking nothing again. Entries built
 * by other means must therefore already keep parseList's limits on identifier and description.
 */
#include "tools/eisacfg/EisaCfgWriter.h"

#include <cctype>
#include <cstring>
#include <map>

#include "base/ByteOrder.h"
#include "gatherers/eisa/EisaConfigFile.h"
#include "gatherers/eisa/EisaProductId.h"
#include "gatherers/eisa/EisaScramble.h"

namespace eisacfgtool {

namespace {

constexpr std::size_t kIdLength = kEisaIdStringSize - 1;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Three letters and four hexadecimal digits, in upper case; false when `token` is not that.
bool normaliseId(const std::string& token, std::string& id) {
    if (token.size() != kIdLength) return false;
    id.clear();
    for (std::size_t i = 0; i < kIdLength; ++i) {
        auto c = static_cast<unsigned char>(token[i]);
        bool ok = i < kEisaManufacturerCodeLength ? std::isalpha(c) != 0 : std::isxdigit(c) != 0;
        // The classification functions depend on the locale, so bytes from 0x80 up are refused
        // whatever it says of them.
        if (!ok || c >= 0x80) return false;
        id += static_cast<char>(std::toupper(c));
    }
    return true;
}

}  // namespace

// Entries are appended as their lines pass, so after a failure the vector still holds those before
// the bad line.
bool parseList(const std::string& text, const std::string& fileName,
               std::vector<ProductEntry>& entries, std::string& error) {
    // Keyed by the normalised identifier, so abc1234 after ABC1234 counts as a repeat; the value
    // is the line to name in the error.
    std::map<std::string, std::size_t> seen;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // A last line without a line break has end at text.size(), so start passes the end and the
        // loop stops.
        start = end + 1;
        ++lineNumber;
        auto fail = [&](const std::string& what) {
            error = fileName + ":" + std::to_string(lineNumber) + ": " + what;
            return false;
        };

        while (!line.empty() && (isBlank(line.back()) || line.back() == '\r')) line.pop_back();
        std::size_t i = 0;
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i == line.size() || line[i] == '#') continue;
        // Checked after the skip above, so a zero byte inside a comment line is accepted.
        if (line.find('\0') != std::string::npos) return fail("the line holds a zero byte");

        std::size_t idEnd = i;
        while (idEnd < line.size() && !isBlank(line[idEnd])) ++idEnd;
        std::string token = line.substr(i, idEnd - i);
        ProductEntry entry;
        if (!normaliseId(token, entry.id))
            return fail("\"" + token +
                        "\" is not a product identifier (three letters and four hexadecimal "
                        "digits, such as ABC1234)");
        std::size_t d = idEnd;
        while (d < line.size() && isBlank(line[d])) ++d;
        entry.description = line.substr(d);
        if (entry.description.empty()) return fail("no description for " + entry.id);
        if (entry.description.size() > eisacfg::kMaxDescriptionLength)
            return fail("the description of " + entry.id + " has " +
                        std::to_string(entry.description.size()) + " bytes, at most " +
                        std::to_string(eisacfg::kMaxDescriptionLength) + " fit");
        auto earlier = seen.find(entry.id);
        if (earlier != seen.end())
            return fail(entry.id + " is already described on line " +
                        std::to_string(earlier->second));
        seen.emplace(entry.id, lineNumber);
        entry.line = lineNumber;
        entries.push_back(std::move(entry));
    }
    return true;
}

std::string buildFile(const std::vector<ProductEntry>& entries) {
    // The zero fill pads the signature to its full block; its text must not be longer than
    // kSignatureSize.
    std::string file(eisacfg::kSignatureSize, '\0');
    std::memcpy(file.data(), eisacfg::kSignature, std::strlen(eisacfg::kSignature));
    for (const ProductEntry& entry : entries) {
        // parseList keeps descriptions within the field, so the lengths fit in 16 bits.
        const std::size_t textLength = entry.description.size();
        // Records follow each other without padding: a 10-byte description makes a record of
        // kRecordHeaderSize + 10 bytes, with 10 as its text length and no terminator.
        std::string record(eisacfg::kRecordHeaderSize + textLength, '\0');
        le::put16(record.data(), eisacfg::kRecordLength, static_cast<std::uint16_t>(record.size()));
        le::put16(record.data(), eisacfg::kTextLength, static_cast<std::uint16_t>(textLength));
        le::put16(record.data(), eisacfg::kTextOffset,
                  static_cast<std::uint16_t>(eisacfg::kRecordHeaderSize));
        std::memcpy(record.data() + eisacfg::kProductId, entry.id.data(), kIdLength);
        auto* text = reinterpret_cast<unsigned char*>(record.data() + eisacfg::kRecordHeaderSize);
        std::memcpy(text, entry.description.data(), textLength);
        // Only the text is scrambled, in place and after the copy; the header before it stays
        // plain.
        eisacfg::scramble(text, textLength);
        file += record;
    }
    return file;
}

}  // namespace eisacfgtool
