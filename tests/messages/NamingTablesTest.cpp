// The built-in naming tables against the rows they must hold.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "gatherers/eisa/EisaVendorTable.h"
#include "gatherers/pci/PciClassTable.h"
#include "gatherers/pci/PciVendorTable.h"

TEST(PciVendorTable, RunEndsMapToTheirNumbers) {
    struct Case {
        std::uint16_t vendorId;
        std::uint16_t messageId;
    } cases[] = {
        {0x1002, 31000}, {0x1008, 31006}, {0x100A, 31007}, {0x100D, 31010}, {0x100E, 31041},
        {0x1010, 31011}, {0x1014, 31015}, {0x1016, 31016}, {0x101C, 31022}, {0x101E, 31023},
        {0x1023, 31028}, {0x1025, 31029}, {0x1028, 31030}, {0x1032, 31040}, {0x1033, 31043},
        {0x103C, 31052}, {0x103E, 31053}, {0x1052, 31073}, {0x1054, 31074}, {0x1067, 31093},
        {0x1068, 31095}, {0x106B, 31098}, {0x10B6, 31099}, {0x106C, 31100}, {0x108A, 31130},
        {0x108C, 31131}, {0x108D, 31132}, {0x108F, 31133}, {0x10B5, 31171}, {0x10B7, 31172},
        {0x1108, 31253}, {0x110B, 31254}, {0x111B, 31270}, {0x5333, 31271}, {0x8086, 31272},
        {0x9004, 31273},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pciVendorMessage(c.vendorId), c.messageId) << std::hex << c.vendorId;
}

TEST(PciVendorTable, UncoveredVendorsHaveNoRow) {
    const std::uint16_t none[] = {0x0000, 0x1000, 0x1001, 0x1009, 0x100F, 0x1015, 0x101D,
                                  0x1024, 0x1026, 0x1027, 0x103D, 0x1053, 0x108B, 0x108E,
                                  0x1109, 0x110A, 0x111C, 0x5332, 0x8087, 0x9005, 0xFFFF};
    for (std::uint16_t id : none) EXPECT_EQ(pciVendorMessage(id), 0) << std::hex << id;
}

TEST(PciVendorTable, OrderAndNumbersAsSearched) {
    // Table order matters for a first-match search: 100E and 10B6 sit out of numeric order.
    EXPECT_EQ(kPciVendorTable[0].vendorId, 0x1002);
    EXPECT_EQ(kPciVendorTable[11].vendorId, 0x100E);
    EXPECT_EQ(kPciVendorTable[12].vendorId, 0x1010);
    EXPECT_EQ(kPciVendorTable[kPciVendorRowCount - 1].vendorId, 0x9004);
    std::size_t row10B6 = 0, row106C = 0;
    std::set<std::uint16_t> vendors, numbers;
    for (std::size_t i = 0; i < kPciVendorRowCount; ++i) {
        if (kPciVendorTable[i].vendorId == 0x10B6) row10B6 = i;
        if (kPciVendorTable[i].vendorId == 0x106C) row106C = i;
        vendors.insert(kPciVendorTable[i].vendorId);
        numbers.insert(kPciVendorTable[i].messageId);
    }
    EXPECT_EQ(row106C, row10B6 + 1);
    EXPECT_EQ(vendors.size(), kPciVendorRowCount);
    // 31000 to 31273 without 31042 and 31094, each number once.
    EXPECT_EQ(numbers.size(), kPciVendorRowCount);
    EXPECT_EQ(*numbers.begin(), 31000);
    EXPECT_EQ(*numbers.rbegin(), 31273);
    EXPECT_EQ(numbers.count(31042), 0u);
    EXPECT_EQ(numbers.count(31094), 0u);
}

TEST(PciClassTable, KeysAndWholeClasses) {
    struct Case {
        std::uint16_t base, key, messageId;
    } cases[] = {
        {0, 0x0000, 1559},    {0, 0x0101, 1559},    {0, 0xFFFF, 1559},  // any key
        {1, 0x0000, 1561},    {1, 0x0100, 1562},    {1, 0x0200, 1563}, {1, 0x0300, 1564},
        {1, 0x8000, 1565},    {1, 0x018A, 0},       {1, 0x0001, 0},    {1, 0x0400, 0},
        {2, 0x0000, 1567},    {2, 0x0100, 1568},    {2, 0x0200, 1569}, {2, 0x8000, 1570},
        {2, 0x0300, 0},       {3, 0x0000, 1572},    {3, 0x0100, 1573}, {3, 0x8000, 1574},
        {3, 0x0001, 0},       {3, 0x0200, 0},       {4, 0x0000, 1576}, {4, 0x0100, 1577},
        {4, 0x8000, 1578},    {4, 0x0200, 0},       {5, 0x0000, 1580}, {5, 0x0100, 1581},
        {5, 0x8000, 1582},    {5, 0x0200, 0},       {6, 0x0000, 1584}, {6, 0x0100, 1585},
        {6, 0x0200, 1586},    {6, 0x0300, 1587},    {6, 0x0400, 1588}, {6, 0x0500, 1589},
        {6, 0x8000, 1590},    {6, 0x0600, 0},       {6, 0x0401, 0},    {7, 0x0000, 5067},
        {0x0C, 0x0300, 5067}, {0xFF, 0x1234, 5067}, {0x100, 0, 5067},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pciClassMessage(c.base, c.key), c.messageId)
            << "base " << c.base << " key " << std::hex << c.key;
}

TEST(EisaVendorTable, NumbersFollowTheCodeOrderWithMicSharingMci) {
    struct Case {
        const char* code;
        std::uint16_t messageId;
    } cases[] = {
        {"ACC", 32000}, {"ACK", 32001}, {"MGT", 32151}, {"MCI", 32140},
        {"MIC", 32140}, {"MLX", 32152}, {"ZDS", 32259}, {"ZYT", 32260},
    };
    for (const auto& c : cases) EXPECT_EQ(eisaManufacturerMessage(c.code), c.messageId) << c.code;

    EXPECT_STREQ(kEisaVendorTable[0].code, "ACC");
    EXPECT_STREQ(kEisaVendorTable[kEisaVendorRowCount - 1].code, "ZYT");
    std::set<std::uint16_t> numbers;
    for (std::size_t i = 0; i < kEisaVendorRowCount; ++i) {
        numbers.insert(kEisaVendorTable[i].messageId);
        if (i > 0) {
            EXPECT_LT(std::strcmp(kEisaVendorTable[i - 1].code, kEisaVendorTable[i].code), 0);
        }
    }
    EXPECT_EQ(numbers.size(), 261u);
    EXPECT_EQ(*numbers.begin(), 32000);
    EXPECT_EQ(*numbers.rbegin(), 32260);
}

TEST(EisaVendorTable, ComparesWholeZeroTerminatedCodes) {
    const char* none[] = {"", "AC", "ACCX", "acc", "ABC", "ZZZ", "QXS"};
    for (const char* code : none) EXPECT_EQ(eisaManufacturerMessage(code), 0) << code;
    EXPECT_EQ(eisaManufacturerMessage(nullptr), 0);

    // A code at the very end of the caller's memory: nothing after its NUL may be read
    // (the sanitizer build catches a read past the buffer).
    for (const char* text : {"A", "AC", "ACC"}) {
        std::size_t n = std::strlen(text) + 1;
        char* exact = new char[n];
        std::memcpy(exact, text, n);
        EXPECT_EQ(eisaManufacturerMessage(exact), std::strcmp(text, "ACC") == 0 ? 32000 : 0)
            << text;
        delete[] exact;
    }
}
