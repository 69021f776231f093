// DMI rows, attributes and row indexes in the bag.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "base/ByteOrder.h"
#include "dmibag/BagFile.h"
#include "dmibag/DMIAttributeRecord.h"
#include "dmibag/DMIClock.h"
#include "dmibag/DMIFillBag.h"
#include "dmibag/DMIGroup0Record.h"
#include "dmibag/DMIGroupRecord.h"
#include "dmibag/DMIRecordFormat.h"
#include "tests/dmibag/BagTestSupport.h"
#include "tests/support/TestEnvironment.h"

using namespace bagtest;

namespace {

constexpr std::uint16_t kGroup = 36;

std::uint32_t rowKey(std::uint16_t row) {
    return (std::uint32_t{kGroup} << 16) | row;
}
// The group's row index is kept under row number 0xFFFF, here key 0x0024FFFF, beside rows such as
// 0x00240001.
constexpr std::uint32_t kIndexKey = (std::uint32_t{kGroup} << 16) | 0xFFFF;

// Gives each test an empty bag of its own in a scratch directory. The record classes save their
// changes when they are destroyed, so the tests put them in inner braces and look at the stored
// bytes with record() only after the closing brace.
class DmiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bag_ = std::make_unique<BagFile>(dir_.file("KOVRDMI.BAG").c_str(), 0, kSig, kN, 0xFFFFFFFF,
                                         false, true);
        ASSERT_TRUE(bag_->isOpen());
    }
    BagFile* bag() { return bag_.get(); }
    // Asks for the length first with a null buffer, then reads into a buffer of that size. A
    // missing key and an empty record both come back as no bytes, so tests that care about absence
    // ask Exists instead.
    Bytes record(std::uint32_t key) {
        std::uint32_t length = 0;
        if (!bag_->Read(key, nullptr, length)) return {};
        Bytes b(length);
        std::uint32_t capacity = length;
        if (length && !bag_->Read(key, b.data(), capacity)) return {};
        return b;
    }
    // A failed ASSERT here leaves only this helper; the calling test is marked as failed but goes
    // on.
    void store(std::uint32_t key, const Bytes& b) {
        ASSERT_TRUE(bag_->Write(key, b.data(), static_cast<std::uint32_t>(b.size())));
    }
    // A row record by hand: tag, expiry, count, then the attribute bytes.
    static Bytes row(std::uint32_t tag, std::uint32_t expiry, std::uint32_t count,
                     const Bytes& attributes = {}) {
        // The count is written as given and is not compared with the attribute bytes, which lets
        // tests build rows that contradict themselves.
        Bytes b(12);
        put32(b, 0, tag);
        put32(b, 4, expiry);
        put32(b, 8, count);
        b.insert(b.end(), attributes.begin(), attributes.end());
        return b;
    }
    static Bytes integerAttribute(std::uint32_t id, std::uint32_t value, std::uint16_t type = 5) {
        // Id at 0, length at 4, type at 8, value at 10; the last of the 15 bytes stays zero from
        // the vector's construction.
        Bytes b(15);
        put32(b, 0, id);
        put32(b, 4, 15);
        put16(b, 8, type);
        put32(b, 10, value);
        return b;
    }

    // Declared before bag_ so that it is destroyed after it: the bag is closed before its
    // directory goes away.
    testsupport::ScratchDir dir_{false};
    std::unique_ptr<BagFile> bag_;
};

}  // namespace

// A row is a 12-byte header followed by its attributes, so one integer gives 12 + 15 = 27 bytes.
// The attribute starts at 12, which puts its id at 12, length at 16, type at 20, value at 22 and
// closing zero byte at 26.
TEST_F(DmiTest, IntegerMinusOneIsA15ByteRecord) {
    {
        DMIGroupRecord r(bag(), kGroup, 1, 0, kDmiNeverExpires);
        EXPECT_EQ(r.SetIntegerAttribute(2, dmirecord::kTypeInteger, static_cast<std::uint32_t>(-1)),
                  1);
        ASSERT_EQ(r.usedLength(), 27u);
        EXPECT_EQ(r.capacity(), 100u);
        EXPECT_EQ(r.numAttributes(), 1u);
    }
    Bytes b = record(rowKey(1));
    ASSERT_EQ(b.size(), 27u);
    EXPECT_EQ(get32(b, 0), rowKey(1)) << "tag = key";
    EXPECT_EQ(get32(b, 4), 0xFFFFFFFFu) << "lifetime -1: never expires";
    EXPECT_EQ(get32(b, 8), 1u);
    EXPECT_EQ(get32(b, 12), 2u);
    EXPECT_EQ(get32(b, 16), 15u);
    EXPECT_EQ(get16(b, 20), 5u);
    EXPECT_EQ(get32(b, 22), 0xFFFFFFFFu);
    EXPECT_EQ(b[26], 0u);
}

