// Writes the message table of the message-text library KOVMSG32 (providers/kovmsg32/
// messages.txt) from the naming databases, the library's own naming tables and our wording.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "gatherers/eisa/EisaVendorTable.h"
#include "gatherers/pci/PciClassTable.h"
#include "gatherers/pci/PciVendorTable.h"
#include "tools/msggen/MessageFile.h"
#include "tools/msggen/NameDatabase.h"
#include "tools/msggen/WordingFile.h"

namespace {

// Numbers the adapter and EISA gatherers use besides the tables: empty slot, empty slot
// not enabled, address option name, no matching setting, not described.
constexpr std::uint16_t kFixedMessages[] = {1016, 1018, 1037, 1140, 11009};
// Class and sub-class names, with the class headings between the numbers the class table
// uses, so that the whole range reads as one list.
constexpr std::uint16_t kFirstClassMessage = 1559;
constexpr std::uint16_t kLastClassMessage = 1590;
// Base classes from 7 up all map alike, so 0 to 7 reach every class message.
constexpr std::uint16_t kLastDistinctBaseClass = 7;

// Gathers the messages and remembers whether anything went wrong. A failure is printed and the
// work goes on, so one run shows many problems; main looks at ok before it writes.
struct Generator {
    std::map<std::uint16_t, std::string> messages;
    std::set<std::uint16_t> fixed;  // numbers whose text came from our fixed wording
    bool ok = true;

    void fail(const std::string& why) {
        std::cerr << "msggen: " << why << '\n';
        ok = false;
    }

    // A vendor or manufacturer name for `id`. Several rows may share a number; the first
    // row in table order gives the text.
    void addName(std::uint16_t id, const std::string& text, const std::string& what) {
        // Without this test the emplace below would silently keep the fixed text and the vendor's
        // name would be lost.
        if (fixed.count(id)) {
            fail("message " + std::to_string(id) + " of " + what + " is also a fixed message");
            return;
        }
        // Tested before the insertion, so a later row that shares a number is checked too,
        // although its text is not used.
        if (!msggen::isTableText(text)) {
            fail(what + ": the name \"" + text +
                 "\" is not printable ASCII; give it a wording entry");
            return;
        }
        messages.emplace(id, text);
    }

    // Meaningful only once every source of messages has been added.
    void require(std::uint16_t id, const std::string& what) {
        if (!messages.count(id))
            fail("no text for message " + std::to_string(id) + " (" + what + ")");
    }
};

// Fills the digits from the right: for 0x10DE it writes E, D, 0 and 1 at positions 3, 2, 1 and 0.
std::string hex4(std::uint16_t v) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s(4, '0');
    for (int i = 3; i >= 0; --i, v >>= 4) s[i] = kDigits[v & 0xF];
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    // The build must define MSGGEN_SOURCE_DIR as a string; the default wording and output paths
    // start from it, not from the current directory.
    std::string source = MSGGEN_SOURCE_DIR;
    std::string pciPath = "/usr/share/misc/pci.ids";
    std::string pnpPath = "/usr/share/hwdata/pnp.ids";
    std::string wordingPath = source + "/tools/msggen/wording.txt";
    std::string outputPath = source + "/providers/kovmsg32/messages.txt";

    CLI::App app{"Writes the message table of the message-text library KOVMSG32."};
    app.add_option("--pci-ids", pciPath, "pci.ids naming database")->capture_default_str();
    app.add_option("--pnp-ids", pnpPath, "pnp.ids naming database")->capture_default_str();
    app.add_option("--wording", wordingPath, "our own wording")->capture_default_str();
    app.add_option("-o,--output", outputPath, "message table to write")->capture_default_str();
    // The macro returns from main itself when the arguments ask for help or are wrong.
    CLI11_PARSE(app, argc, argv);

    std::map<std::uint16_t, std::string> pciNames;
    std::map<std::string, std::string> pnpNames;
    std::string pciVersion;
    msggen::Wording wording;
    std::string error;
    // An input that cannot be read ends the run at once, since every table row missing from it
    // would otherwise be reported as a failure of its own.
    if (!msggen::readPciIds(pciPath, pciNames, pciVersion)) {
        std::cerr << "msggen: " << pciPath << ": cannot be read (Debian package pci.ids)\n";
        return 1;
    }
    if (!msggen::readPnpIds(pnpPath, pnpNames)) {
        std::cerr << "msggen: " << pnpPath << ": cannot be read (Debian package hwdata)\n";
        return 1;
    }
    if (!msggen::readWording(wordingPath, wording, error)) {
        std::cerr << "msggen: " << error << '\n';
        return 1;
    }

