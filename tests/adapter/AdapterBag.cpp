/*
 * Copies one group's rows from a bag file into plain maps keyed by row number and attribute id;
 * damage is reported by non-fatal expectations, so the rows that could be read are still returned.
 */
#include "tests/adapter/AdapterBag.h"

#include <gtest/gtest.h>

#include "tests/support/BagRows.h"
#include "tests/support/TestEnvironment.h"

namespace adaptertest {

BagGroupRows readGroup(const std::string& path, std::uint16_t group) {
    BagGroupRows rows;
    if (!testsupport::fileExists(path)) return rows;
    const bagrows::Bag bag(path);
    EXPECT_TRUE(bag.ok()) << bag.error();
    std::string problems;
    for (const auto& [number, row] : bag.rows(group, problems)) {
        // Group 35, row 1 has tag 0x00230001.
        EXPECT_EQ(row.tag, (std::uint32_t{group} << 16) | number) << path << ": row " << number;
        for (const auto& [id, a] : row.attributes) rows[number][id] = {a.type, a.integer, a.text};
    }
    EXPECT_EQ(problems, "") << path;
    return rows;
}

}  // namespace adaptertest