// A text attribute takes 14 bytes up to its characters (id, length, type, count), then the
// characters and three zero bytes: 17 when empty, 14 + 5 + 3 = 22 for "Intel". A null text is
// stored like an empty one. The three attributes therefore start at 12, 29 and 46, and "Intel" at
// 46 + 14 = 60.
TEST_F(DmiTest, EmptyDisplayStringIsA17ByteRecord) {
    {
        DMIGroupRecord r(bag(), kGroup, 1, 0, -1);
        EXPECT_EQ(r.SetStringAttribute(3, dmirecord::kTypeDisplayString, ""), 1);
        EXPECT_EQ(r.SetStringAttribute(4, dmirecord::kTypeDisplayString, nullptr), 1);
        EXPECT_EQ(r.SetStringAttribute(5, dmirecord::kTypeDisplayString, "Intel"), 1);
    }
    Bytes b = record(rowKey(1));
    ASSERT_EQ(b.size(), 12u + 17 + 17 + 22);
    EXPECT_EQ(get32(b, 8), 3u);
    EXPECT_EQ(get32(b, 12), 3u);
    EXPECT_EQ(get32(b, 16), 17u);
    EXPECT_EQ(get16(b, 20), 8u);
    EXPECT_EQ(get32(b, 22), 0u);
    EXPECT_EQ(get32(b, 29), 4u);
    EXPECT_EQ(get32(b, 33), 17u);
    EXPECT_EQ(get32(b, 46), 5u);
    EXPECT_EQ(get32(b, 50), 22u);
    EXPECT_EQ(get32(b, 56), 5u);
    EXPECT_EQ(std::string(b.begin() + 60, b.begin() + 65), "Intel");
    EXPECT_EQ(b[65] | b[66] | b[67], 0);
}

TEST_F(DmiTest, OtherEncodingsHaveTheirTableLengths) {
    // With a null bag the row lives in memory alone, which is enough to check lengths.
    DMIGroupRecord r(nullptr, kGroup, 1, 0, -1);
    DMIAttributeRecord counter64(nullptr, 1, 2,
                                 DMIAttributeRecord::Integer64{0x1122334455667788ull});
    // 10 bytes before the value, 8 for the value and a zero byte make 19. The value is stored low
    // byte first from offset 10, so byte 14 is the lowest byte of the upper half, 0x44, and
    // value() gives just the lower half.
    EXPECT_EQ(counter64.length(), 19u);
    EXPECT_EQ(counter64.value(), 0x55667788u);
    EXPECT_EQ(counter64.bytes()[14], 0x44);
    EXPECT_EQ(counter64.bytes()[18], 0);
    const unsigned char octets[3] = {0, 1, 2};
    DMIAttributeRecord os(nullptr, 2, 7, DMIAttributeRecord::Octets{octets, 3});
    // Octet strings are laid out like texts, 14 + 3 + 3 bytes, and their count lets them contain a
    // zero byte.
    EXPECT_EQ(os.length(), 20u);
    EXPECT_EQ(os.value(), 3u);
    DMIAttributeRecord date(nullptr, 3, DMIAttributeRecord::DateText{"19990101000000.000000+000"});
    // A date has no count before it: its 25 characters start at offset 10, where other types keep
    // their value.
    EXPECT_EQ(date.length(), 39u);
    EXPECT_EQ(date.type(), 11);
    EXPECT_EQ(std::memcmp(date.bytes() + 10, "19990101000000.000000+000", 25), 0);
    DMIAttributeRecord gauge(nullptr, 9, 3, std::uint32_t{77});
    EXPECT_EQ(gauge.length(), 15u);
    EXPECT_EQ(gauge.id(), 9);
    EXPECT_EQ(gauge.type(), 3);

    // 65,541 characters leave a count of 5, and the record's length follows that count: 14 + 5 + 3
    // = 22.
    std::string longText(65536 + 5, 'x');
    DMIAttributeRecord wrapped(nullptr, 4, 8, longText.c_str());
    EXPECT_EQ(wrapped.value(), 5u) << "n is the length modulo 65536";
    EXPECT_EQ(wrapped.length(), 22u);

    EXPECT_EQ(r.SetInteger64Attribute(1, 6, 5), 1);
    EXPECT_EQ(r.SetOctetStringAttribute(2, octets, 3), 1);
    EXPECT_EQ(r.SetDateAttribute(3, "19990101000000.000000+000"), 1);
    EXPECT_EQ(r.usedLength(), 12u + 19 + 20 + 39);
}

