#include "providers/kovsys32/SinfLibrary.h"

#include <optional>
#include <string>

#include "base/ByteOrder.h"
#include "formats/cfgmgr/CfgmgrRecording.h"
#include "formats/machine/MachineFile.h"
#include "formats/pcidump/PciDump.h"
#include "formats/smbios/SmbiosDump.h"
#include "providers/kovsys32/CfgmgrPciTopology.h"
#include "providers/kovsys32/LiveSystemInformation.h"
#include "providers/kovsys32/SinfResponder.h"
#include "providers/machine/CallTrace.h"
#include "providers/machine/PciTopology.h"
#include "providers/machine/ProviderEnvironment.h"

namespace sinfcalls {

namespace {

// Set by init, cleared by close; empty while there is nothing to answer from.
std::optional<SinfResponder> responder;

using Call = std::int32_t (SinfResponder::*)(void*, std::uint16_t*) const;

std::string lengthText(const std::uint16_t* length) {
    return length ? std::to_string(*length) : std::string("null");
}

std::int32_t answer(const char* name, Call call, void* buffer, std::uint16_t* length,
                    const std::string& detail = {}) {
    std::string line = std::string(name) + (buffer ? " buffer=set" : " buffer=null") + detail +
                       " length=" + lengthText(length);
    std::int32_t result = responder ? ((*responder).*call)(buffer, length) : 0;
    machine::trace(line + " result=" + std::to_string(result) + " length=" + lengthText(length));
    return result;
}

// The system information from the sources the environment names: a machine file's
// `systemInformation` wins block by block where it gives one (its own slot block, else one
// made from its own SMBIOS table); a recorded SMBIOS table stands in for the firmware's slot
// table (the physical slot block and the slot count); without either, the machine itself.
// Slot addresses that name a port are followed through the PCI functions of the same
// machine: the machine file's, else those of the recorded PCI listing, else those of the
// configuration-manager recording. A source that is
// named but unusable counts as absent.
//
// The machine file is parsed once. Its `hardwareAccess` is read (quietly: the driver
// provider reports its faults) only when a slot table from the file or the dump may need
// the PCI functions; a file that gives neither leaves it unread, beyond the parse that
// checks the whole text is JSON.
std::optional<machine::SystemInformation> chooseSource(std::string& described) {
    std::optional<std::string> path = machine::environmentValue(machine::kMachineVariable);
    std::optional<std::string> dump = machine::environmentValue(kSmbiosVariable);
    if (!path && !dump) {
        described = "live";
        return liveSystemInformation();
    }
    machine::MachineDocument file;
    if (path) file = machine::readMachineDocument(*path);
    const bool slotsFromFile =
        file.document && machine::member(file.document->root(), "systemInformation");
    if (!dump && !slotsFromFile) {
        // Nothing here answers from the PCI functions: report the file as the section
        // loader does, and answer as absent.
        described = *path;
        bool given = false;
        machine::systemInformationOf(file, *path, "KOVSYS32", given);
        return std::nullopt;
    }
    std::optional<machine::HardwareAccess> hw;
    bool hardwareGiven = false;
    if (file.document) hw = machine::hardwareAccessOf(file, *path, nullptr, hardwareGiven);
    if (!hw || !hw->pci) {
        // Its own provider reports a listing that cannot be read.
        if (auto listing = machine::environmentValue(kPciDumpVariable)) {
            if (!hw) hw.emplace();
            hw->pci = loadPciDump(*listing, nullptr);
        }
    }
    std::optional<machine::HardwareAccessTopology> topology;
    std::optional<CfgmgrPciTopology> recorded;
    if (hw && hw->pci) {
        topology.emplace(std::move(*hw));
    } else if (auto recording = machine::environmentValue(cfgmgr::kRecordingVariable)) {
        // The PCI functions of a configuration-manager recording, its tree giving the ports'
        // buses; its own provider reports a recording that cannot be read.
        std::string error;
        if (auto nodes = cfgmgr::readRecording(*recording, error)) recorded.emplace(*nodes);
    }
    const machine::PciTopology* ports = topology
                                            ? static_cast<const machine::PciTopology*>(&*topology)
                                            : (recorded ? &*recorded : nullptr);

    std::optional<machine::SystemInformation> fromDump;
    if (dump) {
        described = *dump;
        if (auto table = loadSmbiosDump(*dump, "KOVSYS32"))
            fromDump = systemInformationFromSmbios(*table, ports);
    }
    if (!path) return fromDump;
    described = dump ? *path + "+" + *dump : *path;
    bool given = false;
    std::optional<machine::SystemInformation> info =
        machine::systemInformationOf(file, *path, "KOVSYS32", given);
    if (!given) return fromDump;
    if (!info) return std::nullopt;
    completeSystemInformation(*info, ports);
    if (fromDump) {
        if (!info->physicalSlots) info->physicalSlots = std::move(fromDump->physicalSlots);
        if (!info->systemConfiguration)
            info->systemConfiguration = std::move(fromDump->systemConfiguration);
    }
    return info;
}

}  // namespace

std::int32_t init() {
    responder.reset();
    std::string described;
    if (auto info = chooseSource(described)) responder.emplace(std::move(*info));
    std::int32_t result = responder ? responder->init() : 0;
    machine::trace("SINF_Init source=" + described + " result=" + std::to_string(result));
    return result;
}

std::int32_t close() {
    responder.reset();
    machine::trace("SINF_Close result=1");
    return 1;
}

std::int32_t getSlotConfiguration(void* buffer, std::uint16_t* length) {
    return answer("SINF_GetSlotConfiguration", &SinfResponder::slotConfiguration, buffer, length);
}

std::int32_t getSystemConfiguration(void* buffer, std::uint16_t* length) {
    return answer("SINF_GetSystemConfiguration", &SinfResponder::systemConfiguration, buffer,
                  length);
}

std::int32_t getAdapterAddress(void* buffer, std::uint16_t* length) {
    std::string detail;
    // The request's fields are read only from a buffer as long as the request block.
    if (buffer && length && *length >= kAdapterAddressSize)
        detail = " type=" + std::to_string(le::get16(buffer, adapteraddress::kType)) +
                 " slot=" + std::to_string(le::get16(buffer, adapteraddress::kSlot));
    return answer("SINF_GetAdapterAddress", &SinfResponder::adapterAddress, buffer, length, detail);
}

std::int32_t getPOSConfiguration(void* buffer, std::uint16_t* length) {
    return answer("SINF_GetPOSConfiguration", &SinfResponder::posConfiguration, buffer, length);
}

std::int32_t getPhysSlotConfig(void* buffer, std::uint16_t* length) {
    return answer("SINF_GetPhysSlotConfig", &SinfResponder::physSlotConfig, buffer, length);
}

}  // namespace sinfcalls
