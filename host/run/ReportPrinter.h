// The text report of a run, in the order a person reads it: what the machine holds (the
// slots, each card named as lspci names it), every PCI function one a line as `lspci -nn`
// prints it, the other buses, and then where the DMI rows went. The library's calls and the
// packets' decodes are the business of --verbose (HostRun.cpp prints them as they happen,
// and the decodes after the bag).
#pragma once

#include <ostream>
#include <string>

#include "host/run/PciBeyondFormat.h"
#include "host/run/RunRecord.h"
#include "host/run/SlotOverview.h"

namespace host {

// "00:14.0 USB controller [0c03]: Intel Corporation Cannon Lake PCH USB 3.1 xHCI Host
// Controller [8086:a36d] (rev 10)", as `lspci -nn` prints a function; the domain leads where
// it is not 0. Names missing from the database are left out as lspci leaves them out.
std::string lspciLine(const PciFunctionSeen& function, const names::PciNames* names);

// The lspci line of each function of domain 0 the host found that a content line of
// `overview` names, by its address "01:00.0".
PciFunctionNameTexts lspciLines(const PciBeyond& functions, const PciBeyondNames& names,
                                const SlotOverview& overview);

// Every function the host found, those beyond the library's data marked; where the host
// could not list them itself, the functions of the library's PCIInfo packet.
void printPciFunctions(const PciBeyond& functions, const PciBeyondNames& names,
                       const RunRecord& run, std::ostream& out);

// The buses other than PCI: each the packets show, and for the option-select and EISA buses
// the library found none of, why the run's call for its group answered 0.
void printOtherBuses(const SlotOverview& overview, const RunRecord& run, std::ostream& out);

}  // namespace host
