// A replaceable table of the file operations of Platform.h.
//
// The library's bag file must survive a write that fails or stops short, a flush that fails
// and a machine that goes down between two writes. Such faults cannot be made to order with
// real files, so a test may put a file system of its own under the library: it installs a
// table here, and every file operation of Platform.h then calls the table's function instead
// of the system's. Nothing in the library installs one; the shipped library does not export
// this function, so only a program that links the library's objects can reach it, and
// without a table the backends make their system calls exactly as always.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace platform {

struct FileOperations {
    OpenStatus (*openExisting)(const char* path, bool readOnly, FileHandle& handle);
    FileHandle (*createNew)(const char* path);
    bool (*readAt)(FileHandle handle, std::uint32_t offset, void* buffer, std::uint32_t length,
                   std::uint32_t& done);
    bool (*writeAt)(FileHandle handle, std::uint32_t offset, const void* data, std::uint32_t length,
                    std::uint32_t& done);
    bool (*size)(FileHandle handle, std::uint32_t& size);
    bool (*setSize)(FileHandle handle, std::uint32_t size);
    bool (*flush)(FileHandle handle);
    void (*close)(FileHandle handle);
};

// The table in force, or null: the system's own file calls.
const FileOperations* fileOperations();

// Installs `table` (null: back to the system's calls). The table must outlive its use, and
// it is changed only while no file operation runs.
void setFileOperations(const FileOperations* table);

}  // namespace platform