    Generator gen;
    // The wording goes in first, so that addName can recognise a vendor row whose number is
    // already taken by a fixed message.
    for (const auto& [id, text] : wording.messages) {
        if (!msggen::isTableText(text))
            gen.fail("wording of message " + std::to_string(id) + " is not printable ASCII");
        // Stored even when the text was refused, so the checks further down do not report the same
        // message as missing too; ok is already false.
        gen.messages.emplace(id, text);
        gen.fixed.insert(id);
    }

    // Remembers which wording entries a table row took, for the notes on unused ones below.
    std::set<std::uint16_t> usedPciWording;
    for (std::size_t i = 0; i < kPciVendorRowCount; ++i) {
        const PciVendorRow& row = kPciVendorTable[i];
        std::string what = "PCI vendor " + hex4(row.vendorId);
        // Our wording is looked up before the database, which lets an entry replace a name that
        // the table cannot hold or that we word differently.
        if (auto w = wording.pciVendors.find(row.vendorId); w != wording.pciVendors.end()) {
            usedPciWording.insert(row.vendorId);
            gen.addName(row.messageId, w->second, what);
        } else if (auto d = pciNames.find(row.vendorId); d != pciNames.end()) {
            gen.addName(row.messageId, d->second, what);
        } else {
            gen.fail(what + " is not in " + pciPath + "; give it a wording entry");
        }
    }
    // The manufacturers go the same way as the PCI vendors, keyed by their letter code.
    std::set<std::string> usedEisaWording;
    for (std::size_t i = 0; i < kEisaVendorRowCount; ++i) {
        const EisaVendorRow& row = kEisaVendorTable[i];
        std::string code = row.code, what = "EISA manufacturer " + code;
        if (auto w = wording.eisaMakers.find(code); w != wording.eisaMakers.end()) {
            usedEisaWording.insert(code);
            gen.addName(row.messageId, w->second, what);
        } else if (auto d = pnpNames.find(code); d != pnpNames.end()) {
            gen.addName(row.messageId, d->second, what);
        } else {
            gen.fail(what + " is not in " + pnpPath + "; give it a wording entry");
        }
    }
    // Unused wording is only noted: ok stays as it is and the table is still written.
    for (const auto& [id, text] : wording.pciVendors)
        if (!usedPciWording.count(id))
            std::cerr << "msggen: note: wording for PCI vendor " << hex4(id)
                      << " is not used by the vendor table\n";
    for (const auto& [code, text] : wording.eisaMakers)
        if (!usedEisaWording.count(code))
            std::cerr << "msggen: note: wording for EISA manufacturer " << code
                      << " is not used by the manufacturer table\n";

    // From here on nothing is added; these checks prove that each number the gatherers may ask for
    // has a text.
    for (std::uint16_t id : kFixedMessages) gen.require(id, "fixed message");
    for (std::uint16_t id = kFirstClassMessage; id <= kLastClassMessage; ++id)
        gen.require(id, "class name");
    // The key counter is 32 bits wide because a 16-bit one would wrap from 65535 to 0 and the loop
    // would not end. A result of 0 from pciClassMessage is taken as no message.
    for (std::uint16_t base = 0; base <= kLastDistinctBaseClass; ++base)
        for (std::uint32_t key = 0; key <= 0xFFFF; ++key)
            if (std::uint16_t id = pciClassMessage(base, static_cast<std::uint16_t>(key)))
                if (!gen.messages.count(id)) {
                    gen.require(id, "class table, base class " + std::to_string(base));
                    // Leaves only the loop over the keys, so a base class reports its first
                    // missing message and the next base class is still tried.
                    break;
                }
    // Returns before the output is opened, so a failed run leaves an existing table untouched.
    if (!gen.ok) return 1;

    // The version appears only if pci.ids gave one. The line breaks here decide the comment lines,
    // since formatMessageFile puts the "#" before each.
    std::string header =
        "Message table of the message-text library KOVMSG32, generated by tools/msggen from\n"
        "pci.ids" +
        (pciVersion.empty() ? std::string() : " (version " + pciVersion + ")") +
        ", pnp.ids and tools/msggen/wording.txt.\n"
        "Regenerate it rather than edit it: see tools/msggen/README.md.\n"
        "\n"
        "One message a line: its number (decimal, ascending), a tab, the text to the end of\n"
        "the line. Texts are printable ASCII and taken literally, without escapes.\n"
        "EISA manufacturers MCI and MIC share one number, which carries MCI's name.";
    std::string content = msggen::formatMessageFile(header, gen.messages);
    std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
    // The flush is tested as well because buffered bytes may fail only when they reach the file.
    if (!(out << content) || !out.flush()) {
        std::cerr << "msggen: " << outputPath << ": cannot be written\n";
        return 1;
    }
    std::cout << "msggen: " << gen.messages.size() << " messages written to " << outputPath << '\n';
    return 0;
}
