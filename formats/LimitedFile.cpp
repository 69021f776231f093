/*
 * Loads a whole regular file into a string while holding it to a size limit. The kind of the path
 * is checked before anything is opened, then the reported size, then the count of bytes really
 * read. On failure the caller gets an empty string and a reason phrased to follow the file's name.
 */
#include "formats/LimitedFile.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace formats {

namespace {

const char* kindOf(std::filesystem::file_type type) {
    switch (type) {
        case std::filesystem::file_type::directory:
            return "a folder";
        case std::filesystem::file_type::character:
            return "a character device";
        case std::filesystem::file_type::block:
            return "a block device";
        case std::filesystem::file_type::fifo:
            return "a pipe";
        case std::filesystem::file_type::socket:
            return "a socket";
        default:
            // Null makes isRegularFile fall back to its general wording.
            return nullptr;
    }
}

}  // namespace

bool isRegularFile(const std::string& path, const char* what, std::string& reason) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    // Tested before ec, because a missing file can also set the error code and would then be
    // reported as unreadable.
    if (status.type() == std::filesystem::file_type::not_found) {
        reason = "does not exist";
        return false;
    }
    if (ec) {
        reason = "cannot be read";
        return false;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        const char* kind = kindOf(status.type());
        reason = kind ? std::string("is ") + kind + ", not " + what : "is not a regular file";
        return false;
    }
    return true;
}

bool readLimitedFile(const std::string& path, std::uint64_t limit, const char* what,
                     std::string& bytes, std::string& reason) {
    bytes.clear();
    if (!isRegularFile(path, what, reason)) return false;
    std::error_code ec;
    const std::string tooLarge = "is larger than " + std::to_string(limit >> 20) + " MiB (" +
                                 std::to_string(limit) + " bytes), the most " + what + " may hold";
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // This is only an early refusal: if the size cannot be learnt, the loop below still enforces
    // the limit.
    if (!ec && size > limit) {
        reason = tooLarge;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = "cannot be read";
        return false;
    }
    if (!ec) bytes.reserve(static_cast<std::size_t>(size));
    char chunk[65536];
    // A file of exactly the limit passes this test once more, and that extra read finds either the
    // end or the excess. With a limit of 1048576, sixteen full chunks reach it and a seventeenth
    // read decides.
    while (in && bytes.size() <= limit) {
        in.read(chunk, sizeof chunk);
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets the eof and fail bits as well, so only bad() marks a real read error.
    if (in.bad()) {
        bytes.clear();
        reason = "cannot be read";
        return false;
    }
    if (bytes.size() > limit) {
        bytes.clear();
        bytes.shrink_to_fit();
        reason = tooLarge;
        return false;
    }
    return true;
}

}  // namespace formats
