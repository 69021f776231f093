// A bag file read piece by piece through a window of a fixed size: the store's header and index
// blocks, and the records a reader wants, without the rest of the file in memory. The index
// blocks of a bag mostly lie in ascending order, so one window read serves many of them.
#pragma once

#include <cstdint>
#include <vector>

#include "host/bag/BagStore.h"
#include "host/system/SharedFileRead.h"

namespace host {

class BagFileWindow : public BagBytes {
  public:
    static constexpr std::size_t kWindow = 64 * 1024;

    explicit BagFileWindow(SharedFileReader& file) : file_(file) {}
    std::uint64_t size() const override { return file_.size(); }
    // Null when the bytes lie outside the file or the file gives fewer.
    const unsigned char* at(std::uint64_t offset, std::size_t length) override;

  private:
    SharedFileReader& file_;
    std::vector<unsigned char> window_;
    std::uint64_t start_ = 0;  // the file offset of window_[0]
};

}  // namespace host