// Attribute 2 begins at 12 + 15 = 27 and its text 14 bytes later. When its length changes from 20
// to 23, attribute 3 slides down to 27 and attribute 2 is written again at 42, so the order of
// attributes in a row is not the order of their ids.
TEST_F(DmiTest, SameLengthOverwritesInPlaceOtherLengthMovesToTheEnd) {
    DMIGroupRecord r(bag(), kGroup, 1, 0, -1);
    r.SetIntegerAttribute(1, 5, 10);
    r.SetStringAttribute(2, 8, "abc");
    r.SetIntegerAttribute(3, 5, 30);
    Bytes before(r.bytes(), r.bytes() + r.usedLength());
    r.SetStringAttribute(2, 8, "xyz");  // same length: in place
    ASSERT_EQ(r.usedLength(), before.size());
    EXPECT_EQ(std::string(r.bytes() + 12 + 15 + 14, r.bytes() + 12 + 15 + 17), "xyz");
    r.SetStringAttribute(2, 8, "longer");  // another length: removed, appended
    EXPECT_EQ(r.numAttributes(), 3u);
    ASSERT_EQ(r.usedLength(), 12u + 15 + 15 + 23);
    EXPECT_EQ(get32(Bytes(r.bytes(), r.bytes() + r.usedLength()), 12), 1u);
    EXPECT_EQ(le::get32(r.bytes(), 27), 3u);
    EXPECT_EQ(le::get32(r.bytes(), 42), 2u);
    // FindAttribute hands back an object that the caller must delete, or null when the id isn't
    // there.
    std::unique_ptr<DMIAttributeRecord> a(r.FindAttribute(2));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->length(), 23u);
    // The value bytes of a text start with its 4-byte count, which is skipped here.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->valueBytes()) + 4, 6), "longer");
    EXPECT_EQ(r.FindAttribute(9), nullptr);
}

// The fourth constructor argument is a bit mask of key attributes: 1 makes attribute 1 the key, 3
// makes attributes 1 and 2 the key. A single integer key gives the tag directly, so attribute 2's
// value of 99 plays no part in the first case. Several keys are written out as hexadecimal text
// and hashed.
TEST_F(DmiTest, RowTagsOfTheSpecExamples) {
    {
        DMIGroupRecord r(nullptr, kGroup, 1, 1, -1);
        r.SetIntegerAttribute(1, 5, 7);
        r.SetIntegerAttribute(2, 5, 99);
        r.SetStringAttribute(3, 8, "x");
        EXPECT_EQ(r.ComputeRowTag(), 7);
    }
    {
        DMIGroupRecord r(nullptr, kGroup, 1, 1, -1);
        r.SetInteger64Attribute(1, 6, 0xABCD000000000005ull);
        EXPECT_EQ(r.ComputeRowTag(), 4) << "low 32 bits minus 1";
    }
    {
        DMIGroupRecord r(nullptr, kGroup, 1, 3, -1);
        r.SetIntegerAttribute(1, 5, 1);
        r.SetIntegerAttribute(2, 5, 2);
        EXPECT_EQ(r.ComputeRowTag(), 38635) << "hash of 0000000100000002";
    }
    {
        DMIGroupRecord r(nullptr, kGroup, 1, 1, -1);
        // The hash of an empty text is 0, and 0 % 64000 + 1000 = 1000.
        EXPECT_EQ(r.ComputeRowTag(), 1000) << "no key: the empty text";
        r.SetStringAttribute(1, 8, "text key");
        EXPECT_EQ(r.ComputeRowTag(), 0xFFFF) << "a key of another type";
    }
    {
        // Two keys, one of them 64-bit: "00000001" + the four words "0005", "0000", "0000",
        // "0000": h over 24 characters, then mod 64000 + 1000.
        DMIGroupRecord r(nullptr, kGroup, 1, 3, -1);
        r.SetIntegerAttribute(1, 1, 1);
        r.SetInteger64Attribute(2, 2, 5);  // type 2 is not a key type: 0xFFFF
        EXPECT_EQ(r.ComputeRowTag(), 0xFFFF);
        DMIGroupRecord s(nullptr, kGroup, 1, 3, -1);
        s.SetIntegerAttribute(1, 3, 1);
        s.SetInteger64Attribute(2, 6, 5);
        // The expected tag is worked out here with the same 32-bit wraparound as the hash, so h
        // must stay unsigned. The 64-bit key contributes its 16-bit words lowest first, hence
        // "0005" ahead of the zeros.
        std::uint32_t h = 0;
        for (char c : std::string("00000001") + "0005000000000000") h = h * 65u + c;
        EXPECT_EQ(s.ComputeRowTag(), h % 64000 + 1000);
    }
}

