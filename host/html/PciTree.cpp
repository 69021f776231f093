/*
 * Draws the PCI functions as a text tree in the style of lspci -t, and gathers from the host's
 * JSON document the functions to draw. pciTreeFunctions pairs each function with the port above
 * it, where the link view names one. TreeDrawer sorts them into root buses and children, then
 * walks down from each root, writing into one shared line buffer. Each finished line carries the
 * addresses drawn on it, so a caller can tie names and slots to it.
 */
#include "host/html/PciTree.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace host::html {

using nlohmann::json;

// Domain 0 is left out of the text, which gives the same two address forms that MachinePicture
// uses as keys for its marks. The masks hold each field to its fixed number of digits.
std::string pciTreeAddressText(const PciTreeAddress& a) {
    char buf[32];
    if (a.domain == 0)
        std::snprintf(buf, sizeof buf, "%02x:%02x.%x", a.bus & 0xFFu, a.device & 0x1Fu,
                      a.function & 0x7u);
    else
        std::snprintf(buf, sizeof buf, "%04x:%02x:%02x.%x", a.domain & 0xFFFFu, a.bus & 0xFFu,
                      a.device & 0x1Fu, a.function & 0x7u);
    return buf;
}

namespace {

// The drawing works as lspci's does: one line buffer; a branch writes its part at its
// position and recurses; when a line ends, what stays to its left is turned into the
// vertical strokes of the branches still open ('+' and '|' become '|', all else a space).
class TreeDrawer {
  public:
    explicit TreeDrawer(const std::vector<PciTreeFunction>& functions) {
        // All addresses are collected before any function is placed, so a parent may come later in
        // the list than its children.
        std::set<PciTreeAddress> present;
        for (const PciTreeFunction& f : functions) present.insert(f.address);
        for (const PciTreeFunction& f : functions) {
            // A function whose parent is absent from the list, or is itself, starts at the root of
            // its own domain and bus; otherwise it would hang from something never drawn.
            if (f.parent && present.count(*f.parent) && *f.parent != f.address)
                children_[*f.parent].push_back(f.address);
            else
                roots_[{f.address.domain, f.address.bus}].push_back(f.address);
        }
        for (auto& [_, list] : children_) std::sort(list.begin(), list.end());
        for (auto& [_, list] : roots_) std::sort(list.begin(), list.end());
    }

    // Can be used once per drawer, since the lines are moved out at the end. No functions give no
    // lines, not a lone "-".
    std::vector<PciTreeLine> draw() {
        if (roots_.empty()) return {};
        std::size_t p = put(0, "-");
        if (roots_.size() == 1) {
            const auto& [key, list] = *roots_.begin();
            p = put(p, rootLabel(key) + "-");
            bus(list, p);
        } else {
            // Counts down so that the last root gets the "\-" corner. endLine turns a backslash
            // into a space, so no stroke runs on below the last branch.
            std::size_t left = roots_.size();
            for (const auto& [key, list] : roots_) {
                const std::size_t k = put(p, (--left ? "+-" : "\\-") + rootLabel(key) + "-");
                bus(list, k);
            }
        }
        return std::move(lines_);
    }

  private:
    using RootKey = std::pair<std::uint32_t, std::uint32_t>;

    static std::string rootLabel(const RootKey& key) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "[%04x:%02x]", key.first & 0xFFFFu, key.second & 0xFFu);
        return buf;
    }

    // Overwrites from column `at`, padding with spaces if the line is shorter, and returns the
    // column after the text. Callers pass that on as the position of the next part, so siblings
    // given the same column line up.
    std::size_t put(std::size_t at, const std::string& s) {
        if (line_.size() < at + s.size()) line_.resize(at + s.size(), ' ');
        line_.replace(at, s.size(), s);
        return at + s.size();
    }

    // Cuts the line at `p`, since the buffer may still hold blanks from a longer line before.
    // After "-[0000:00]-+-00.0" the buffer is eleven spaces, a '|' and blanks; the next sibling
    // writes its own "+-" over that '|', while a deeper line leaves it standing.
    void endLine(std::size_t p) {
        lines_.push_back({line_.substr(0, p), std::move(named_)});
        // A moved-from vector is valid but its content is unspecified, so it is cleared before it
        // is used for the next line.
        named_.clear();
        line_.resize(p);
        for (char& c : line_) c = (c == '+' || c == '|') ? '|' : ' ';
    }

    void bus(const std::vector<PciTreeAddress>& list, std::size_t p) {
        if (list.empty()) {
            endLine(p);
        } else if (list.size() == 1) {
            // A single function goes on along the same line with no branch, so nothing is left
            // open below it.
            dev(list.front(), put(p, "--"));
        } else {
            for (std::size_t i = 0; i < list.size(); ++i)
                dev(list[i], put(p, i + 1 < list.size() ? "+-" : "\\-"));
        }
    }

    // The subtree's lowest and highest bus numbers below `bridge`.
    void busRange(const PciTreeAddress& bridge, std::uint32_t& low, std::uint32_t& high) const {
        auto c = children_.find(bridge);
        if (c == children_.end()) return;
        for (const PciTreeAddress& a : c->second) {
            low = std::min(low, a.bus);
            high = std::max(high, a.bus);
            busRange(a, low, high);
        }
    }

    // Only a function without children ends the line. A bridge goes on to its first child on the
    // same line, as in "01.0-[01]----00.0", so one line can name several functions.
    void dev(const PciTreeAddress& a, std::size_t p) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02x.%x", a.device & 0x1Fu, a.function & 0x7u);
        p = put(p, buf);
        named_.push_back(a);
        auto c = children_.find(a);
        if (c == children_.end()) {
            endLine(p);
            return;
        }
        std::uint32_t low = 0xFFFFFFFFu, high = 0;
        busRange(a, low, high);
        // One bus below gives "-[01]--", a span gives "-[01-03]--". `low` and `high` have been set
        // by now, as a bridge found in children_ has at least one child.
        if (low == high)
            std::snprintf(buf, sizeof buf, "-[%02x]--", low & 0xFFu);
        else
            std::snprintf(buf, sizeof buf, "-[%02x-%02x]--", low & 0xFFu, high & 0xFFu);
        bus(c->second, put(p, buf));
    }

    std::map<PciTreeAddress, std::vector<PciTreeAddress>> children_;
    // The key orders the roots by domain and then by bus, and that is the order they are drawn in.
    std::map<RootKey, std::vector<PciTreeAddress>> roots_;
    // Between lines this holds the strokes of the branches still open; put and endLine both depend
    // on it.
    std::string line_;
    // The functions written on the current line so far, handed over with it by endLine.
    std::vector<PciTreeAddress> named_;
    std::vector<PciTreeLine> lines_;
};

