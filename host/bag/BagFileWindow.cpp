#include "host/bag/BagFileWindow.h"

#include <algorithm>

namespace host {

const unsigned char* BagFileWindow::at(std::uint64_t offset, std::size_t length) {
    const std::uint64_t size = file_.size();
    if (offset > size || length > size - offset) return nullptr;
    if (offset >= start_ && offset + length <= start_ + window_.size())
        return window_.data() + (offset - start_);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(std::max(length, kWindow), size - offset));
    window_.resize(want);
    start_ = offset;
    const std::size_t got = file_.readAt(offset, want, window_.data());
    window_.resize(got);
    if (got < length) return nullptr;
    return window_.data();
}

}  // namespace host