// The index has an 8-byte header (node count, first tag, last tag) and 8 bytes for each node: tag,
// row, next tag, previous tag. One node gives 16 bytes and two give 24, with the second node
// starting at 16.
TEST_F(DmiTest, RegisterRowBuildsTheIndexInOrder) {
    {
        DMIGroupRecord r(bag(), kGroup, 1, 1, -1);
        r.SetIntegerAttribute(1, 5, 7);
        r.SetIntegerAttribute(2, 5, 0);
        r.SetStringAttribute(3, 8, "a");
        EXPECT_EQ(r.RegisterRow(), 1);
        EXPECT_EQ(r.rowTag(), 0xFFFF) << "set back for the next RegisterRow";
    }
    Bytes x = record(kIndexKey);
    ASSERT_EQ(x.size(), 16u);
    EXPECT_EQ(get32(x, 0), 1u);
    EXPECT_EQ(get16(x, 4), 7u);
    EXPECT_EQ(get16(x, 6), 7u);
    EXPECT_EQ(get16(x, 8), 7u);
    EXPECT_EQ(get16(x, 10), 1u);
    EXPECT_EQ(get16(x, 12), 0xFFFFu);
    EXPECT_EQ(get16(x, 14), 0xFFFFu);
    {
        DMIGroupRecord r(bag(), kGroup, 2, 1, -1);
        r.SetIntegerAttribute(1, 5, 9);
        r.RegisterRow();
    }
    x = record(kIndexKey);
    ASSERT_EQ(x.size(), 24u);
    EXPECT_EQ(get32(x, 0), 2u);
    EXPECT_EQ(get16(x, 4), 7u);
    EXPECT_EQ(get16(x, 6), 9u);
    EXPECT_EQ(get16(x, 12), 9u) << "node 7's next";
    EXPECT_EQ(get16(x, 16), 9u);
    EXPECT_EQ(get16(x, 18), 2u);
    EXPECT_EQ(get16(x, 20), 0xFFFFu);
    EXPECT_EQ(get16(x, 22), 7u) << "node 9's prev";
    {
        // Tag 7 is already in the index, so registering row 5 under it changes that node's row and
        // adds no node.
        DMIGroupRecord r(bag(), kGroup, 5, 1, -1);
        r.SetIntegerAttribute(1, 5, 7);
        r.RegisterRow();
    }
    Bytes y = record(kIndexKey);
    ASSERT_EQ(y.size(), 24u);
    // Byte 10 is the low byte of the first node's row; patching the earlier copy checks that every
    // other byte stayed the same.
    x[10] = 5;  // only node 7's row changed
    EXPECT_EQ(y, x);
}

