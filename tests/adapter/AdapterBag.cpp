#include "tests/adapter/AdapterBag.h"

#include <gtest/gtest.h>

#include "host/bag/BagReader.h"
#include "tests/support/TestEnvironment.h"

namespace adaptertest {

BagGroupRows readGroup(const std::string& path, std::uint16_t group) {
    BagGroupRows rows;
    if (!testsupport::fileExists(path)) return rows;
    // The host's reader walks the store from the file's bytes, independent of the library.
    host::BagDocument document;
    std::string error;
    EXPECT_TRUE(host::readBag(path, document, error)) << error;
    for (const host::DmiGroup& g : document.groups) {
        if (g.id != group) continue;
        for (const host::DmiRow& r : g.rows) {
            EXPECT_TRUE(r.usedByLibrary) << path << ": " << r.problem;
            BagRow& row = rows[r.row];
            for (const host::DmiAttribute& a : r.attributes) {
                EXPECT_TRUE(a.wellFormed) << path << ": row " << r.row << " attribute " << a.id;
                BagAttribute& out = row[a.id];
                out.type = a.type;
                if (a.isNumber) out.integer = static_cast<std::uint32_t>(a.number);
                out.text = a.type == 7 ? std::string(a.bytes.begin(), a.bytes.end()) : a.text;
            }
        }
    }
    return rows;
}

}  // namespace adaptertest
