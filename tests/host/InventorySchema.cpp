/*
 * Writes the JSON to a scratch file, runs an embedded Python script on it and the source tree's
 * schema, and turns the exit code and output into a verdict. Without the interpreter or its
 * jsonschema module the verdict keeps its defaults, so callers must look at validatorFound before
 * valid.
 */
#include "tests/host/InventorySchema.h"

#include "tests/host/HostProcess.h"
#include "tests/support/TestEnvironment.h"

namespace hosttest {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
// Must stay equal to the script's sys.exit(3), and differ from 1, which Python itself gives for an
// uncaught exception.
constexpr int kNoValidator = 3;

// Exits 0 when the document is valid, 1 with the violations, 3 without the validator.
constexpr const char* kScript = R"(
import json, sys
try:
    import jsonschema
except ImportError:
    sys.exit(3)
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
# A member that may also be null fails as a whole: its violations are those of the other
# alternative, found where they are.
def leaves(e):
    if not e.context:
        yield e
        return
    found = [leaf for sub in e.context
             if not (sub.validator == 'type' and sub.validator_value == 'null')
             for leaf in leaves(sub)]
    yield from (found or [e])
errors = sorted((leaf for e in validator.iter_errors(json.load(open(sys.argv[2]))) for leaf in leaves(e)),
                key=lambda e: list(map(str, e.absolute_path)))
for e in errors:
    print('/' + '/'.join(map(str, e.absolute_path)) + ': ' + e.message[:400])
sys.exit(1 if errors else 0)
)";

}  // namespace

SchemaVerdict checkInventorySchema(const std::string& json, const std::string& scratchDir) {
    SchemaVerdict v;
    if (!testsupport::fileExists(kPython)) return v;
    std::string doc = testsupport::joinPath(scratchDir, "inventory-check.json");
    testsupport::writeFile(doc, json);
    std::string schema = testsupport::joinPath(
        testsupport::joinPath(testsupport::sourceDir(), "host"), "inventory.schema.json");
    HostResult r = runProgram(kPython, {"-c", kScript, schema, doc}, scratchDir);
    // Removed before the exit code is looked at, so both returns below come after the clean-up.
    testsupport::removeFile(doc);
    if (r.exitCode == kNoValidator) return v;
    v.validatorFound = true;
    // A script that dies of an exception, say on a broken schema, also exits with 1 and counts as
    // invalid; its traceback reaches errors through r.err.
    v.valid = r.exitCode == 0;
    v.errors = r.out + r.err;
    return v;
}

}  // namespace hosttest