// Slots are filled in the order of writing. RegisterRow stores the index while the row itself
// waits for the record's destruction, so the index takes slot 0 and the row slot 1.
TEST_F(DmiTest, TheIndexIsWrittenBeforeTheRow) {
    {
        DMIGroupRecord r(bag(), kGroup, 1, 1, -1);
        r.SetIntegerAttribute(1, 5, 7);
        r.RegisterRow();
    }
    // The bag is destroyed before its file is read, so the check doesn't depend on what an open
    // bag has written out so far.
    bag_.reset();
    Bytes b = readBytes(dir_.file("KOVRDMI.BAG"));
    EXPECT_EQ(entryAt(b, kFirst, 0).key, kIndexKey);
    EXPECT_EQ(entryAt(b, kFirst, 1).key, rowKey(1));
}

// Loading the row computes its tag from the stored key, 7. The first RegisterRow uses that tag
// although the key is 8 by then, and resets it; the second computes 8. Both nodes then point to
// row 3.
TEST_F(DmiTest, AnExistingRowKeepsTheTagOfItsStoredKeys) {
    store(rowKey(3), row(rowKey(3), 0, 1, integerAttribute(1, 7)));
    {
        DMIGroupRecord r(bag(), kGroup, 3, 1, -1);
        EXPECT_EQ(r.rowTag(), 7);
        r.SetIntegerAttribute(1, 5, 8);
        r.RegisterRow();  // tag 7, computed at load
        r.RegisterRow();  // tag 8, computed afresh
    }
    Bytes x = record(kIndexKey);
    ASSERT_EQ(x.size(), 24u);
    EXPECT_EQ(get16(x, 8), 7u);
    EXPECT_EQ(get16(x, 10), 3u);
    EXPECT_EQ(get16(x, 16), 8u);
    EXPECT_EQ(get16(x, 18), 3u);
}

// The stored row and index are well formed but hold nothing, and loading and destroying them is
// enough to remove them. Malformed records are different: those stay as they are until something
// is changed.
TEST_F(DmiTest, EmptyRowsAndEmptyIndexesAreDeletedOnSave) {
    store(rowKey(4), row(rowKey(4), 0, 0));
    Bytes emptyIndex(8);
    put32(emptyIndex, 0, 0);
    put16(emptyIndex, 4, 0xFFFF);
    put16(emptyIndex, 6, 0xFFFF);
    store(kIndexKey, emptyIndex);
    { DMIGroupRecord r(bag(), kGroup, 4, 0, -1); }
    EXPECT_FALSE(bag()->Exists(rowKey(4)));
    {
        DMIGroup0Record x(bag(), kGroup);
        EXPECT_EQ(x.numRows(), 0u);
    }
    EXPECT_FALSE(bag()->Exists(kIndexKey));
    // A row constructed and destroyed without a change writes nothing.
    { DMIGroupRecord r(bag(), kGroup, 6, 1, -1); }
    EXPECT_FALSE(bag()->Exists(rowKey(6)));
}

// A lifetime of -1 stores 0xFFFFFFFF, a positive one is added to the current time, and 0 sets no
// expiry of its own: a new row gets 0 and a stored row keeps what it had. Each case sets an
// attribute because an unchanged row isn't saved.
TEST_F(DmiTest, ExpiryFollowsTheLifetime) {
    {
        DMIGroupRecord r(bag(), kGroup, 1, 0, -1);
        r.SetIntegerAttribute(1, 5, 1);
    }
    EXPECT_EQ(get32(record(rowKey(1)), 4), 0xFFFFFFFFu);
    {
        DMIGroupRecord r(bag(), kGroup, 2, 0, 0);
        r.SetIntegerAttribute(1, 5, 1);
    }
    EXPECT_EQ(get32(record(rowKey(2)), 4), 0u) << "lifetime 0 on a new row";
    store(rowKey(3), row(rowKey(3), 1234, 1, integerAttribute(1, 7)));
    {
        DMIGroupRecord r(bag(), kGroup, 3, 0, 0);
        r.SetIntegerAttribute(2, 5, 1);
    }
    Bytes b = record(rowKey(3));
    EXPECT_EQ(get32(b, 4), 1234u) << "lifetime 0 keeps the stored expiry";
    EXPECT_EQ(get32(b, 8), 2u);
    // The clock may tick while the row is built, so the expiry is checked against readings taken
    // before and after.
    const std::uint32_t before = dmiclock::now();
    {
        DMIGroupRecord r(bag(), kGroup, 4, 0, 600);
        r.SetIntegerAttribute(1, 5, 1);
    }
    const std::uint32_t after = dmiclock::now();
    const std::uint32_t expiry = get32(record(rowKey(4)), 4);
    EXPECT_GE(expiry, before + 600);
    EXPECT_LE(expiry, after + 600);
}

