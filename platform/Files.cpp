// The file operations of Platform.h: each goes to the FileOperations table a test installed,
// or else to the system's own call in the backend.
#include "platform/FileOperations.h"
#include "platform/Platform.h"
#include "platform/SystemFiles.h"

namespace platform {

OpenStatus openExistingFile(const char* path, bool readOnly, FileHandle& handle) {
    if (const FileOperations* t = fileOperations()) return t->openExisting(path, readOnly, handle);
    return os::openExistingFile(path, readOnly, handle);
}

FileHandle createNewFile(const char* path) {
    if (const FileOperations* t = fileOperations()) return t->createNew(path);
    return os::createNewFile(path);
}

bool readFileAt(FileHandle handle, std::uint32_t offset, void* buffer, std::uint32_t length,
                std::uint32_t& done) {
    if (const FileOperations* t = fileOperations())
        return t->readAt(handle, offset, buffer, length, done);
    return os::readFileAt(handle, offset, buffer, length, done);
}

bool writeFileAt(FileHandle handle, std::uint32_t offset, const void* data, std::uint32_t length,
                 std::uint32_t& done) {
    if (const FileOperations* t = fileOperations())
        return t->writeAt(handle, offset, data, length, done);
    return os::writeFileAt(handle, offset, data, length, done);
}

bool fileSize(FileHandle handle, std::uint32_t& size) {
    if (const FileOperations* t = fileOperations()) return t->size(handle, size);
    return os::fileSize(handle, size);
}

bool setFileSize(FileHandle handle, std::uint32_t size) {
    if (const FileOperations* t = fileOperations()) return t->setSize(handle, size);
    return os::setFileSize(handle, size);
}

bool flushFile(FileHandle handle) {
    if (const FileOperations* t = fileOperations()) return t->flush(handle);
    return os::flushFile(handle);
}

void closeFile(FileHandle handle) {
    if (const FileOperations* t = fileOperations()) return t->close(handle);
    os::closeFile(handle);
}

}  // namespace platform
