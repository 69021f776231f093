// Which bytes of a bag file are already known to belong to something (the header, an index
// block, a record, a free extent), as a set of disjoint intervals: what the repair and the
// search for index blocks cut off from the chain must never read anything into.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>

namespace host {

class ByteClaims {
  public:
    // No byte of [at, at + length) is claimed (an empty range is always free).
    bool free(std::uint64_t at, std::uint64_t length) const {
        if (length == 0) return true;
        auto it = claimed_.upper_bound(at);  // the first interval beginning after `at`
        if (it != claimed_.end() && it->first < at + length) return false;
        if (it == claimed_.begin()) return true;
        return std::prev(it)->second <= at;
    }
    bool used(std::uint64_t at) const { return !free(at, 1); }

    // Claims [at, at + length), merging with what touches it.
    void claim(std::uint64_t at, std::uint64_t length) {
        if (length == 0) return;
        std::uint64_t begin = at, end = at + length;
        auto it = claimed_.upper_bound(begin);
        // The usual case, a bag's areas one after another: the interval before grows in place
        // (no node is freed and made anew for every record).
        if (it != claimed_.begin() && std::prev(it)->second >= begin &&
            (it == claimed_.end() || it->first > end)) {
            auto before = std::prev(it);
            if (before->second < end) before->second = end;
            return;
        }
        if (it != claimed_.begin() && std::prev(it)->second >= begin) --it;
        while (it != claimed_.end() && it->first <= end) {
            if (it->first < begin) begin = it->first;
            if (it->second > end) end = it->second;
            it = claimed_.erase(it);
        }
        claimed_.emplace(begin, end);
    }

    // The first claimed byte at or after `at`, or `limit` when there is none before it.
    std::uint64_t nextUsed(std::uint64_t at, std::uint64_t limit) const {
        auto it = claimed_.upper_bound(at);
        if (it != claimed_.begin() && std::prev(it)->second > at) return at;
        return it == claimed_.end() || it->first > limit ? limit : it->first;
    }
    // The first free byte at or after `at`.
    std::uint64_t nextFree(std::uint64_t at) const {
        auto it = claimed_.upper_bound(at);
        if (it != claimed_.begin() && std::prev(it)->second > at) return std::prev(it)->second;
        return at;
    }

  private:
    std::map<std::uint64_t, std::uint64_t> claimed_;  // begin -> end, disjoint, not touching
};

}  // namespace host
