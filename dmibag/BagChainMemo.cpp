#include "dmibag/BagChainMemo.h"

#include "platform/Platform.h"

namespace bagmemo {

namespace {

struct Memo {
    platform::Mutex* mutex = platform::createMutex();
    bool held = false;
    KnownChain known;
};

// Never destroyed: a bag may be closed while the process ends.
Memo& memo() {
    static Memo* m = new Memo;
    return *m;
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
    Memo& m = memo();
    Guard guard(m);
    if (!guard.held() || !m.held || !path) return false;
    const KnownChain& k = m.known;
    if (k.path != path || k.headerOffset != headerOffset || k.signature != signature ||
        k.entriesPerBlock != entriesPerBlock || k.firstIndexBlock != firstIndexBlock)
        return false;
    known = std::move(m.known);
    m.known = KnownChain();
    m.held = false;
    return true;
}

void keep(KnownChain&& known) {
    Memo& m = memo();
    Guard guard(m);
    if (!guard.held()) return;
    m.known = std::move(known);
    m.held = true;
}

}  // namespace bagmemo