std::optional<PciTreeAddress> parseAddress(const std::string& text, std::uint32_t domain) {
    unsigned d = 0, b = 0, dev = 0, fn = 0;
    char tail = 0;
    // The trailing %c makes text after the address raise the count to 5, so it is refused.
    // "3b:00.0" stops at the '.' after two items and goes to the short form below, which takes
    // `domain` and not `d`, where 0x3b was left by this attempt.
    if (std::sscanf(text.c_str(), "%x:%x:%x.%x%c", &d, &b, &dev, &fn, &tail) == 4)
        return PciTreeAddress{d, b, dev, fn};
    if (std::sscanf(text.c_str(), "%x:%x.%x%c", &b, &dev, &fn, &tail) == 3)
        return PciTreeAddress{domain, b, dev, fn};
    return std::nullopt;
}

// Missing, negative and non-integer values all become 0, so a listed function without a "domain"
// is drawn in domain 0. `j` has to be an object, which the caller checks.
std::uint32_t number(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) return 0;
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
}

}  // namespace

std::vector<PciTreeLine> drawPciTree(const std::vector<PciTreeFunction>& functions) {
    return TreeDrawer(functions).draw();
}

// Takes the functions from the host's own listing if there is one, else from the library's PCIInfo
// packet; the two are not merged. The parents come from the link view in both cases.
std::vector<PciTreeFunction> pciTreeFunctions(const json& document) {
    // The link view names the port above each function of domain 0.
    std::map<PciTreeAddress, PciTreeAddress> portOf;
    // contains is asked before each [], because [] on a const JSON object must not be given a key
    // that is not there.
    const json* links = document.contains("pciLinks") ? &document["pciLinks"] : nullptr;
    if (links && links->is_object() && links->contains("functions") &&
        (*links)["functions"].is_array()) {
        for (const json& f : (*links)["functions"]) {
            if (!f.is_object() || !f.contains("port") || !f["port"].is_string()) continue;
            if (!f.contains("address") || !f["address"].is_string()) continue;
            auto self = parseAddress(f["address"].get<std::string>(), 0);
            auto port = parseAddress(f["port"].get<std::string>(), 0);
            // Both addresses must parse; a function left out here has no parent and is drawn at
            // the root of its bus.
            if (self && port) portOf[*self] = *port;
        }
    }
    std::vector<PciTreeFunction> out;
    auto add = [&](const PciTreeAddress& a) {
        PciTreeFunction f{a, std::nullopt};
        if (auto p = portOf.find(a); p != portOf.end()) f.parent = p->second;
        out.push_back(f);
    };
    const json* listed = document.contains("pciFunctions") ? &document["pciFunctions"] : nullptr;
    if (listed && listed->is_object() && listed->contains("functions") &&
        (*listed)["functions"].is_array()) {
        for (const json& f : (*listed)["functions"])
            if (f.is_object())
                add({number(f, "domain"), number(f, "bus"), number(f, "device"),
                     number(f, "function")});
        // Returns even if the listing is empty: an empty array is an answer, and the packet is not
        // consulted.
        return out;
    }
    // No listing of the host's own: the functions of the library's packet.
    if (!document.contains("packets") || !document["packets"].is_array()) return out;
    for (const json& packet : document["packets"]) {
        if (!packet.is_object() || packet.value("name", json()) != "PCIInfo") continue;
        // The conditional yields a temporary copy, which this reference keeps alive to the end of
        // the iteration.
        const json& decoded = packet.contains("decoded") ? packet["decoded"] : json();
        if (!decoded.is_object() || !decoded.contains("buses") || !decoded["buses"].is_array())
            continue;
        for (const json& b : decoded["buses"]) {
            if (!b.is_object() || !b.contains("functions") || !b["functions"].is_array()) continue;
            for (const json& f : b["functions"])
                if (f.is_object() && f.contains("address") && f["address"].is_string())
                    if (auto a = parseAddress(f["address"].get<std::string>(), 0)) add(*a);
        }
    }
    return out;
}

}  // namespace host::html
