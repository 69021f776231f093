/*
 * Turns each pair into a product entry, keeping the order, and has the tool's buildFile produce
 * the bytes.
 */
#include "tests/support/EisaConfigFile.h"

#include "tools/eisacfg/EisaCfgWriter.h"

namespace testsupport {

std::string eisaConfigFile(const std::vector<std::pair<std::string, std::string>>& records) {
    std::vector<eisacfgtool::ProductEntry> entries;
    for (const auto& [id, text] : records) entries.push_back({id, text});
    return eisacfgtool::buildFile(entries);
}

}  // namespace testsupport
