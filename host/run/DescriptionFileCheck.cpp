/*
 * Checks two files the gatherers read, the adapter descriptions and the EISA configuration, and
 * words the outcome for the report. Both checks go through existence, kind of file, size, reading
 * and contents in that order, and the first step that fails sets the state and returns. The
 * adapter file is judged by its first record, the EISA file by walking its records until one is
 * wrong or the file ends. A problem is phrased to follow the file's path, which is how the
 * describe functions join the two.
 */
#include "host/run/DescriptionFileCheck.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/ByteOrder.h"
#include "framework/DataFile.h"
#include "gatherers/eisa/EisaConfigFile.h"
#include "host/text/ReportText.h"

namespace fs = std::filesystem;

namespace host {

namespace {

// How much of the adapter file is read to judge its first record.
constexpr std::size_t kFirstRecordBytes = 4096;

// One to four digits, so the value fits 16 bits. A "0x" prefix is refused, since x is not a
// hexadecimal digit.
bool isHex(const std::string& t) {
    if (t.empty() || t.size() > 4) return false;
    for (char c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The digit and length tests come first so that stoul always has a number it can hold. 65535
// passes and 65536 does not.
bool isDecimal(const std::string& t) {
    if (t.empty() || t.size() > 5) return false;
    for (char c : t)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return std::stoul(t) <= 0xFFFF;
}

// The next blank-separated token from `at`, skipping blanks and line ends.
std::string token(const std::string& text, std::size_t& at) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    // At the end of the text nothing is left to take and the token is empty, which isHex and
    // isDecimal both refuse.
    const std::size_t start = at;
    while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    return text.substr(start, at - start);
}

// Expects an ID, an option count and a name on one line, then the address type: in "1234 2 Some
// name" followed by a line starting with "1", the tokens tested are 1234, 2 and 1. The name may
// hold blanks, so it is skipped up to the line end and not token by token.
std::string firstRecordProblem(const std::string& text) {
    std::size_t at = 0;
    const std::string id = token(text, at);
    if (id.empty()) return "is empty";
    if (!isHex(id))
        return "cannot be parsed: its first record does not begin with an adapter ID in "
               "hexadecimal (it begins \"" +
               readableText(id.substr(0, 16)) + "\")";
    const std::string count = token(text, at);
    if (!isDecimal(count))
        return "cannot be parsed: the first record's option count is not a decimal number";
    // The name runs to the end of the line.
    while (at < text.size() && text[at] != '\n') ++at;
    const std::string type = token(text, at);
    if (!isHex(type))
        return "cannot be parsed: the first record's address type is not a hexadecimal "
               "number";
    return "";
}

}  // namespace

DescriptionFile checkDescriptionFile(const std::string& folder) {
    DescriptionFile f;
    f.path = (fs::path(folder) / kDescriptionFileName).string();
    std::error_code ec;
    // With the error code this does not throw, and a path that does not exist falls through to
    // "missing".
    const auto status = fs::status(f.path, ec);
    if (!fs::exists(status)) {
        f.state = "missing";
        return f;
    }
    if (!fs::is_regular_file(status)) {
        f.state = "unreadable";
        f.problem = "is not a regular file";
        return f;
    }
    // The library reads no description file over its limit: a file that large is named as
    // such, not judged by its first record.
    if (const auto size = fs::file_size(f.path, ec); !ec && size > datafile::kMaxAdapterFileSize) {
        f.state = "unreadable";
        f.problem = "is too large: " + std::to_string(size) +
                    " bytes, over the library's limit of " +
                    std::to_string(datafile::kMaxAdapterFileSize) + " bytes (1 MiB)";
        return f;
    }
    std::ifstream in(f.path, std::ios::binary);
    std::string text(kFirstRecordBytes, '\0');
    if (in) in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets both the fail and the end-of-file bits, so failure alone
    // does not mean an error. A file that could not be opened has no end-of-file bit and is
    // reported.
    if (!in && !in.eof()) {
        f.state = "unreadable";
        f.problem = "cannot be read";
        return f;
    }
    // Drops the zero bytes left over from the buffer when the file is shorter than it.
    text.resize(static_cast<std::size_t>(in.gcount()));
    f.problem = firstRecordProblem(text);
    f.state = f.problem.empty() ? "read" : "unparsable";
    return f;
}

namespace {

// The buffer holds the prefix, sixteen digits and the final zero of the largest 64-bit offset.
std::string hexOffset(std::uint64_t at) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(at));
    return text;
}

// Why the product records from offset 10 on are not what the gatherer can walk to the end,
// empty when they are; `records` counts the whole ones before the first problem.
std::string recordProblem(const std::string& bytes, std::size_t& records) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::uint64_t size = bytes.size();
    // Offsets are 64-bit, so adding a record's 16-bit lengths to them does not wrap.
    std::uint64_t at = eisacfg::kFirstRecordOffset;
    records = 0;
    // A file that ends where the first record would begin has no records and passes, with the
    // count at 0.
    while (at < size) {
        const std::string record =
            "record " + std::to_string(records + 1) + " (at offset " + hexOffset(at) + ")";
        const std::string after = "; the EISA gatherer reads no record from it on";
        // Must come before the fields are read, since they lie inside this header. The subtraction
        // cannot wrap, as the loop runs only while `at` is below the size.
        if (size - at < eisacfg::kRecordHeaderSize)
            return "cannot be parsed: " + record + " has " + std::to_string(size - at) +
                   " bytes, less than a record's 14-byte header (the file is not a whole "
                   "number of records)" +
                   after;
        const std::uint16_t recordLength = le::get16(data, at + eisacfg::kRecordLength);
        const std::uint16_t textLength = le::get16(data, at + eisacfg::kTextLength);
        const std::uint16_t textOffset = le::get16(data, at + eisacfg::kTextOffset);
        if (textLength > eisacfg::kDescriptionSize)
            return "cannot be parsed: " + record + " gives a text of " +
                   std::to_string(textLength) + " bytes, more than the 130 of a description" +
                   after;
        // The text's offset counts from the start of its record: a record at 10 with a text of 20
        // bytes at offset 14 needs a file of at least 44 bytes.
        if (at + textOffset + textLength > size)
            return "cannot be parsed: " + record + " has its text (" + std::to_string(textLength) +
                   " bytes at its offset " + std::to_string(textOffset) +
                   ") past the end of the file (" + std::to_string(size) + " bytes)" + after;
        // Also what makes the walk end: past this test each record moves `at` on by at least a
        // header, where a length of 0 would stay on the same record.
        if (recordLength < eisacfg::kRecordHeaderSize)
            return "cannot be parsed: " + record + " gives its length as " +
                   std::to_string(recordLength) +
                   ", less than its own 14-byte header, so the next record cannot be found" +
                   (recordLength == 0 ? after : "");
        if (at + recordLength > size)
            return "cannot be parsed: " + record + " gives its length as " +
                   std::to_string(recordLength) + ", past the end of the file (" +
                   std::to_string(size) + " bytes)";
        ++records;
        at += recordLength;
    }
    return "";
}

}  // namespace

