#include "host/run/ReportPrinter.h"

#include <set>

#include "contracts/DmiGroups.h"
#include "host/packets/PacketDecoders.h"
#include "host/text/ReportText.h"

namespace host {

namespace {

// A DMI call of this run for `group` that answered 0.
bool groupAnsweredZero(const RunRecord& run, std::uint32_t group) {
    for (const DmiCall& c : run.dmi)
        if (c.group == group && c.result == 0) return true;
    return false;
}

// `digits` lower-case hexadecimal digits of `value`, zero-filled, as lspci writes IDs.
void appendHex(std::string& line, unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; --i) line += "0123456789abcdef"[(value >> (4 * i)) & 0xF];
}

// One line for every function of a listing: appended to one string, with no copy of a name.
void appendLspciLine(std::string& line, const PciFunctionSeen& f, const names::PciNames* n) {
    line += pciShortAddressText(f);
    line += ' ';
    const std::optional<std::string>* className =
        n ? (n->subClass ? &n->subClass : &n->baseClass) : nullptr;
    if (className && *className)
        appendReadableText(line, **className);
    else
        line += "Class";
    line += " [";
    appendHex(line, f.baseClass, 2);
    appendHex(line, f.subClass, 2);
    line += "]: ";
    if (n && n->vendor) {
        appendReadableText(line, *n->vendor);
        line += ' ';
    }
    if (n && n->vendor && n->device)
        appendReadableText(line, *n->device);
    else
        line += "Device";
    line += " [";
    appendHex(line, f.vendorId, 4);
    line += ':';
    appendHex(line, f.deviceId, 4);
    line += ']';
    if (f.revisionId) {
        line += " (rev ";
        appendHex(line, f.revisionId, 2);
        line += ')';
    }
}

}  // namespace

std::string lspciLine(const PciFunctionSeen& f, const names::PciNames* n) {
    std::string line;
    line.reserve(160);
    appendLspciLine(line, f, n);
    return line;
}

PciFunctionNameTexts lspciLines(const PciBeyond& functions, const PciBeyondNames& names,
                                const SlotOverview& overview) {
    // Only the functions a content line of the overview names: a listing may hold tens of
    // thousands, the slots and the library's packet a few.
    std::set<std::string> wanted;
    const auto want = [&wanted](const SlotContent& c) {
        if (c.bus == "PCI") wanted.insert(c.id.substr(0, c.id.find(' ')));
    };
    for (const auto& v : overview.slots)
        for (const SlotContent& c : v.contents) want(c);
    for (const SlotContent& c : overview.elsewhere) want(c);
    PciFunctionNameTexts lines;
    for (const PciFunctionBeyond& b : functions.functions) {
        if (b.function.domain != 0) continue;
        std::string address = pciShortAddressText(b.function);
        if (!wanted.count(address)) continue;
        const auto named = names.find(pciDomainAddressText(b.function));
        lines[std::move(address)] =
            lspciLine(b.function, named == names.end() ? nullptr : &named->second);
    }
    return lines;
}

void printPciFunctions(const PciBeyond& functions, const PciBeyondNames& names,
                       const RunRecord& run, std::ostream& out) {
    if (!functions.looked) {
        out << "PCI functions: the host could not list them from " << functions.source
            << "; the library's PCIInfo packet (--verbose) shows those it found\n";
        return;
    }
    out << "PCI functions (" << functions.functions.size() << ", from " << functions.source;
    if (!run.names.pciDatabase.empty()) out << ", named from " << run.names.pciDatabase;
    out << "):\n";
    if (functions.functions.empty()) out << "  none\n";
    // A listing comes in address order as a rule, and so do the names: the entry after the
    // last one found is tried before the names are searched.
    auto next = names.begin();
    std::string line;
    for (const PciFunctionBeyond& b : functions.functions) {
        const std::string address = pciDomainAddressText(b.function);
        const auto named =
            next != names.end() && next->first == address ? next : names.find(address);
        if (named != names.end()) next = std::next(named);
        line.assign("  ");
        appendLspciLine(line, b.function, named == names.end() ? nullptr : &named->second);
        if (!b.reason.empty()) {
            line += "  [beyond the library's data: ";
            line += b.reason;
            line += ']';
        }
        line += '\n';
        out << line;
    }
    if (!functions.beyond.empty()) {
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> perBus;
        for (const auto& b : functions.beyond) ++perBus[{b.function.domain, b.function.bus}];
        out << "  left out of the library's data:";
        bool first = true;
        for (const auto& [at, count] : perBus) {
            out << (first ? " " : ", ") << count << " on bus "
                << (at.first ? pciDomainText(at.first) + ":" : "") << hex(at.second, 2).substr(2);
            first = false;
        }
        out << '\n';
    }
    if (!functions.beyond.empty())
        out << "  " << functions.beyond.size() << " of " << functions.functions.size()
            << " beyond the library's data: the PCIInfo packet and group 36 hold at most "
            << kPciFormatFunctionsPerBus << " functions a bus, on buses 0 to " << kPciFormatLastBus
            << " of domain " << pciDomainText(0) << '\n';
}

void printOtherBuses(const SlotOverview& overview, const RunRecord& run, std::ostream& out) {
    out << "Other buses:\n";
    bool optionSelect = false, eisa = false;
    for (const BusSummary& b : overview.buses) {
        if (b.bus == "PCI" || b.bus == "physical slots") continue;
        optionSelect = optionSelect || b.bus == "option-select";
        eisa = eisa || b.bus == "EISA";
        out << "  " << b.bus << ": " << b.detail << '\n';
    }
    // A gatherer without its bus writes one placeholder row for its group and answers the
    // call with 0: the machine has no such bus, and the run is no worse for it.
    if (!optionSelect && groupAnsweredZero(run, dmigroup::kAdapters))
        out << "  option-select: none (the library found no option-select bus: group 35 holds "
               "one placeholder row and its call answered 0, which is not an error)\n";
    if (!eisa && groupAnsweredZero(run, dmigroup::kEisaSlots))
        out << "  EISA: none (the library found no EISA bus: group 37 holds one placeholder row "
               "and its call answered 0, which is not an error)\n";
}

}  // namespace host
