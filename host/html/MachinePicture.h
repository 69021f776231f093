// What the page of one machine shows, taken from the host's JSON document (the one
// `--json` prints): the physical slots in the firmware's order with the connector each is,
// the card in it and its link, and the names of the PCI functions as lspci gives them. The
// machine page and the index page of a fleet read this model only.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace host::html {

enum class ConnectorKind : std::uint8_t {
    PcieLanes,  // a PCI Express connector of `lanes` lanes
    Pci,        // a conventional PCI connector, 32 or 64 bits
    Eisa,
    OptionSelect,  // 16 or 32 bits
    Other,         // a slot of another bus, 8 or 16 bits
    Unknown,       // a width the table does not say
};

struct Connector {
    ConnectorKind kind = ConnectorKind::Unknown;
    std::uint32_t lanes = 0;  // PcieLanes only
    std::uint32_t bits = 0;   // the bus width of the others, 0 where not known
    // The connector's length on the board, in millimetres: what the drawing scales.
    double lengthMm() const;
    // "x16 PCI Express", "32-bit PCI", "32-bit EISA", ...
    std::string name() const;
};

// The connector a slot of the slot overview is: its bus types and its width's name.
Connector connectorOf(const std::vector<std::string>& types, const std::string& width);

struct PictureCard {
    std::string address;  // "01:00.0", or the slot and ID of an EISA or option-select card
    std::string name;     // as lspci names the function, or as the library describes the card
};

struct PictureSlot {
    std::uint32_t slot = 0;
    std::string designation;  // the firmware's, or empty
    std::string typeName;     // the firmware's slot type, or empty
    Connector connector;
    std::string widthName;  // as the slot table gives it ("x16", "32-bit")
    std::string verdict;    // "occupied", "empty", "unknown", ...
    std::string reason;     // why unknown, or empty
    std::vector<PictureCard> cards;
    // The link of the card behind the slot's port, where the link view read one.
    std::string link;                   // "x8 at 8 GT/s (card x16 at 8 GT/s, port x16 at 8 GT/s)"
    std::vector<std::string> findings;  // the link view's findings on the slot
    bool degraded = false;              // a finding of a link below both ends or missing
    std::optional<std::string> behindPort;  // a card the link view finds the overview has not
};

struct PictureTreeMark {
    std::string name;                // as lspci names it
    std::vector<std::string> slots;  // "slot 1 (PCIE_X16 SLOT1)": the slot this port leads to
    std::string beyond;              // why the library's data does not hold it, or empty
};

struct MachinePicture {
    std::string title;   // the machine: its file's name, or the live system
    std::string source;  // where the run's PCI and slot data came from
    std::string mode;    // "plain" or the DMI-driven group
    bool ok = false;
    int exitStatus = 0;
    std::vector<std::string> errors, warnings, notes;
    std::string slotSource;  // "physical slot table", ... or empty when there was no view
    std::vector<PictureSlot> slots;
    std::map<std::string, PictureTreeMark> marks;  // by "bb:dd.f" or "dddd:bb:dd.f"
    std::size_t degradedLinks = 0;                 // functions whose link runs below both ends
    std::string bagPath;
    std::string bagState;  // "", or why its rows could not be read
    struct BagGroup {
        std::uint32_t group = 0;
        std::uint64_t rows = 0;
        std::string title;
        std::string check;  // "as this run wrote them", "not written by this run", a problem
        bool checkFailed = false;
    };
    std::vector<BagGroup> bagGroups;
    std::vector<std::string> bagProblems;
};

// Any key missing or of another type is taken as not given: a document from an older or
// newer host, or a refused run's, gives the picture of what it holds.
MachinePicture buildMachinePicture(const nlohmann::json& document, const std::string& title);

// "5 of 8 slots filled, 2 unknown"
std::string slotFillText(const MachinePicture& picture);

}  // namespace host::html
