#include "SafeSave.h"
#include "SyncRecorder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// The callers tell the player why a save failed from the step it stopped at, and
// keep or refuse a file whose folder sync failed: each step must be the one where
// the save really stopped, with the old file as it was unless the new one is in place.
TEST(SafeSave, EachFailureSaysWhereItStopped)
{
    std::string pattern = (fs::temp_directory_path() / "safesave-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    fs::create_directory(folder / "sub");
    const struct {
        const char* name;
        fs::path path;
        int folderSyncError;
        SaveStep step;
        int error;
        const char* fileAfter; // what the one file in the folder holds afterwards
    } cases[] = {
        {"saved", folder / "file", 0, SaveStep::Done, 0, "new"},
        {"no file name", folder / "sub" / "", 0, SaveStep::NoFileName, 0, "old"},
        {"a folder under the name", folder / "sub", 0, SaveStep::Refused, EISDIR, "old"},
        {"no folder for it", folder / "absent" / "file", 0, SaveStep::Create, ENOENT, "old"},
        {"folder not synced", folder / "file", EIO, SaveStep::FolderSync, EIO, "new"},
        {"folders cannot be synced here", folder / "file", EINVAL, SaveStep::Done, 0, "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        { std::ofstream(folder / "file") << "old"; }
        failFolderSyncs(c.folderSyncError);
        const SaveOutcome outcome = saveReplacing(c.path, "new", 3, ".test-");
        failFolderSyncs(0);
        EXPECT_EQ(outcome.step, c.step);
        EXPECT_EQ(outcome.error.value(), c.error);
        EXPECT_EQ(outcome.done(), c.step == SaveStep::Done);
        EXPECT_EQ(read(folder / "file"), c.fileAfter);
        EXPECT_TRUE(fs::is_empty(folder / "sub"));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2)
            << "no new file is left beside the old one";
    }
    fs::remove_all(folder);
}

// A name that is no regular file is never replaced by the rename: the FIFO (or, for
// root, the device) stays what it was, also behind a link, and nothing is left beside it.
TEST(SafeSave, ANodeThatIsNoRegularFileIsRefusedAndKept)
{
    std::string pattern = (fs::temp_directory_path() / "safesave-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_symlink(folder / "pipe", folder / "link");
    for (const fs::path& name : {folder / "pipe", folder / "link"}) {
        SCOPED_TRACE(name.filename().string());
        const SaveOutcome outcome = saveReplacing(name, "new", 3, ".test-");
        EXPECT_EQ(outcome.step, SaveStep::NotAFile);
        EXPECT_EQ(outcome.reason(), L"it is not a regular file");
        EXPECT_TRUE(fs::is_fifo(folder / "pipe"));
        EXPECT_TRUE(fs::is_symlink(folder / "link"));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
    }
    fs::remove_all(folder);
}
