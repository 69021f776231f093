#include "platform/FileOperations.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<const FileOperations*> installed{nullptr};
}

const FileOperations* fileOperations() {
    return installed.load(std::memory_order_acquire);
}

void setFileOperations(const FileOperations* table) {
    installed.store(table, std::memory_order_release);
}

}  // namespace platform
