// The host's --json documents checked against host/inventory.schema.json by a real JSON
// Schema validator: Debian's python3-jsonschema, run by the system's own Python.
#pragma once

#include <string>

namespace hosttest {

struct SchemaVerdict {
    bool validatorFound = false;  // false: no /usr/bin/python3 with jsonschema here
    bool valid = false;
    std::string errors;  // one line per violation, with its place in the document
};

SchemaVerdict checkInventorySchema(const std::string& json, const std::string& scratchDir);

}  // namespace hosttest

// For a test: fails with the violations, or skips (saying why) when there is no validator.
#define EXPECT_INVENTORY_SCHEMA(json, scratchDir)                                                \
    do {                                                                                         \
        hosttest::SchemaVerdict verdict_ = hosttest::checkInventorySchema((json), (scratchDir)); \
        if (!verdict_.validatorFound)                                                            \
            GTEST_SKIP() << "python3-jsonschema is not installed for /usr/bin/python3";          \
        EXPECT_TRUE(verdict_.valid) << verdict_.errors;                                          \
    } while (0)
