#pragma once

// Every fsync of a test program is recorded before the C library's runs, to see what
// a save makes durable and when. The definition of fsync here takes the place of the
// C library's for the whole program, so exactly one source file of a test program
// includes this header (a second one fails to link).

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>

struct SyncRecord {
    std::filesystem::path path;
    std::vector<std::string> names; // a folder's entries when it was synced, sorted
    unsigned mode = 0;              // its permission bits when it was synced
};

inline std::vector<SyncRecord>& syncs()
{
    static std::vector<SyncRecord> records;
    return records;
}

inline int& folderSyncFailure()
{
    static int error = 0;
    return error;
}

// From now on a folder's fsync fails with this error number, as on a disk that fails
// or a file system that cannot sync folders; 0 lets them through again.
inline void failFolderSyncs(int error)
{
    folderSyncFailure() = error;
}

extern "C" int fsync(int fd)
{
    namespace fs = std::filesystem;
    SyncRecord record;
    std::error_code ec;
    record.path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    struct stat info {};
    if (::fstat(fd, &info) == 0)
        record.mode = info.st_mode & 07777;
    const bool folder = fs::is_directory(record.path, ec);
    if (folder)
        for (const auto& entry : fs::directory_iterator(record.path, ec))
            record.names.push_back(entry.path().filename().string());
    std::sort(record.names.begin(), record.names.end());
    syncs().push_back(record);
    if (folder && folderSyncFailure() != 0) {
        errno = folderSyncFailure();
        return -1;
    }
    using Sync = int (*)(int);
    static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}
