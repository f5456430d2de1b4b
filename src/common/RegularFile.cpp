/*
 * Opens a path without blocking, checks what was opened, and keeps the descriptor only for a
 * regular file.
 */
#include "RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RegularFile::RegularFile(const std::filesystem::path& path)
{
    const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (opened < 0) {
        failure = errno;
        return;
    }
    struct stat info {};
    // Asks the descriptor, not the path, so the answer holds for the very file that was opened.
    if (::fstat(opened, &info) != 0)
        failure = errno;
    else if (S_ISDIR(info.st_mode))
        failure = EISDIR;
    else if (!S_ISREG(info.st_mode))
        failure = EBADF;
    if (failure != 0) {
        ::close(opened);
        // fd is still -1, so the destructor does not close the descriptor again.
        return;
    }
    // Only the open had to be non-blocking; reads of a regular file block anyway.
    const int flags = ::fcntl(opened, F_GETFL);
    if (flags >= 0)
        ::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK);
    fd = opened;
    length = static_cast<std::uint64_t>(info.st_size);
}

RegularFile::~RegularFile()
{
    if (fd >= 0)
        ::close(fd);
}

int RegularFile::release()
{
    const int handed = fd;
    fd = -1;
    return handed;
}
