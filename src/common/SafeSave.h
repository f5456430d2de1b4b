#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

// Where a save by saveReplacing stopped.
enum class SaveStep {
    Done,       // the new content is in place and on disk
    NoFileName, // the path names no file (it ends in a separator, or is the root)
    Refused,    // the existing file may not be written
    NotAFile,   // the name is a FIFO, a device or a socket, which a save never replaces
    Create,     // no new file could be made beside it
    Write,      // writing the new file, or making it reach the disk, failed
    Replace,    // the new file could not take the old one's place
    FolderSync, // the new content is in place, but the folder may still hold the old entry
};

struct SaveOutcome {
    SaveStep step = SaveStep::Done;
    std::error_code error; // the system's reason; empty where it gave none
    bool done() const { return step == SaveStep::Done; }
    // Why the save failed, to show after the file's name: the system's words, or a
    // plain reason where the system gave none; empty for NoFileName.
    std::wstring reason() const;
};

// Replaces the file at `path` by `size` bytes from `data` so that no failure costs
// the old content: the bytes go to a new file beside it, named temporaryPrefix and
// a number, which takes the old one's place only once all of it is on disk. Through
// a link (one whose file does not exist yet included) the file it points to is
// written, beside that file, and the link stays. The new file has the old one's
// permissions from its first moment. A file the
// user may not write is refused, although a rename could replace it, and so is a
// name that is no regular file: a rename would put a file in its place.
SaveOutcome saveReplacing(const std::filesystem::path& path, const void* data, std::size_t size,
                          const char* temporaryPrefix);
