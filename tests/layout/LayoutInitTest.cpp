// How the layout gatherer reads the physical slot table: the two calls of the length protocol,
// and which answers replace the table it holds. A scripted system-information library stands
// beside a copy of the built library, so each read can be given a different answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/support/LoadedLibrary.h"
#include "tests/support/TestEnvironment.h"

namespace {

using SetBlockFn = void (*)(const std::uint8_t*, std::uint16_t, std::int32_t);
using CallCountFn = std::int32_t (*)();
using CallFn = void (*)(std::int32_t, std::int32_t*, std::uint16_t*);

// The built library and the scripted provider, copied together into a scratch folder so that
// the library's run path finds the scripted one.
class ScriptedLibrary {
  public:
    ScriptedLibrary() {
        copied_ =
            testsupport::copyFile(testsupport::LoadedLibrary::defaultPath(),
                                  folder_.file("libdovozir.so")) &&
            testsupport::copyFile(testsupport::joinPath(LAYOUT_SCRIPTED_DIR, "libkovsys32.so"),
                                  folder_.file("libkovsys32.so"));
        if (!copied_) return;
        library_ = std::make_unique<testsupport::LoadedLibrary>(folder_.file("libdovozir.so"));
        // The same file again: the loader hands back the instance the library bound.
        provider_ = std::make_unique<testsupport::LoadedLibrary>(folder_.file("libkovsys32.so"));
        setBlock_ = reinterpret_cast<SetBlockFn>(provider_->symbol("ScriptedSetPhysSlotBlock"));
        callCount_ = reinterpret_cast<CallCountFn>(provider_->symbol("ScriptedCallCount"));
        call_ = reinterpret_cast<CallFn>(provider_->symbol("ScriptedCall"));
    }
    ~ScriptedLibrary() {
        library_.reset();
        provider_.reset();
    }

    bool ok() const { return copied_ && library_->ok() && setBlock_ && callCount_ && call_; }
    const testsupport::Exports& vuzi() const { return library_->vuzi(); }

    void answer(const std::vector<std::uint8_t>& block, bool failFill = false) {
        setBlock_(block.data(), static_cast<std::uint16_t>(block.size()), failFill ? 1 : 0);
    }
    void answerNothing() { setBlock_(nullptr, 0, 0); }

    struct Call {
        bool nullBuffer;
        std::uint16_t lengthIn;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls() const {
        std::vector<Call> out;
        for (std::int32_t i = 0; i < callCount_(); ++i) {
            std::int32_t null = 0;
            std::uint16_t length = 0;
            call_(i, &null, &length);
            out.push_back({null != 0, length});
        }
        return out;
    }

    // The packet of the layout gatherer (index 3).
    std::vector<std::uint8_t> packet() const {
        std::vector<std::uint8_t> buffer(vuzi().GetDataBufLen(3, nullptr, 0));
        vuzi().FillDataBuf(3, buffer.data(), nullptr, 0);
        return buffer;
    }

  private:
    testsupport::ScratchDir folder_{false};
    bool copied_ = false;
    std::unique_ptr<testsupport::LoadedLibrary> library_;
    std::unique_ptr<testsupport::LoadedLibrary> provider_;
    SetBlockFn setBlock_ = nullptr;
    CallCountFn callCount_ = nullptr;
    CallFn call_ = nullptr;
};

// A block of `entries` entries of 19 bytes after a 10-byte header; entry i is filled with the
// byte `fill + i`.
std::vector<std::uint8_t> block(std::uint16_t entries, std::uint8_t fill, std::uint16_t wordH,
                                std::uint16_t firstEntry = 10) {
    std::vector<std::uint8_t> b = {0,
                                   0,
                                   static_cast<std::uint8_t>(entries),
                                   0,
                                   19,
                                   0,
                                   static_cast<std::uint8_t>(firstEntry),
                                   0,
                                   static_cast<std::uint8_t>(wordH),
                                   0};
    for (std::uint16_t i = 0; i < entries; ++i)
        b.insert(b.end(), 19, static_cast<std::uint8_t>(fill + i));
    return b;
}

// The packet the gatherer should hand out for a table of `entries` entries made by block().
std::vector<std::uint8_t> packetOf(std::uint16_t entries, std::uint8_t fill, std::uint16_t wordH) {
    const std::uint32_t length = 18 + 19u * entries;
    std::vector<std::uint8_t> p = {static_cast<std::uint8_t>(length),
                                   0,
                                   0,
                                   0,
                                   0x66,
                                   0x30,
                                   0x20,
                                   0x10,
                                   0,
                                   0,
                                   0,
                                   0,
                                   static_cast<std::uint8_t>(entries),
                                   0,
                                   18,
                                   0,
                                   static_cast<std::uint8_t>(wordH),
                                   0};
    for (std::uint16_t i = 0; i < entries; ++i)
        p.insert(p.end(), 19, static_cast<std::uint8_t>(fill + i));
    return p;
}

}  // namespace

TEST(LayoutInit, AsksForTheSizeThenReadsIntoABlockOfThatSize) {
    ScriptedLibrary lib;
    ASSERT_TRUE(lib.ok());
    lib.answer(block(2, 0x40, 1));
    ASSERT_EQ(lib.vuzi().Init(3), 1);
    using Call = ScriptedLibrary::Call;
    EXPECT_EQ(lib.calls(), (std::vector<Call>{{true, 0}, {false, 48}}));
    EXPECT_EQ(lib.packet(), packetOf(2, 0x40, 1));

    // No slot data: the size stays 0 and no second call is made.
    lib.answerNothing();
    ASSERT_EQ(lib.vuzi().Init(3), 1);
    EXPECT_EQ(lib.calls(), (std::vector<Call>{{true, 0}}));
}

TEST(LayoutInit, OnlyABlockWithAFirstEntryOffsetReplacesTheTable) {
    ScriptedLibrary lib;
    ASSERT_TRUE(lib.ok());
    // Before any table: the bare header.
    EXPECT_EQ(lib.packet(), (std::vector<std::uint8_t>{18, 0, 0, 0, 0x66, 0x30, 0x20, 0x10, 0, 0, 0,
                                                       0, 0, 0, 0, 0, 0, 0}));
    lib.answer(block(2, 0x40, 1));
    ASSERT_EQ(lib.vuzi().Init(3), 1);
    const std::vector<std::uint8_t> first = packetOf(2, 0x40, 1);
    ASSERT_EQ(lib.packet(), first);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> block;
        bool failFill;
    } keep[] = {
        {"the read fails", block(3, 0x60, 2), true},
        {"first-entry offset 0", block(3, 0x60, 2, 0), false},
        {"shorter than its header", {0, 0, 1, 0, 19, 0}, false},
    };
    for (const Case& c : keep) {
        SCOPED_TRACE(c.name);
        lib.answer(c.block, c.failFill);
        ASSERT_EQ(lib.vuzi().Init(3), 1);
        EXPECT_EQ(lib.packet(), first);
    }
    lib.answerNothing();
    ASSERT_EQ(lib.vuzi().DMIInit(3, 0x8000), 1);
    EXPECT_EQ(lib.packet(), first);

    // A table without entries replaces it, and so does the next table with entries.
    lib.answer(block(0, 0, 4));
    ASSERT_EQ(lib.vuzi().DMIInit(3, 0x8000), 1);
    EXPECT_EQ(lib.packet(), packetOf(0, 0, 4));
    lib.answer(block(1, 0x70, 5));
    ASSERT_EQ(lib.vuzi().Init(3), 1);
    EXPECT_EQ(lib.packet(), packetOf(1, 0x70, 5));
}
