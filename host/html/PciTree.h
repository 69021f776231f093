// The PCI functions of a machine as a tree of buses, drawn in the characters `lspci -t` uses:
// each root bus as [domain:bus], each bridge followed by the buses found behind it, the
// functions behind it on the branch to its right. Each drawn line carries the functions it
// names, so a page can mark them (the slot a branch leads to, a function beyond the
// library's data).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace host::html {

struct PciTreeAddress {
    std::uint32_t domain = 0;
    std::uint32_t bus = 0;
    std::uint32_t device = 0;
    std::uint32_t function = 0;
    auto operator<=>(const PciTreeAddress&) const = default;
};

// "bb:dd.f", as lspci names a function of domain 0, and "dddd:bb:dd.f" otherwise.
std::string pciTreeAddressText(const PciTreeAddress& a);

struct PciTreeFunction {
    PciTreeAddress address;
    // The bridge above it, where known; a function without one sits on a root bus.
    std::optional<PciTreeAddress> parent;
};

struct PciTreeLine {
    std::string text;                       // as lspci -t prints it
    std::vector<PciTreeAddress> functions;  // named on this line, left to right
};

// The tree of `functions` (any order). A bridge's buses are those of the functions found
// behind it, shown as one number or the range they span. A parent that is not among the
// functions leaves its function on a root bus.
std::vector<PciTreeLine> drawPciTree(const std::vector<PciTreeFunction>& functions);

// The functions of a host JSON document: every one the host listed ("pciFunctions"), or the
// library's packet where the run listed none, each with the port above it as the link view
// ("pciLinks") gives it.
std::vector<PciTreeFunction> pciTreeFunctions(const nlohmann::json& document);

}  // namespace host::html
