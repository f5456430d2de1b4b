#include "SafeSave.h"

#include "TextFormat.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::FILE* openFile(const fs::path& path, const char* mode)
{
#ifdef _WIN32
    std::wstring wideMode(mode, mode + std::strlen(mode));
    return _wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// Makes the new file with the old one's permissions from the start, so content the
// user keeps to himself is never readable by others while it is written; a new file
// gets the usual 0666 less the umask.
std::FILE* createExclusive(const fs::path& path, const fs::file_status& old)
{
#if defined(__unix__) || defined(__APPLE__)
    const bool replacing = fs::exists(old);
    const auto oldMode = static_cast<mode_t>(old.permissions() & fs::perms::mask);
    // The umask can only take bits away, so the file is never more open than the old
    // one; fchmod then gives it back the bits the umask took.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          replacing ? (oldMode & 0777) : 0666);
    if (fd < 0)
        return nullptr;
    std::FILE* file = nullptr;
    if (!replacing || ::fchmod(fd, oldMode) == 0)
        file = ::fdopen(fd, "wb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = error;
    }
    return file;
#else
    (void)old;
    return openFile(path, "wbx");
#endif
}

// Where a save through a link must write: the file at the end of the chain of links,
// which need not exist yet. Replacing the link itself would turn it into a plain file.
// A chain that never ends is left to the system, which refuses to open it (ELOOP).
fs::path linkTarget(const fs::path& path)
{
    constexpr int kMostLinks = 40; // as the kernel's own limit
    std::error_code ec;
    fs::path target = path;
    for (int hops = 0; hops < kMostLinks; ++hops) {
        if (!fs::is_symlink(target, ec))
            return target;
        const fs::path next = fs::read_symlink(target, ec);
        if (ec)
            return target;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return path;
}

std::error_code systemError(int code)
{
    return code != 0 ? std::error_code(code, std::generic_category()) : std::error_code();
}

// Makes the data reach the disk before the rename makes it the file's content, so a
// crash cannot leave an empty file where the old one was.
bool syncToDisk(std::FILE* file)
{
#if defined(__unix__) || defined(__APPLE__)
    return ::fsync(::fileno(file)) == 0;
#else
    (void)file;
    return true;
#endif
}

// Makes the rename itself reach the disk: until the folder's entries are synced, a
// power loss right after a save can bring back the old file, or leave none. A
// folder that cannot be opened, or a file system that cannot sync one, is no
// failure: there is nothing more to do.
bool syncFolder(const fs::path& folder, int& error)
{
#if defined(__unix__) || defined(__APPLE__)
    const fs::path where = folder.empty() ? fs::path(".") : folder;
    const int fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const int result = ::fsync(fd);
    error = errno;
    ::close(fd);
    return result == 0 || error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP;
#else
    (void)folder;
    (void)error;
    return true;
#endif
}

} // namespace

std::wstring SaveOutcome::reason() const
{
    if (error)
        return fromUtf8(error.message());
    switch (step) {
    case SaveStep::Refused:
        return L"the file cannot be written";
    case SaveStep::Create:
        return L"the file cannot be made";
    case SaveStep::Write:
        return L"the data could not be written";
    case SaveStep::FolderSync:
        return L"the folder could not be written";
    case SaveStep::NotAFile:
        return L"it is not a regular file";
    case SaveStep::Done:
    case SaveStep::NoFileName:
    case SaveStep::Replace:
        break;
    }
    return {};
}

SaveOutcome saveReplacing(const fs::path& path, const void* data, std::size_t size, const char* temporaryPrefix)
{
    std::error_code ec;

    // Replace the file a link points to, not the link.
    const fs::path target = linkTarget(path);
    if (target.filename().empty())
        return {SaveStep::NoFileName, {}};

    // A FIFO, a device or a socket is refused: the rename would leave a file where
    // the system's node was (as root, even /dev/null), and writing into it could
    // wait for ever for a reader.
    const fs::file_status existing = fs::status(target, ec);
    if (!ec && fs::exists(existing) && !fs::is_regular_file(existing) && !fs::is_directory(existing))
        return {SaveStep::NotAFile, {}};

    // Refused as writing in place would refuse it, although a rename could replace it.
    if (std::FILE* probe = openFile(target, "r+b")) {
        std::fclose(probe);
    } else if (errno != ENOENT) {
        return {SaveStep::Refused, systemError(errno)};
    }

    fs::path temporary;
    std::FILE* file = nullptr;
    int createError = 0;
    const auto stamp = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        // A short name of its own, so a file name near the length limit still saves.
        temporary = target.parent_path() /
                    (temporaryPrefix + std::to_string((stamp + static_cast<unsigned>(attempt)) % 1000000007ULL) + ".tmp");
        file = createExclusive(temporary, existing);
        createError = file ? 0 : errno;
        if (!file && createError != EEXIST)
            break;
    }
    if (!file)
        return {SaveStep::Create, systemError(createError)};

    int error = 0;
    bool written = true;
    errno = 0;
    if (std::fwrite(data, 1, size, file) != size) {
        written = false;
        error = errno;
    }
    if (written && std::fflush(file) != 0) {
        written = false;
        error = errno;
    }
    if (written && !syncToDisk(file)) {
        written = false;
        error = errno;
    }
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        fs::remove(temporary, ec);
        return {SaveStep::Write, systemError(error)};
    }

    fs::rename(temporary, target, ec);
    if (ec) {
        const std::error_code renameError = ec;
        fs::remove(temporary, ec);
        return {SaveStep::Replace, renameError};
    }
    if (!syncFolder(target.parent_path(), error))
        return {SaveStep::FolderSync, systemError(error)};
    return {};
}
