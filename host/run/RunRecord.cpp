/*
 * Works out what a run's recorded values mean, each time it is asked and without storing the
 * answer: a packet's ID and problems from its bytes, and the run's success from its phases.
 */
#include "host/run/RunRecord.h"

#include "base/ByteOrder.h"
#include "host/text/ReportText.h"

namespace host {

namespace {
// The header is two 32-bit little-endian words, the length and then the packet ID, hence 8 bytes
// in all.
constexpr std::size_t kLengthOffset = 0;
constexpr std::size_t kPacketIdOffset = 4;
constexpr std::size_t kHeaderSize = 8;
}  // namespace

// Falls back to the gatherer's ID when the buffer cannot hold a header.
std::uint32_t Packet::packetId() const {
    if (bytes.size() >= kHeaderSize) return le::get32(bytes.data(), kPacketIdOffset);
    return gathererPacketId;
}

std::vector<std::string> Packet::problems() const {
    std::vector<std::string> out;
    if (!refused.empty()) out.push_back(refused);
    if (!filled) return out;
    if (fillResult == 0) out.push_back("VUZI_FillDataBuf returned 0");
    if (overrun)
        out.push_back("the gatherer wrote past the " + std::to_string(length) +
                      " bytes that VUZI_GetDataBufLen asked for");
    // Stops here because the checks below read the header, which a buffer of, say, 6 bytes does
    // not hold.
    if (bytes.size() < kHeaderSize) {
        out.push_back("the buffer is shorter than the 8-byte packet header");
        return out;
    }
    std::uint32_t headerLength = le::get32(bytes.data(), kLengthOffset);
    if (headerLength != length)
        out.push_back("the header gives the length " + std::to_string(headerLength) +
                      ", VUZI_GetDataBufLen gave " + std::to_string(length));
    if (packetId() != gathererPacketId)
        out.push_back("the header gives the packet ID " + hex(packetId()) +
                      ", VUZI_GetUniquePacketID gave " + hex(gathererPacketId));
    return out;
}

// The pointer leads into `gatherers`, so it must not be kept across a change to that list.
const GathererInfo* RunRecord::gatherer(std::uint32_t index) const {
    for (const auto& g : gatherers)
        if (g.index == index) return &g;
    return nullptr;
}

// A phase that did not run counts as no failure.
bool RunRecord::ok() const {
    if (start && !start->ok()) return false;
    if (update && !update->ok()) return false;
    return true;
}

}  // namespace host
