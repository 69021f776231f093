// The file calls of the system itself, one backend's (posix/ or win32/) to each build. Only
// platform/Files.cpp calls them: it puts a test's FileOperations table in their place, and the
// rest of the library reaches files through Platform.h alone.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace platform::os {

OpenStatus openExistingFile(const char* path, bool readOnly, FileHandle& handle);
FileHandle createNewFile(const char* path);
bool readFileAt(FileHandle handle, std::uint32_t offset, void* buffer, std::uint32_t length,
                std::uint32_t& done);
bool writeFileAt(FileHandle handle, std::uint32_t offset, const void* data, std::uint32_t length,
                 std::uint32_t& done);
bool fileSize(FileHandle handle, std::uint32_t& size);
bool setFileSize(FileHandle handle, std::uint32_t size);
bool flushFile(FileHandle handle);
void closeFile(FileHandle handle);

}  // namespace platform::os
