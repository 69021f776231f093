/*
 * Runs a metrics file through a Python parser and checks the resulting JSON, first for the rules
 * every run must meet and then against the host's own JSON document. parseFile produces the parsed
 * form, samples and hasFamily read it, and the two expect functions assert on it. The detailed
 * check mostly builds two collections, one from the document and one from the samples, and
 * compares them whole, so a missing sample fails as surely as an extra one. The small helpers turn
 * absent or null JSON into empty values, so a run without some section simply expects no samples
 * for it.
 */
#include "tests/prometheus/PrometheusCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "tests/host/HostProcess.h"
#include "tests/support/TestEnvironment.h"

using nlohmann::json;

namespace promtest {

namespace {

// Gives lower-case digits padded with zeros, so hex(12, 2) is "0c". The width is a minimum, not a
// limit: a larger value comes out longer, and even eight digits fit the buffer.
std::string hex(std::uint32_t v, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*x", digits, static_cast<unsigned>(v));
    return buffer;
}

// Strips spaces and tabs only; other white space stays. A text of nothing but blanks has no first
// character to keep and gives an empty string.
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Returns a reference into j, or to one static empty array when j is no object or the key holds no
// array, so callers can loop without checking. The result is valid only as long as j is.
const json& array(const json& j, const char* key) {
    static const json kEmpty = json::array();
    if (!j.is_object() || !j.contains(key) || !j[key].is_array()) return kEmpty;
    return j[key];
}

// Takes the first packet of this kind whose "decoded" is an object. Otherwise it returns a static
// null, which array() in turn reads as an empty list, so the calls can be nested.
const json& decodedPacket(const json& run, const char* kind) {
    static const json kNull;
    for (const auto& p : array(run, "packets"))
        if (p["kind"] == kind && p["decoded"].is_object()) return p["decoded"];
    return kNull;
}

// Changes ASCII letters only, whatever the locale; s is a copy, so the caller's text stays as it
// was.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// "01:00 102B:0525" -> the labels bus, device, vendor_id, device_id of that function.
// "bb:dd.f vvvv:dddd", as the overview names a PCI function.
LabelMap pciContentKey(const std::string& id) {
    // The overview may write IDs in upper case, while the expected labels come from hex() in lower
    // case.
    std::string s = lower(id);
    // Finding the space lets both address forms work. In "01:00 102b:0525" the space is at 5, so
    // the vendor ID starts at 6 and the device ID at 11; with ".0" after the device both move two
    // places on. The function number, if there is one, is left out of the key.
    const std::size_t ids = s.find(' ') + 1;
    return {{"bus", s.substr(0, 2)},
            {"device", s.substr(3, 2)},
            {"vendor_id", s.substr(ids, 4)},
            {"device_id", s.substr(ids + 5, 4)}};
}

// A subset test: labels may hold more than the key asks for, and an empty key matches everything.
bool matches(const LabelMap& labels, const LabelMap& key) {
    for (const auto& [k, v] : key) {
        auto it = labels.find(k);
        if (it == labels.end() || it->second != v) return false;
    }
    return true;
}

// A text of the JSON, or "" where it is absent or null.
std::string textOf(const json& j, const char* key) {
    // Checking for an object first allows a null j, which callers pass when a function has no
    // "names".
    if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return {};
    return j[key].get<std::string>();
}

// A four-digit hexadecimal ID of the JSON, or "" where it is absent or null.
std::string idOf(const json& j, const char* key) {
    // An ID of zero is still a number and gives "0000", which stays distinct from the empty text
    // of an absent one.
    if (!j.is_object() || !j.contains(key) || !j[key].is_number_integer()) return {};
    return hex(j[key].get<std::uint32_t>(), 4);
}

// Flattens a label set to one text, such as {bus="00" device="0c" }, which can be kept in a
// multiset, compared whole and read in a failure message.
std::string show(const LabelMap& labels) {
    std::string s = "{";
    for (const auto& [k, v] : labels) s += k + "=\"" + v + "\" ";
    return s + "}";
}

}  // namespace

std::string parserScript() {
    return testsupport::joinPath(
        testsupport::joinPath(testsupport::joinPath(testsupport::sourceDir(), "tests"),
                              "prometheus"),
        "parse_prometheus.py");
}

std::string python() {
    // The system's interpreter, which has Debian's python3-prometheus-client.
    return "/usr/bin/python3";
}

// Failures are recorded with ADD_FAILURE because the fatal ASSERT macros need a function returning
// void. The caller gets null and goes on: samples() then finds nothing, and both expect functions
// stop at their first assertion.
json parseFile(const std::string& file, const std::string& scratchDir) {
    auto r = hosttest::runProgram(python(), {parserScript(), file}, scratchDir);
    if (r.exitCode != 0) {
        ADD_FAILURE() << "the Prometheus parser refuses " << file << ": " << r.err << "\n"
                      << testsupport::readFile(file);
        return nullptr;
    }
    // With exceptions turned off, bad output comes back as a discarded value and becomes a test
    // failure instead of a throw.
    json doc = json::parse(r.out, nullptr, false);
    if (doc.is_discarded()) {
        ADD_FAILURE() << "the parser's output is not JSON: " << r.out.substr(0, 200);
        return nullptr;
    }
    return doc;
}

// Tells a family that is declared but has no samples from one that is absent; samples() returns an
// empty list for both.
bool hasFamily(const json& parsed, const std::string& family) {
    for (const auto& f : array(parsed, "families"))
        if (f["name"] == family) return true;
    return false;
}

// Keeps the parser's order, on which the slot and adapter checks rely when they pair samples with
// the document by index. An absent family gives an empty list.
std::vector<Sample> samples(const json& parsed, const std::string& family) {
    std::vector<Sample> out;
    for (const auto& f : array(parsed, "families")) {
        if (f["name"] != family) continue;
        for (const auto& s : f["samples"]) {
            Sample sample;
            for (const auto& [k, v] : s["labels"].items()) sample.labels[k] = v.get<std::string>();
            sample.value = s["value"].get<double>();
            out.push_back(sample);
        }
    }
    return out;
}

// Holds for failed runs too, since it needs only the exit status and not the document. A failed
// ASSERT leaves this function but not the test that called it.
void expectRunMetrics(const json& parsed, int exitCode) {
    ASSERT_TRUE(parsed.is_object());
    for (const auto& f : array(parsed, "families")) {
        std::string name = f["name"];
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(name.rfind("dovozir_", 0), 0u) << name;
        EXPECT_EQ(f["type"], "gauge") << name;
        EXPECT_FALSE(f["help"].get<std::string>().empty()) << name;
    }
    auto success = samples(parsed, "dovozir_inventory_success");
    // Fatal, because the next line indexes the first sample; the same holds for the duration and
    // the time stamp below.
    ASSERT_EQ(success.size(), 1u);
    EXPECT_EQ(success[0].value, exitCode == 0 ? 1.0 : 0.0) << "exit status " << exitCode;
    auto duration = samples(parsed, "dovozir_inventory_duration_seconds");
    ASSERT_EQ(duration.size(), 1u);
    EXPECT_GT(duration[0].value, 0.0);
    EXPECT_LT(duration[0].value, 600.0);
    auto stamp = samples(parsed, "dovozir_inventory_last_run_timestamp_seconds");
    ASSERT_EQ(stamp.size(), 1u);
    EXPECT_GT(stamp[0].value, 1.7e9);  // a time of this century, in seconds, not ms
    EXPECT_LT(stamp[0].value, 1e10);
}

// The link gauges say what the document's pciLinks says: one sample of each gauge for each
// value a function with a read capability has, in base units, and none for any other
// function; each joins to the function's dovozir_pci_function_info sample by domain, bus,
// device and function.
static void expectLinksMatchJson(const json& parsed, const json& run) {
    // The conditional yields a copy, whose life the const reference extends to the end of the
    // function, so references that array() returns into it stay valid. A document without the key
    // gives null and so no expected samples.
    const json& links = run.contains("pciLinks") ? run["pciLinks"] : json();
    auto key = [](const std::string& bus, const std::string& device, const std::string& function) {
        return bus + ":" + device + "." + function;
    };
    // Both maps are keyed by gauge and address, for example "current_width 01:00.0", so one
    // comparison at the end covers all five families.
    std::map<std::string, double> expected, got;
    for (const auto& f : array(links, "functions")) {
        const std::string at =
            key(hex(f["bus"], 2), hex(f["device"], 2), std::to_string(f["function"].get<int>()));
        if (f["capability"] != "read") continue;
        // The document holds the speed as text in GT/s and the gauge is in transfers per second:
        // "2.5" becomes 2500000000. The comparison at the end is exact, with no tolerance.
        auto gts = [](const json& v) { return std::stod(v.get<std::string>()) * 1e9; };
        // A null field means that no sample is expected, which is not the same as a sample of 0.
        // The keys themselves must be present, as operator[] on const JSON does not handle a
        // missing one.
        if (!f["currentSpeedGTs"].is_null())
            expected["current_speed " + at] = gts(f["currentSpeedGTs"]);
        if (!f["maxSpeedGTs"].is_null()) expected["max_speed " + at] = gts(f["maxSpeedGTs"]);
        if (!f["currentWidth"].is_null()) expected["current_width " + at] = f["currentWidth"];
        if (!f["maxWidth"].is_null()) expected["max_width " + at] = f["maxWidth"];
        // Three states: null expects no sample, false expects 0 and true expects 1.
        if (!f["widthBelowBothEnds"].is_null())
            expected["downgraded width " + at] = f["widthBelowBothEnds"].get<bool>() ? 1 : 0;
        if (!f["speedBelowBothEnds"].is_null())
            expected["downgraded speed " + at] = f["speedBelowBothEnds"].get<bool>() ? 1 : 0;
    }
    // Gathered from the info samples before they are split by in_library_data, so a link of a
    // function beyond the format can join as well.
    std::set<std::string> info;
    for (const auto& s : samples(parsed, "dovozir_pci_function_info"))
        info.insert(s.labels.at("domain") + ":" +
                    key(s.labels.at("bus"), s.labels.at("device"), s.labels.at("function")));
    const std::pair<const char*, const char*> families[] = {
        {"dovozir_pci_current_link_transfers_per_second", "current_speed"},
        {"dovozir_pci_max_link_transfers_per_second", "max_speed"},
        {"dovozir_pci_current_link_width", "current_width"},
        {"dovozir_pci_max_link_width", "max_width"},
        {"dovozir_pci_link_downgraded", "downgraded"},
    };
    for (const auto& [family, name] : families) {
        // A good run must declare the family even when no function has a link value; a failed run
        // may leave it out.
        if (run.value("ok", false)) {
            EXPECT_TRUE(hasFamily(parsed, family)) << family;
        }
        for (const auto& s : samples(parsed, family)) {
            const std::string at =
                key(s.labels.at("bus"), s.labels.at("device"), s.labels.at("function"));
            std::string k = name;
            // The exact count catches a label added to a gauge by mistake, which reading labels by
            // name would miss. Only the downgraded family has a fifth label, its kind.
            std::size_t labels = 4;  // domain, bus, device, function
            if (std::string(name) == "downgraded") {
                // Gives "downgraded width" or "downgraded speed", the same prefixes as the
                // expected keys above.
                k += " " + s.labels.at("kind");
                ++labels;
            }
            EXPECT_EQ(s.labels.size(), labels) << family << " " << show(s.labels);
            // emplace keeps the first value when the key exists already, so without checking its
            // result a duplicate sample would vanish from the final comparison.
            EXPECT_TRUE(got.emplace(k + " " + at, s.value).second) << "two samples: " << k << at;
            // A DMI-driven request for another group collects no PCI packet to join to.
            if (!decodedPacket(run, "PCIInfo").is_null()) {
                EXPECT_EQ(s.labels.at("domain"), "0000") << "the links are read in domain 0";
                EXPECT_TRUE(info.count(s.labels.at("domain") + ":" + at))
                    << family << " at " << at << " joins no dovozir_pci_function_info sample";
            }
        }
    }
    EXPECT_EQ(got, expected);
}

// Expects the metrics and the document to come from the same run. The success gauge must be there,
// since at(0) throws on an empty list. Most checks are non-fatal and let the later ones run, but a
// count that fails its ASSERT ends the function, because the loop after it pairs entries by index.
void expectMatchesJson(const json& parsed, const json& run) {
    ASSERT_TRUE(parsed.is_object());
    expectLinksMatchJson(parsed, run);
    EXPECT_EQ(samples(parsed, "dovozir_inventory_success").at(0).value,
              run.value("ok", false) ? 1.0 : 0.0);

    // Where the PCI data came from, as the document's pciSource says.
    auto source = samples(parsed, "dovozir_pci_source_info");
    if (run.value("ok", false)) {
        EXPECT_EQ(source.size(), 1u);
    }
    // The count check above does not stop the function, so the size is tested again before
    // indexing. This also allows a failed run without the sample.
    if (source.size() == 1 && run.contains("pciSource")) {
        EXPECT_EQ(source[0].labels.at("kind"), run["pciSource"]["kind"].get<std::string>());
        EXPECT_EQ(source[0].labels.at("emulated"),
                  run["pciSource"]["emulated"].get<bool>() ? "true" : "false");
    }

    // PCI functions: one sample each, those of the packet with its identifiers, those the
    // host found beyond the format as the document's pciFunctions lists them.
    std::vector<Sample> functions, beyond;
    for (const auto& s : samples(parsed, "dovozir_pci_function_info")) {
        // These labels have to exist even when their value is empty, because code further down
        // reads them with at(), which throws on a missing label. A sample lacking in_library_data
        // is sorted with the packet's functions.
        EXPECT_TRUE(s.labels.count("in_library_data") && s.labels.count("domain") &&
                    s.labels.count("beyond_format_reason"))
            << show(s.labels);
        (s.labels.count("in_library_data") && s.labels.at("in_library_data") == "false" ? beyond
                                                                                        : functions)
            .push_back(s);
    }
    // A multiset, because the compared labels leave out the function number: two functions of one
    // device with the same IDs and texts give the same string twice, and both must be matched.
    std::multiset<std::string> expected, got;
    for (const auto& block : array(decodedPacket(run, "PCIInfo"), "buses"))
        for (const auto& f : array(block, "functions"))
            expected.insert(show(
                {{"bus", hex(block["busNumber"], 2)},
                 {"device", hex(f["deviceNumber"], 2)},
                 {"vendor_id", hex(f["vendorId"], 4)},
                 {"device_id", hex(f["deviceId"], 4)},
                 {"class", hex(f["baseClass"], 2) + hex(f["subClass"], 2) + hex(f["progIf"], 2)},
                 {"revision", hex(f["revisionId"], 2)},
                 {"description", trim(f.value("description", ""))},
                 // The naming database's names beside the library's text; the device's name
                 // is the database's only, empty where it has none.
                 {"vendor_name", trim(textOf(f.value("names", json()), "vendor"))},
                 {"device_name", trim(textOf(f.value("names", json()), "device"))},
                 {"subsystem_vendor_id", idOf(f, "subsystemVendorId")},
                 {"subsystem_device_id", idOf(f, "subsystemId")}}));
    // Shared with the beyond-format samples below, so that an address can appear only once across
    // both groups.
    std::set<std::string> addresses;
    for (const auto& s : functions) {
        EXPECT_EQ(s.value, 1.0);
        EXPECT_EQ(s.labels.at("in_library_data"), "true") << show(s.labels);
        EXPECT_EQ(s.labels.at("domain"), "0000") << show(s.labels);
        EXPECT_EQ(s.labels.at("beyond_format_reason"), "") << show(s.labels);
        LabelMap key;
        // A missing label is written as "<absent>", so it differs from an empty one and shows up
        // in the multiset comparison instead of throwing.
        for (const char* k :
             {"bus", "device", "vendor_id", "device_id", "class", "revision", "description",
              "vendor_name", "device_name", "subsystem_vendor_id", "subsystem_device_id"})
            key[k] = s.labels.count(k) ? s.labels.at(k) : "<absent>";
        got.insert(show(key));
        std::string address = "0000:" + s.labels.at("bus") + ":" + s.labels.at("device") + "." +
                              s.labels.at("function");
        EXPECT_TRUE(addresses.insert(address).second) << "two functions at " << address;
    }
    EXPECT_EQ(got, expected);

    // Beyond the format: each function the document marks so, with its address, identifiers
    // and reason, at an address no function of the packet has; the count says how many.
    std::multiset<std::string> expectedBeyond, gotBeyond;
    // A copy or a null, kept alive by the reference as with the links above; it is used again for
    // the count.
    const json& found = run.contains("pciFunctions") ? run["pciFunctions"] : json();
    // Here the full address is part of the key, unlike for the packet's functions, so the function
    // number is compared too.
    for (const auto& f : array(found, "functions"))
        if (!f["inLibraryData"].get<bool>())
            expectedBeyond.insert(show(
                {{"address", f["address"]},
                 {"vendor_id", hex(f["vendorId"], 4)},
                 {"device_id", hex(f["deviceId"], 4)},
                 {"class", hex(f["baseClass"], 2) + hex(f["subClass"], 2) + hex(f["progIf"], 2)},
                 {"revision", hex(f["revisionId"], 2)},
                 {"subsystem_vendor_id", idOf(f, "subsystemVendorId")},
                 {"subsystem_device_id", idOf(f, "subsystemId")},
                 {"beyond_format_reason", f["reason"]}}));
    // The document's address is one text while the sample has four labels, so they are joined as
    // domain:bus:device.function, for example "0000:03:00.0", before comparing.
    for (const auto& s : beyond) {
        EXPECT_EQ(s.value, 1.0);
        std::string address = s.labels.at("domain") + ":" + s.labels.at("bus") + ":" +
                              s.labels.at("device") + "." + s.labels.at("function");
        EXPECT_TRUE(addresses.insert(address).second) << "two functions at " << address;
        EXPECT_NE(s.labels.at("beyond_format_reason"), "") << show(s.labels);
        LabelMap key = {{"address", address}};
        for (const char* k : {"vendor_id", "device_id", "class", "revision", "subsystem_vendor_id",
                              "subsystem_device_id", "beyond_format_reason"})
            key[k] = s.labels.count(k) ? s.labels.at(k) : "<absent>";
        gotBeyond.insert(show(key));
    }
    EXPECT_EQ(gotBeyond, expectedBeyond);
    auto beyondCount = samples(parsed, "dovozir_pci_functions_beyond_format");
    // Having looked and found nothing must give a sample of 0, while not having looked must give
    // no sample at all. The value is checked against the document's count and against the samples
    // actually seen.
    if (found.is_object() && found["looked"].get<bool>()) {
        ASSERT_EQ(beyondCount.size(), 1u);
        EXPECT_EQ(beyondCount[0].value, found["beyondFormat"].get<double>());
        EXPECT_EQ(beyondCount[0].value, static_cast<double>(beyond.size()));
    } else {
        EXPECT_TRUE(beyondCount.empty());
    }

    // Where the report knows a function's number, the metric carries it.
    for (const auto& block : array(decodedPacket(run, "PCIInfo"), "buses"))
        for (const auto& f : array(block, "functions")) {
            // The function number is optional in the packet's data. This fills the gap left by the
            // multiset comparison above, which does not include that number.
            if (!f.contains("function") || !f["function"].is_number_integer()) continue;
            LabelMap key = {{"bus", hex(block["busNumber"], 2)},
                            {"device", hex(f["deviceNumber"], 2)},
                            {"function", std::to_string(f["function"].get<int>())},
                            {"vendor_id", hex(f["vendorId"], 4)},
                            {"device_id", hex(f["deviceId"], 4)}};
            bool found = false;
            for (const auto& s : functions) found = found || matches(s.labels, key);
            EXPECT_TRUE(found) << "no metric for " << show(key);
        }

    // The slot of each function is the slot whose contents the overview lists it in.
    const json& overview = run["overview"];
    std::set<std::string> placed;
    for (const auto& slot : array(overview, "slots"))
        for (const auto& c : array(slot, "contents")) {
            // Only PCI entries have an ID in the form pciContentKey can take apart, so other buses
            // are skipped before it is called.
            if (c["bus"] != "PCI") continue;
            LabelMap key = pciContentKey(c["id"]);
            bool found = false;
            // No break on a match: the key has no function number, so several functions of one
            // card can match, and each must name this slot.
            for (const auto& s : functions)
                if (matches(s.labels, key)) {
                    found = true;
                    EXPECT_EQ(s.labels.at("slot"), std::to_string(slot["slot"].get<int>()))
                        << show(s.labels);
                }
            EXPECT_TRUE(found) << c.dump();
        }
    for (const auto& c : array(overview, "elsewhere")) {
        if (c["bus"] != "PCI") continue;
        for (const auto& s : functions) {
            // The slot label must be present but empty for a function outside the slots. Unlike
            // the loop above, an entry with no matching sample is not a failure here.
            if (matches(s.labels, pciContentKey(c["id"]))) {
                EXPECT_EQ(s.labels.at("slot"), "") << show(s.labels);
            }
        }
    }

    // Physical slots, as the overview shows them.
    auto slots = samples(parsed, "dovozir_physical_slot_info");
    // Fatal, as the loop pairs samples and overview slots by index; the samples must therefore
    // come in the overview's order, not just be equal in number.
    ASSERT_EQ(slots.size(), array(overview, "slots").size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const json& v = overview["slots"][i];
        const LabelMap& l = slots[i].labels;
        EXPECT_EQ(l.at("slot"), std::to_string(v["slot"].get<int>()));
        std::string types;
        // Several types are joined with a slash in the document's order, so A and B give "A/B",
        // and none gives an empty label.
        for (const auto& t : v["types"]) types += (types.empty() ? "" : "/") + t.get<std::string>();
        EXPECT_EQ(l.at("type"), types);
        EXPECT_EQ(l.at("width_code"),
                  v["widthCode"].is_null() ? "" : std::to_string(v["widthCode"].get<int>()));
        // The view's verdict, with the library's own reading beside it.
        EXPECT_EQ(l.at("usage"),
                  v["verdictName"].is_null() ? "" : v["verdictName"].get<std::string>());
        EXPECT_EQ(l.at("library_usage"),
                  v["usageName"].is_null() ? "" : v["usageName"].get<std::string>());
        EXPECT_EQ(l.at("description"), trim(v["description"]));
        // The ID is searched for exactly as the overview writes it, without changing its case. The
        // check after the loop covers what this one cannot: a text for a slot with no contents.
        for (const auto& c : v["contents"])
            EXPECT_NE(l.at("holds").find(c["id"].get<std::string>()), std::string::npos)
                << l.at("holds");
        EXPECT_EQ(l.at("holds").empty(), v["contents"].empty()) << l.at("holds");

        // The firmware's view of the same slot, when there is one.
        LabelMap firmware = {{"designation", ""},
                             {"firmware_type", ""},
                             {"firmware_usage", ""},
                             {"firmware_address", ""},
                             {"firmware_width", ""},
                             {"views_agree", ""},
                             {"note", ""}};
        // Replaces the empty defaults when a firmware slot has the same number; without one, the
        // labels must still exist and be empty. Should two share a number, the last one counts.
        // views_agree is empty where the document has no verdict, which keeps that apart from
        // "false".
        for (const auto& f : array(run["firmwareSlots"], "slots"))
            if (f["slot"] == v["slot"])
                firmware = {
                    {"designation", f["designation"]},
                    {"firmware_type", f["typeName"]},
                    {"firmware_usage", f["currentUsageName"]},
                    {"firmware_address",
                     f["address"].is_object() ? f["address"]["text"] : json("")},
                    {"firmware_width", f["widthName"]},
                    {"views_agree",
                     f["agree"].is_boolean() ? (f["agree"].get<bool>() ? "true" : "false") : ""},
                    {"note", f["note"].is_string() ? f["note"] : json("")}};
        for (const auto& [k, value] : firmware)
            EXPECT_EQ(l.at(k), trim(value)) << "slot " << l.at("slot") << " " << k;
    }

    // EISA slots.
    auto eisa = samples(parsed, "dovozir_eisa_slot_info");
    const json& eisaSlots = array(decodedPacket(run, "EISAInfo"), "slots");
    // Checked before the loop, which indexes both lists together and so relies on equal order too.
    ASSERT_EQ(eisa.size(), eisaSlots.size());
    for (std::size_t i = 0; i < eisa.size(); ++i) {
        EXPECT_EQ(eisa[i].labels.at("slot"), std::to_string(eisaSlots[i]["slot"].get<int>()));
        EXPECT_EQ(eisa[i].labels.at("id"), eisaSlots[i]["productId"]);
        // value() supplies an empty text when the description is missing, so the label is then
        // expected to be empty.
        EXPECT_EQ(eisa[i].labels.at("name"), trim(eisaSlots[i].value("description", "")));
        // The naming database's name where the host found one, else the library's text.
        const json& named =
            eisaSlots[i].contains("manufacturerName") ? eisaSlots[i]["manufacturerName"] : json();
        EXPECT_EQ(eisa[i].labels.at("manufacturer"),
                  named.is_string() && !named.get<std::string>().empty()
                      ? trim(named.get<std::string>())
                      : trim(eisaSlots[i].value("manufacturer", "")));
    }

    // Option-select adapters: the slots that hold one, then the system board.
    std::vector<LabelMap> adapters;
    const json& adapter = decodedPacket(run, "AdapterData");
    // The document counts these slots from 0 and the label from 1, so slot 0 is expected as "1".
    // Empty slots are left out without renumbering the rest.
    for (const auto& s : array(adapter, "slots"))
        if (!s["empty"].get<bool>())
            adapters.push_back({{"slot", std::to_string(s["slot"].get<int>() + 1)},
                                {"id", s["adapterIdHex"]},
                                {"name", trim(s["name"])}});
    // Without an AdapterData packet the adapter is null, and the first test keeps the key from
    // being looked up in it.
    if (adapter.is_object() && adapter["systemBoard"].is_object())
        adapters.push_back({{"slot", "system board"},
                            {"id", adapter["systemBoard"]["adapterIdHex"]},
                            {"name", trim(adapter["systemBoard"]["name"])}});
    auto adapterSamples = samples(parsed, "dovozir_option_select_adapter_info");
    // The system board was appended last, so its sample must also follow those of the slots.
    ASSERT_EQ(adapterSamples.size(), adapters.size());
    for (std::size_t i = 0; i < adapters.size(); ++i)
        EXPECT_EQ(show(adapterSamples[i].labels), show(adapters[i]));

    // Rows per DMI group in the bag.
    std::map<std::string, double> rows;
    for (const auto& s : samples(parsed, "dovozir_dmi_group_rows"))
        rows[s.labels.at("group")] = s.value;
    std::map<std::string, double> bagRows;
    // Where the document has no bag object the map stays empty, and the comparison then requires
    // that there be no row samples either.
    if (run["bag"].is_object())
        for (const auto& [group, n] : run["bag"]["rowsPerGroup"].items())
            bagRows[group] = n.get<double>();
    EXPECT_EQ(rows, bagRows);
}

}  // namespace promtest
