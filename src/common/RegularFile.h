#pragma once

#include <cstdint>
#include <filesystem>

// A file opened for reading only when it is a regular file. The open itself never
// waits: a FIFO without a writer, or a device chosen by mistake in a file dialog,
// would otherwise hang the program in the open or in the first read.
class RegularFile {
public:
    explicit RegularFile(const std::filesystem::path& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return fd >= 0; }
    // Why it is not open: the system's error number, EISDIR for a folder, EBADF for
    // anything else that is not a regular file (a FIFO, a device, a socket).
    int error() const { return failure; }
    int descriptor() const { return fd; }
    // The size when it was opened.
    std::uint64_t size() const { return length; }
    // Hands the descriptor to the caller, who closes it from then on.
    int release();

private:
    int fd = -1;
    int failure = 0;
    std::uint64_t length = 0;
};