// tm_year counts from 1900, so 91 is one year after the start: 360 * 86400 = 31,104,000 seconds.
// With 2 days, 3 hours, 4 minutes and 5 seconds the sum is 31,287,845.
TEST(DmiClock, CountsYearsOf360DaysFrom1990) {
    std::tm t{};
    t.tm_year = 91;
    t.tm_yday = 2;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 5;
    EXPECT_EQ(dmiclock::fromLocalTime(t), 31104000u + 2 * 86400u + 3 * 3600u + 4 * 60u + 5u);
    t.tm_year = 90;
    t.tm_yday = t.tm_hour = t.tm_min = t.tm_sec = 0;
    EXPECT_EQ(dmiclock::fromLocalTime(t), 0u);
}

// A row's first field must equal its key. A record with another tag loads as no attributes at all,
// so the later save holds attribute 2 alone and nothing of the foreign attribute 1.
TEST_F(DmiTest, ARecordWithAnotherTagIsIgnoredAndReplaced) {
    Bytes foreign = row(0x12345678, 0, 1, integerAttribute(1, 7));
    store(rowKey(1), foreign);
    {
        DMIGroupRecord r(bag(), kGroup, 1, 1, -1);
        EXPECT_EQ(r.numAttributes(), 0u);
    }
    EXPECT_EQ(record(rowKey(1)), foreign) << "untouched without a change";
    {
        DMIGroupRecord r(bag(), kGroup, 1, 1, -1);
        r.SetIntegerAttribute(2, 5, 3);
    }
    Bytes b = record(rowKey(1));
    ASSERT_EQ(b.size(), 27u);
    EXPECT_EQ(get32(b, 0), rowKey(1));
    EXPECT_EQ(get32(b, 8), 1u);
    EXPECT_EQ(get32(b, 12), 2u);
}

TEST_F(DmiTest, MalformedRowRecordsAreTreatedAsAbsent) {
    const std::uint32_t k = rowKey(1);
    Bytes shortString = integerAttribute(1, 7);
    // The integer's value 7 sits at offset 10, where a text keeps its count, so changing the type
    // is enough to make it claim 7 characters.
    put16(shortString, 8, 8);  // a display string with n = 7 in 15 bytes: 14 + 7 > 15
    Bytes lengthZero = integerAttribute(1, 7);
    put32(lengthZero, 4, 0);
    Bytes pastEnd = integerAttribute(1, 7);
    put32(pastEnd, 4, 16);
    Bytes tooShortForType = integerAttribute(1, 7);
    // The case below also cuts the attribute to 12 bytes, so its length agrees with the record's
    // end and only the type's need for more bytes is violated.
    put32(tooShortForType, 4, 12);
    const Bytes cases[] = {
        Bytes{0x01, 0x00, 0x24, 0x00, 0, 0, 0, 0},      // shorter than its header
        row(k, 0, 2, integerAttribute(1, 7)),           // NumAttributes larger than held
        row(k, 0, 0xFFFFFFFF, integerAttribute(1, 7)),  // ... far larger
        row(k, 0, 1, lengthZero),                       // an attribute of length 0
        row(k, 0, 1, pastEnd),                          // past the end
        row(k, 0, 1, Bytes(tooShortForType.begin(), tooShortForType.begin() + 12)),
        row(k, 0, 1, shortString),     // a text past the end
        row(k, 0, 0, Bytes{1, 2, 3}),  // bytes after the last attribute
    };
    // Each bad record goes through three steps: it loads as an empty row without a tag, it
    // survives an unchanged load byte for byte, and the first change replaces it with a 27-byte
    // row, whose value is at 12 + 10 = 22.
    for (const Bytes& bad : cases) {
        store(k, bad);
        {
            DMIGroupRecord r(bag(), kGroup, 1, 1, -1);
            EXPECT_EQ(r.numAttributes(), 0u);
            EXPECT_EQ(r.bytes(), nullptr);
            EXPECT_EQ(r.rowTag(), 0xFFFF);
        }
        EXPECT_EQ(record(k), bad) << "not changed: not saved";
        {
            DMIGroupRecord r(bag(), kGroup, 1, 1, -1);
            r.SetIntegerAttribute(1, 5, 9);
        }
        Bytes b = record(k);
        ASSERT_EQ(b.size(), 27u);
        EXPECT_EQ(get32(b, 8), 1u);
        EXPECT_EQ(get32(b, 22), 9u);
    }
}

