// The tests' one reader of DMI rows in a bag file, by a route independent of the library: the
// store is walked from the file's bytes by the host's bag reader (host/bag), not by the
// library's own store code, and the rows are decoded here, so what the tests see is what
// another reader of the bag would see.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace bagrows {

struct Attribute {
    std::uint16_t type = 0;
    std::uint32_t integer = 0;  // types 1, 3, 5
    std::string text;           // types 7, 8
};

struct Row {
    std::uint32_t tag = 0;
    std::uint32_t expiry = 0;
    std::map<std::uint16_t, Attribute> attributes;
    bool has(std::uint16_t id) const { return attributes.count(id) != 0; }
    std::uint32_t integer(std::uint16_t id) const;  // 0xDEADBEEF when absent
    std::string text(std::uint16_t id) const;       // "<absent>" when absent
};

class Bag {
  public:
    // Reads the whole file; an unreadable or malformed file gives a bag without records.
    explicit Bag(const std::string& path);

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    bool hasKey(std::uint32_t key) const { return records_.count(key) != 0; }
    // The row record of `row` in `group`, decoded; none when it is absent.
    std::optional<Row> row(std::uint16_t group, std::uint16_t row) const;
    // The group's row index as tag -> row; none when the group has no index record.
    std::optional<std::map<std::uint16_t, std::uint16_t>> rowIndex(std::uint16_t group) const;
    // The row numbers of the group's stored row records (the index record not included).
    std::set<std::uint16_t> rowsOf(std::uint16_t group) const;
    // Every row record of the group that decodes, by row number; `problems` names the others.
    std::map<std::uint16_t, Row> rows(std::uint16_t group, std::string& problems) const;

  private:
    bool ok_ = false;
    std::string error_;
    std::map<std::uint32_t, std::string> records_;
};

}  // namespace bagrows
