#include "host/run/ReportPrinter.h"

#include "contracts/DmiGroups.h"
#include "host/packets/PacketDecoders.h"
#include "host/text/ReportText.h"

namespace host {

namespace {

std::string bracketed(const std::string& digits) {
    return "[" + digits + "]";
}

// A DMI call of this run for `group` that answered 0.
bool groupAnsweredZero(const RunRecord& run, std::uint32_t group) {
    for (const DmiCall& c : run.dmi)
        if (c.group == group && c.result == 0) return true;
    return false;
}

}  // namespace

std::string lspciLine(const PciFunctionSeen& f, const names::PciNames* n) {
    const std::string classDigits = hex(f.baseClass, 2).substr(2) + hex(f.subClass, 2).substr(2);
    std::string line = pciShortAddressText(f) + " ";
    const std::optional<std::string> className =
        n ? (n->subClass ? n->subClass : n->baseClass) : std::nullopt;
    line += (className ? readableText(*className) : std::string("Class")) + " " +
            bracketed(classDigits) + ": ";
    if (n && n->vendor) line += readableText(*n->vendor) + " ";
    line += (n && n->vendor && n->device ? readableText(*n->device) : std::string("Device")) + " " +
            bracketed(hex(f.vendorId, 4).substr(2) + ":" + hex(f.deviceId, 4).substr(2));
    if (f.revisionId) line += " (rev " + hex(f.revisionId, 2).substr(2) + ")";
    return line;
}

PciFunctionNameTexts lspciLines(const PciBeyond& functions, const PciBeyondNames& names) {
    PciFunctionNameTexts lines;
    for (const PciFunctionBeyond& b : functions.functions) {
        if (b.function.domain != 0) continue;
        const auto named = names.find(pciDomainAddressText(b.function));
        lines[pciShortAddressText(b.function)] =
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
    for (const PciFunctionBeyond& b : functions.functions) {
        const auto named = names.find(pciDomainAddressText(b.function));
        out << "  " << lspciLine(b.function, named == names.end() ? nullptr : &named->second);
        if (!b.reason.empty()) out << "  [beyond the library's data: " << b.reason << "]";
        out << '\n';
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
