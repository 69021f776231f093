// adapter.dat of any content, read as the adapter gatherer reads it: the index pass for the
// slots' and the system board's adapter IDs, then every record found, in slot mode against
// the slot's four option bytes and in system board mode against the board's thirty-two.
// The option bytes lie in buffers of exactly their size, so a reference outside them shows.
//
// Input: slot count, eight slot IDs and the board's ID (16 bits each), 32 option bytes,
// then the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "gatherers/adapter/AdapterDescriptionFile.h"
#include "tests/fuzz/FuzzScript.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

void checkText(const Str& s, const char* what) {
    if (std::strlen(s.c_str()) > kMaxAdapterTextLength)
        fuzzsupport::fail(std::string(what) + " is longer than its field");
}

void checkDescription(const AdapterDescription& d) {
    if (d.optionCount > kMaxAdapterOptions) fuzzsupport::fail("more options than the record holds");
    checkText(d.name, "the adapter name");
    for (std::uint16_t i = 0; i < d.optionCount; ++i) {
        checkText(d.options[i].name, "an option name");
        checkText(d.options[i].setting, "a setting text");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::enterScratchFolder("adapter");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzscript::Reader in(data, size);
    const std::uint16_t slotCount = in.byte() % 10;
    std::uint16_t ids[AdapterDescriptionFile::kMaxSlots];
    for (auto& id : ids) id = in.u16();
    const std::uint16_t board = in.u16();
    std::uint8_t options[AdapterDescriptionFile::kSystemBoardOptionBytes];
    in.bytes(options, sizeof options);
    fuzzsupport::writeFile("adapter.dat", in.here(), in.left());

    AdapterDescriptionFile file;
    if (!file.Open()) fuzzsupport::fail("adapter.dat was written but does not open");
    AdapterDescriptionFile::RecordPositions positions;
    file.LocateRecords(ids, slotCount, board, positions);
    for (std::uint16_t s = 0; s < AdapterDescriptionFile::kMaxSlots; ++s) {
        if (positions.slot[s] == AdapterDescriptionFile::kNoRecord) continue;
        if (s >= slotCount) fuzzsupport::fail("a position was found for a slot that was not asked");
        std::unique_ptr<std::uint8_t[]> bytes(
            new std::uint8_t[AdapterDescriptionFile::kSlotOptionBytes]);
        std::memcpy(bytes.get(), options + 4 * (s % 8), AdapterDescriptionFile::kSlotOptionBytes);
        auto d = std::make_unique<AdapterDescription>();
        file.ReadRecord(positions.slot[s], bytes.get(), AdapterDescriptionFile::kSlotOptionBytes,
                        AdapterDescriptionFile::RecordMode::Slot, *d);
        checkDescription(*d);
    }
    if (positions.systemBoard != AdapterDescriptionFile::kNoRecord) {
        if (board == 0 || board == 0xFFFF) fuzzsupport::fail("the system board was looked up");
        std::unique_ptr<std::uint8_t[]> bytes(
            new std::uint8_t[AdapterDescriptionFile::kSystemBoardOptionBytes]);
        std::memcpy(bytes.get(), options, AdapterDescriptionFile::kSystemBoardOptionBytes);
        auto d = std::make_unique<AdapterDescription>();
        file.ReadRecord(positions.systemBoard, bytes.get(),
                        AdapterDescriptionFile::kSystemBoardOptionBytes,
                        AdapterDescriptionFile::RecordMode::SystemBoard, *d);
        checkDescription(*d);
    }
    file.Close();
    return 0;
}
