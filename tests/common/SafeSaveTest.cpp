#include "SafeSave.h"
#include "SyncRecorder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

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

namespace {

unsigned modeOf(const fs::path& path)
{
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

} // namespace

// Content the user keeps to himself is never open to others, not even while the new
// file is written: it has the old file's bits when its data is synced, and keeps them.
TEST(SafeSave, TheNewFileHasTheOldOnesPermissionsFromTheStart)
{
    std::string pattern = (fs::temp_directory_path() / "safesave-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    const mode_t oldMask = ::umask(022);
    const struct {
        const char* name;
        int oldMode; // -1: no file yet
        unsigned mode;
    } cases[] = {
        {"private", 0600, 0600},
        {"group may write, which the umask would take", 0664, 0664},
        {"read only for others", 0604, 0604},
        {"a new file", -1, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / "file";
        fs::remove(file);
        if (c.oldMode >= 0) {
            { std::ofstream(file) << "old"; }
            ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.oldMode)), 0);
        }
        syncs().clear();
        ASSERT_TRUE(saveReplacing(file, "new", 3, ".test-").done());
        ASSERT_FALSE(syncs().empty());
        EXPECT_NE(syncs().front().path.filename(), "file") << "the data is synced before the rename";
        EXPECT_EQ(syncs().front().mode, c.mode) << std::oct << syncs().front().mode;
        EXPECT_EQ(modeOf(file), c.mode) << std::oct << modeOf(file);
        EXPECT_EQ(read(file), "new");
    }
    ::umask(oldMask);
    fs::remove_all(folder);
}

// A save through a link writes the file the link points to, in that file's folder,
// and the link stays a link: also when that file does not exist yet, or is reached
// through a second link.
TEST(SafeSave, ALinkStaysALinkAndItsTargetIsWritten)
{
    std::string pattern = (fs::temp_directory_path() / "safesave-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    fs::create_directory(folder / "links");
    fs::create_directory(folder / "songs");
    const struct {
        const char* name;
        bool targetExists;
        std::vector<std::pair<const char*, const char*>> links; // name in links/, what it points to
    } cases[] = {
        {"to a file", true, {{"link", "../songs/take.mid"}}},
        {"to a file not made yet", false, {{"link", "../songs/take.mid"}}},
        {"absolute, to a file not made yet", false, {{"link", nullptr}}},
        {"through a second link", false, {{"link", "second"}, {"second", "../songs/take.mid"}}},
    };
    const fs::path target = folder / "songs" / "take.mid";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(target);
        for (const auto& entry : fs::directory_iterator(folder / "links"))
            fs::remove(entry.path());
        if (c.targetExists) {
            std::ofstream(target) << "old";
        }
        for (const auto& [name, to] : c.links)
            fs::create_symlink(to ? fs::path(to) : target, folder / "links" / name);

        const SaveOutcome outcome = saveReplacing(folder / "links" / "link", "new", 3, ".test-");
        EXPECT_TRUE(outcome.done()) << static_cast<int>(outcome.step) << " " << outcome.error.message();
        EXPECT_EQ(read(target), "new");
        for (const auto& [name, to] : c.links)
            EXPECT_TRUE(fs::is_symlink(folder / "links" / name)) << name;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder / "links"), fs::directory_iterator()),
                  static_cast<long>(c.links.size()));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder / "songs"), fs::directory_iterator()), 1)
            << "no new file is left beside the target";
    }
    fs::remove_all(folder);
}
