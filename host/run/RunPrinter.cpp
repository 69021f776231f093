/*
 * Writes a run to a stream as text, one call for each piece: the gatherer list, a phase, a packet,
 * a DMI call. The printer holds references to the stream and the record, so both must outlive it.
 * Names are looked up in the record at the moment of printing, so the gatherers have to be
 * recorded before any piece that names them.
 */
#include "host/run/RunPrinter.h"

#include "contracts/DmiGroups.h"
#include "host/bag/DmiGroups.h"
#include "host/text/ReportText.h"

namespace host {

// An index with no gatherer still prints, as "[7] (unknown)", so a stray index does not stop the
// report.
std::string RunPrinter::who(std::uint32_t index) const {
    const GathererInfo* g = run_.gatherer(index);
    return "[" + std::to_string(index) + "] " + (g ? g->displayName() : "(unknown)");
}

void RunPrinter::gatherers() {
    out_ << "Gatherers: " << run_.gatherers.size() << '\n';
    if (run_.gatherers.empty()) {
        out_ << "  no gatherer is registered\n";
        return;
    }
    for (const auto& g : run_.gatherers) {
        std::string name = who(g.index);
        // Pads to 26 characters so the packet IDs line up: a name of 10 gets 16 spaces, while one
        // of 26 or more gets a single space and pushes its column right.
        out_ << "  " << name << std::string(name.size() < 26 ? 26 - name.size() : 1, ' ')
             << "packet ID " << hex(g.packetId) << '\n';
    }
}

// `heading` is streamed untested and must not be null, unlike in packetCollected.
void RunPrinter::phase(const Phase& phase, const char* heading) {
    out_ << heading << '\n';
    if (!phase.flagFunction.empty()) {
        out_ << "  " << phase.flagFunction << "(index, group " << run_.group
             << ", 0, &flags), the flags word starting at " << hex(0) << ":\n";
        for (const auto& c : phase.flagCalls) {
            out_ << "    " << who(c.index) << " -> " << c.result << ", flags " << hex(c.flagsAfter);
            if (c.bitsAdded()) out_ << " (it set " << hex(c.bitsAdded()) << ')';
            out_ << '\n';
        }
        out_ << "  flags word: " << hex(phase.flags) << '\n';
        // Returns before the passes and the closing count, so a failed flag call is the last thing
        // printed for the phase.
        if (phase.flagCallFailed) {
            out_ << "  a flag call returned 0: the " << phase.name << " fails\n";
            return;
        }
    }
    // The argument list is put together to match the call: the flags word only where the phase has
    // a flag function, two zeros only for VUZI_Update. Without flags that reads
    // "VUZI_Update(index, 0, 0):".
    for (const auto& pass : phase.passes) {
        out_ << "  pass " << pass.number << ", " << phase.function << "(index";
        if (!phase.flagFunction.empty()) out_ << ", " << hex(phase.flags);
        if (phase.function == "VUZI_Update") out_ << ", 0, 0";
        out_ << "):";
        if (pass.calls.empty()) out_ << " nothing to call";
        for (std::size_t i = 0; i < pass.calls.size(); ++i)
            out_ << (i ? "," : "") << ' ' << who(pass.calls[i].index) << " -> "
                 << pass.calls[i].result;
        out_ << '\n';
    }
    std::string done = phase.name == "start" ? "started" : "updated";
    // Success is judged by the failed list, so a phase with no gatherers prints "0 gatherers
    // started".
    if (phase.failed.empty()) {
        out_ << "  " << phase.succeeded.size() << " gatherer"
             << (phase.succeeded.size() == 1 ? "" : "s") << ' ' << done << '\n';
    } else {
        out_ << "  gave up after a pass in which no gatherer newly succeeded; not " << done << ':';
        for (std::uint32_t i : phase.failed) out_ << ' ' << who(i);
        out_ << '\n';
    }
}

void RunPrinter::packetCollected(const Packet& p, const char* heading) {
    if (heading) out_ << heading << '\n';
    out_ << "  " << who(p.index) << ": VUZI_GetDataBufLen(" << p.index << ", 0, 0) -> " << p.length;
    // An unfilled packet can still have a problem, since Packet::problems() reports a refusal
    // before it looks at `filled`.
    if (!p.filled) {
        out_ << (p.length == 0 ? " (no data buffer)" : "") << '\n';
        for (const auto& problem : p.problems()) out_ << "    problem: " << problem << '\n';
        return;
    }
    out_ << ", VUZI_FillDataBuf(" << p.index << ", buffer, 0, 0) -> " << p.fillResult << '\n';
    for (const auto& problem : p.problems()) out_ << "    problem: " << problem << '\n';
}

// A group without an entry in the group table prints without its title; the call itself is shown
// either way.
void RunPrinter::dmiCall(const DmiCall& c) {
    const DmiGroupInfo* g = findDmiGroupInfo(c.group);
    out_ << "  VUZI_FillDMIInfo(" << c.index << ", " << c.group << ", 0, 0)";
    if (g) out_ << " group " << c.group << " (" << g->title << ")";
    out_ << " on " << who(c.index) << " -> " << c.result;
    // Without its bus the gatherer writes one placeholder row for the group and answers 0.
    if (c.result == 0 && c.group == dmigroup::kAdapters)
        out_ << " (no option-select bus: one placeholder row written; not an error)";
    if (c.result == 0 && c.group == dmigroup::kEisaSlots)
        out_ << " (no EISA bus: one placeholder row written; not an error)";
    out_ << '\n';
}

}  // namespace host
