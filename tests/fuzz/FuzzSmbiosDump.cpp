// A recorded SMBIOS dump of any content, read as KOVSYS32 reads the file KOV_SMBIOS names,
// then turned into the system information it answers with.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/smbios/SmbiosDump.h"
#include "providers/kovsys32/LiveSystemInformation.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the file's size: a read past it shows.
    std::unique_ptr<std::uint8_t[]> file(new std::uint8_t[size]);
    if (size) std::memcpy(file.get(), data, size);
    std::string error;
    auto table = smbiosTableFromDump(file.get(), size, error);
    if (table.has_value() == !error.empty()) fuzzsupport::fail("a table and an error, or neither");
    if (!table) {
        if (error.find('\n') != std::string::npos) fuzzsupport::fail("a message of two lines");
        return 0;
    }
    if (table->size() > size) fuzzsupport::fail("a table longer than the file");
    machine::SystemInformation info = systemInformationFromSmbios(*table);
    if (info.physicalSlots.has_value() != info.systemConfiguration.has_value())
        fuzzsupport::fail("a slot block without a slot count, or the other way");
    return 0;
}