// An index must be exactly 8 + 8 * count bytes long. Four bytes can't hold the header, a count of
// 5 needs 48 bytes but has 16, and a count of 1 needs 16 but has 20.
TEST_F(DmiTest, MalformedIndexesAreTreatedAsAbsent) {
    Bytes fourBytes{1, 0, 0, 0};
    Bytes tooMany(16);
    put32(tooMany, 0, 5);
    Bytes trailing(20);
    put32(trailing, 0, 1);
    const Bytes cases[] = {fourBytes, tooMany, trailing, Bytes{}};
    for (const Bytes& bad : cases) {
        // An empty vector's data() may be null, so the empty record is written from a non-null
        // pointer instead.
        if (bad.empty())
            ASSERT_TRUE(bag()->Write(kIndexKey, "", 0));
        else
            store(kIndexKey, bad);
        {
            DMIGroup0Record x(bag(), kGroup);
            EXPECT_EQ(x.bytes(), nullptr);
            EXPECT_EQ(x.FindNode(0), nullptr);
        }
        EXPECT_EQ(record(kIndexKey), bad);
        {
            DMIGroupRecord r(bag(), kGroup, 2, 1, -1);
            r.SetIntegerAttribute(1, 5, 11);
            r.RegisterRow();
        }
        Bytes x = record(kIndexKey);
        ASSERT_EQ(x.size(), 16u);
        EXPECT_EQ(get32(x, 0), 1u);
        EXPECT_EQ(get16(x, 8), 11u);
        EXPECT_EQ(get16(x, 10), 2u);
    }
}

// 0xFFFF also marks the end of the links, so it can't serve as a tag to look up, and setting it
// twice adds two nodes. Tag 9 is still found behind them, although node 7's next looks like an
// end: a lookup must not stop there. Four nodes take 8 + 4 * 8 = 40 bytes.
TEST_F(DmiTest, KeyTagFFFFNodesAreStoredButNeverFound) {
    DMIGroup0Record x(bag(), kGroup);
    x.SetNode(7, 1);
    x.SetNode(0xFFFF, 2);
    x.SetNode(0xFFFF, 3);
    x.SetNode(9, 4);
    EXPECT_EQ(x.numRows(), 4u);
    EXPECT_EQ(x.FindNode(0xFFFF), nullptr);
    ASSERT_NE(x.FindNode(9), nullptr);
    EXPECT_EQ(get16(Bytes(x.bytes(), x.bytes() + x.usedLength()), 12), 0xFFFFu)
        << "node 7's next is the tag 0xFFFF";
    EXPECT_EQ(x.usedLength(), 40u);
    EXPECT_EQ(x.capacity(), 100u);
}

TEST_F(DmiTest, IndexBuffersGrowBySixteenBytes) {
    // A loaded index fills its buffer exactly; each new node then grows it by 16 bytes.
    {
        DMIGroup0Record x(bag(), kGroup);
        x.SetNode(1, 1);
    }
    DMIGroup0Record x(bag(), kGroup);
    // One node needs 16 bytes. The second needs 24 and takes the buffer to 32, the third fills it
    // exactly, and the fourth needs 40 and takes it to 48.
    EXPECT_EQ(x.capacity(), 16u);
    x.SetNode(2, 2);
    EXPECT_EQ(x.capacity(), 32u);
    x.SetNode(3, 3);
    EXPECT_EQ(x.capacity(), 32u);
    x.SetNode(4, 4);
    EXPECT_EQ(x.capacity(), 48u);
}

