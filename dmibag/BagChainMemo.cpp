#include "dmibag/BagChainMemo.h"

#include "platform/Platform.h"

namespace bagmemo {

namespace {

struct Memo {
    Memo() : mutex(platform::createMutex()) {}
    ~Memo();
    Memo(const Memo&) = delete;
    Memo& operator=(const Memo&) = delete;

    platform::Mutex* mutex;
    bool remembered = false;
    KnownChain known;
};

// Set when the memo has been destroyed (the library unloads, the process ends): a bag closed
// after that remembers nothing, and an open finds nothing.
bool memoGone = false;

Memo::~Memo() {
    memoGone = true;
    if (mutex) platform::destroyMutex(mutex);
}

// Made at the first use, destroyed with the library's other static objects.
Memo* memo() {
    if (memoGone) return nullptr;
    static Memo m;
    return &m;
}

// Holds the memo's mutex; without one nothing is remembered.
class Guard {
  public:
    explicit Guard(Memo& m) : m_(m), held_(m.mutex && platform::acquireMutex(m.mutex)) {}
    ~Guard() {
        if (held_) platform::releaseMutex(m_.mutex);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    bool held() const { return held_; }

  private:
    Memo& m_;
    bool held_;
};

}  // namespace

bool take(const char* path, std::uint32_t headerOffset, std::uint32_t signature,
          std::uint32_t entriesPerBlock, std::uint32_t firstIndexBlock, KnownChain& known) {
    Memo* memory = memo();
    if (!memory || !path) return false;
    Memo& m = *memory;
    Guard guard(m);
    if (!guard.held() || !m.remembered) return false;
    const KnownChain& k = m.known;
    if (k.path != path || k.headerOffset != headerOffset || k.signature != signature ||
        k.entriesPerBlock != entriesPerBlock || k.firstIndexBlock != firstIndexBlock)
        return false;
    known = std::move(m.known);
    m.known = KnownChain();
    m.remembered = false;
    return true;
}

void keep(KnownChain&& known) {
    Memo* memory = memo();
    if (!memory) return;
    Memo& m = *memory;
    Guard guard(m);
    if (!guard.held()) return;
    m.known = std::move(known);
    m.remembered = true;
}

}  // namespace bagmemo
