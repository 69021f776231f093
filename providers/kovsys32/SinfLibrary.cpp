#include "providers/kovsys32/SinfLibrary.h"

#include <optional>
#include <string>

#include "base/ByteOrder.h"
#include "providers/kovsys32/LiveSystemInformation.h"
#include "providers/kovsys32/SinfResponder.h"
#include "providers/machine/CallTrace.h"
#include "providers/machine/MachineFile.h"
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

}  // namespace

std::int32_t init() {
    std::optional<std::string> path = machine::environmentValue(machine::kMachineVariable);
    responder.reset();
    if (path) {
        if (auto info = machine::loadSystemInformation(*path, "KOVSYS32")) {
            // The slots' ports are looked up in the PCI functions the same file lists.
            std::optional<machine::HardwareAccess> hw =
                machine::loadHardwareAccess(*path, "KOVSYS32", true);
            std::optional<machine::HardwareAccessTopology> topology;
            if (hw && hw->pci) topology.emplace(std::move(*hw));
            completeSystemInformation(*info, topology ? &*topology : nullptr);
            responder.emplace(std::move(*info));
        }
    } else {
        responder.emplace(liveSystemInformation());
    }
    std::int32_t result = responder ? responder->init() : 0;
    machine::trace("SINF_Init source=" + (path ? *path : std::string("live")) +
                   " result=" + std::to_string(result));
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