DescriptionFile checkEisaConfigFile(const std::string& folder) {
    DescriptionFile f;
    f.path = (fs::path(folder) / eisacfg::kFileName).string();
    std::error_code ec;
    const auto status = fs::status(f.path, ec);
    if (!fs::exists(status)) {
        f.state = "missing";
        return f;
    }
    if (!fs::is_regular_file(status)) {
        f.state = "unreadable";
        f.problem = "is not a regular file: the EISA gatherer takes it as missing";
        return f;
    }
    const std::uintmax_t size = fs::file_size(f.path, ec);
    // On an error file_size returns the largest possible value, which would look too large without
    // the test of `ec`.
    if (!ec && size > datafile::kMaxEisaConfigSize) {
        f.state = "unreadable";
        f.problem =
            "is larger than 4 MiB, the most the EISA gatherer reads: it takes the file "
            "as missing";
        return f;
    }
    std::ifstream in(f.path, std::ios::binary);
    std::string bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        f.state = "unreadable";
        f.problem = "cannot be read";
        return f;
    }
    // Set ahead of the content checks, so each return below carries it; it becomes "read" only
    // when the walk finds no problem.
    f.state = "unparsable";
    if (bytes.empty()) {
        f.problem = "is empty: EISA slots get empty descriptions";
        return f;
    }
    // The extra byte takes in the terminating zero, which is part of the signature in the file.
    const std::string signature(eisacfg::kSignature, std::strlen(eisacfg::kSignature) + 1);
    if (bytes.size() < eisacfg::kSignatureSize ||
        bytes.compare(0, signature.size(), signature) != 0) {
        std::string begins;
        // hexOffset writes "0x53" and substr drops the prefix, leaving "53". The cast to unsigned
        // char keeps bytes above 0x7F at two digits.
        for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
            begins += (i ? " " : "") + hexOffset(static_cast<unsigned char>(bytes[i])).substr(2);
        f.problem =
            "does not begin with the signature \"SiEiSaCfG\" and a zero byte (it "
            "begins with the bytes " +
            begins + "): EISA slots get empty descriptions";
        return f;
    }
    f.problem = recordProblem(bytes, f.records);
    if (f.problem.empty()) f.state = "read";
    return f;
}

// The record count appears only for a file that was read to its end, with the plural also for 0.
std::string describeEisaConfigFile(const DescriptionFile& file) {
    if (file.state == "missing")
        return "none (" + file.path + " does not exist; EISA slots are \"Adapter not described\")";
    if (file.state == "read")
        return file.path + ", " + std::to_string(file.records) + " product record" +
               (file.records == 1 ? "" : "s");
    return file.path + " " + file.problem;
}

// Gives no record count, as checkDescriptionFile looks at the first record alone.
std::string describe(const DescriptionFile& file) {
    if (file.state == "missing")
        return "none (" + file.path + " does not exist; adapters are named by ID)";
    if (file.state == "read") return file.path;
    return file.path + " " + file.problem;
}

}  // namespace host