// Five integers use 12 + 5 * 15 = 87 bytes and fit in the first 100; the sixth needs 102. The
// 300-character text takes 14 + 300 + 3 = 317 bytes, more than 100, so the buffer grows by that
// length.
TEST_F(DmiTest, RowBuffersGrowByAtLeastAHundredBytes) {
    DMIGroupRecord r(nullptr, kGroup, 1, 0, -1);
    for (std::uint16_t id = 1; id <= 5; ++id) r.SetIntegerAttribute(id, 5, id);
    EXPECT_EQ(r.usedLength(), 87u);
    EXPECT_EQ(r.capacity(), 100u);
    r.SetIntegerAttribute(6, 5, 6);
    EXPECT_EQ(r.capacity(), 200u);
    std::string big(300, 'b');
    r.SetStringAttribute(7, 8, big.c_str());
    EXPECT_EQ(r.capacity(), 200u + 317u);
}

// Setting attributes and registering still report success without a bag, and the records'
// destructors run at the end with nowhere to save.
TEST(DmiNullBag, EveryOperationDoesNothing) {
    DMIGroupRecord r(nullptr, 36, 1, 1, -1);
    EXPECT_EQ(r.SetIntegerAttribute(1, 5, 1), 1);
    EXPECT_EQ(r.SetStringAttribute(2, 8, "x"), 1);
    EXPECT_EQ(r.RegisterRow(), 1);
    DMIGroup0Record x(nullptr, 36);
    x.SetNode(1, 1);
}

// A fill's rows are registered in the index it keeps (DMIFillBag::setKeptNode), in place; a
// bag that no fill holds goes through DMIGroup0Record. The same rows leave the same index
// bytes either way, after every step: new tags (past the 64 nodes from which the kept index
// finds tags by their places), a tag moved to another row, the same row again, and tags
// 0xFFFF, which are appended each time and never found.
TEST(DmiFillIndex, RowsRegisteredInAFillLeaveTheBytesOfRowsRegisteredOneByOne) {
    testsupport::ScratchDir dir(false);
    const std::string plainPath = dir.file("plain.bag"), fillPath = dir.file("fill.bag");
    BagFile plain(plainPath.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, true);
    DMIFillBag fill(fillPath.c_str(), kSig, false);
    ASSERT_TRUE(plain.isOpen());
    ASSERT_TRUE(fill.isOpen());
    auto indexOf = [](BagFile& bag) {
        std::uint32_t length = 0;
        if (!bag.Read(kIndexKey, nullptr, length)) return Bytes{};
        Bytes b(length);
        if (!bag.Read(kIndexKey, b.data(), length)) return Bytes{};
        return b;
    };
    // (row, key value): a string key gives the tag 0xFFFF.
    std::vector<std::pair<std::uint16_t, std::int64_t>> steps;
    // The values 1003 to 1270, three apart, are integer keys and so become the tags themselves; a
    // negative value below selects the string key.
    for (std::uint16_t r = 1; r <= 90; ++r) steps.push_back({r, 1000 + 3 * r});
    steps.push_back({92, -1});
    steps.push_back({91, 1000 + 3 * 50});  // the tag of row 50, now row 91
    steps.push_back({91, 1000 + 3 * 50});  // again: nothing changes
    steps.push_back({94, -1});
    steps.push_back({93, 5});
    steps.push_back({95, 1000 + 3 * 90});  // the last node's tag, now row 95
    // (a row already stored keeps the tag of its stored key: row 7 stays tag 1021)
    steps.push_back({7, 9});
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto [row, value] = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ": row " + std::to_string(row));
        // The cast gives both list elements the same type, which a braced list in a range-for
        // needs. Each record is destroyed before the next bag's turn, so both bags have saved the
        // step when the indexes are compared.
        for (BagFile* bag : {&plain, static_cast<BagFile*>(&fill)}) {
            DMIGroupRecord record(bag, kGroup, row, 1, kDmiNeverExpires);
            if (value < 0)
                record.SetStringAttribute(1, 8, "no number");
            else
                record.SetIntegerAttribute(1, 5, static_cast<std::uint32_t>(value));
            record.RegisterRow();
        }
        const Bytes want = indexOf(plain);
        ASSERT_FALSE(want.empty());
        ASSERT_EQ(indexOf(fill), want);
    }
    // Rows 1 to 90 give 90 nodes, and rows 92, 93 and 94 add three. Rows 91 and 95 take over the
    // tags 1150 and 1270, and row 7 keeps its own, so none of these adds a node.
    EXPECT_EQ(get32(indexOf(fill), 0), 93u);  // and rows 92 and 94 (tag 0xFFFF), 93 (tag 5)
    EXPECT_FALSE(fill.faulted());
}
