// The host's packet decoders on data buffers of any content: every decoder, as text and as
// JSON (whose texts must be valid for the JSON writer), with and without descriptions from
// a bag. The input's first byte chooses the packet kind; the rest is the packet.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>

#include "host/packets/PacketDecoders.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const std::uint32_t kIds[] = {kAdapterPacketId, kPciPacketId, kEisaPacketId,
                                         kLayoutPacketId, 0x12345678};
    const std::uint32_t id = kIds[data[0] % 5];
    const std::size_t n = size - 1;
    std::unique_ptr<std::uint8_t[]> packet(new std::uint8_t[n]);
    if (n) std::memcpy(packet.get(), data + 1, n);

    host::BagContents bag;
    if (data[0] & 0x80) {
        bag[35][1][5] = std::string(" adapter \xff\x01");
        bag[36][0][3] = std::string("vendor class");
        bag[37][1][3] = std::string("\xc3\x28 board");
        bag[19][1][4] = std::int64_t{4};
    }
    std::ostringstream out;
    host::printPacket(id, packet.get(), n, bag, out);
    nlohmann::json j = host::packetToJson(id, packet.get(), n, bag);
    try {
        (void)j.dump();
    } catch (const nlohmann::json::exception& e) {
        fuzzsupport::fail(std::string("the decoded packet cannot be written as JSON: ") + e.what());
    }
    return 0;
}
