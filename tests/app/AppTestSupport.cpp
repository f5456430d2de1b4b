/*
 * Gives the dialog tests one Qt application for the whole run, set up and torn down by a Google
 * Test environment that registers itself during static initialisation. waitFor pumps that
 * application's event loop, so it belongs between the two. TempFolder ties a directory on disk to
 * an object's lifetime, and the song functions build small fixtures in memory.
 */
#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <cstdlib>
#include <unistd.h>

namespace {

// The widgets need one application object for the whole test program.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // QApplication keeps references to argc and argv, so both must live as long as it does;
        // locals would be gone after SetUp.
        static int argc = 1;
        static char name[] = "tonelane_app_tests";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override
    {
        delete application;
        application = nullptr;
    }

private:
    QApplication* application = nullptr;
};

// Registration has to happen before the tests are run, and Google Test deletes the environment
// itself.
[[maybe_unused]] ::testing::Environment* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

// The condition is asked before the clock, so one that already holds returns true without any
// event being processed.
bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 2000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TempFolder::TempFolder()
{
    static std::atomic<int> counter{0};
    // The process id keeps parallel runs apart, the counter the folders of one run.
    path = std::filesystem::temp_directory_path() /
           ("tonelane-app-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
}

TempFolder::~TempFolder()
{
    // Owner rights are added back first, since a folder without them cannot be emptied; the
    // error_code overloads keep the destructor from throwing.
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

std::filesystem::path TempFolder::file(const std::string& name,
                                       const std::vector<std::uint8_t>& bytes) const
{
    const auto target = path / name;
    std::ofstream out(target, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return target;
}

// Both parts sit in one track, so only the channel tells them apart.
SmfBytes twoPartSong()
{
    SmfTrack track;
    track.tempo(0, 500000);
    track.noteOn(0, 0, 60, 100).noteOff(240, 0, 60);
    track.noteOn(0, 9, 36, 100).noteOff(60, 9, 36);
    track.noteOn(0, 0, 62, 90).noteOff(240, 0, 62);
    track.noteOn(0, 9, 36, 100).noteOff(60, 9, 36);
    track.noteOn(0, 9, 38, 100).noteOff(60, 9, 38);
    track.noteOn(0, 0, 64, 80).noteOff(240, 0, 64);
    track.noteOn(0, 9, 36, 100).noteOff(60, 9, 36);
    track.noteOn(0, 9, 30, 100).noteOff(60, 9, 30);
    track.noteOn(0, 0, 60, 100).noteOff(240, 0, 60);
    track.end();
    return SmfBuilder(0, 480).track(track).build();
}

SmfBytes melodySong(const std::vector<int>& notes, const std::string& name)
{
    SmfTrack track;
    track.name(0, name).tempo(0, 500000);
    for (int note : notes)
        track.noteOn(0, 0, note, 100).noteOff(120, 0, note);
    track.end();
    return SmfBuilder(1, 480).track(track).build();
}
