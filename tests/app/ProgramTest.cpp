// The real program, started as a user starts it, on an X server of its own
// (Xvfb with Mesa): keys pressed through XTest, the signals a session or a
// terminal sends, the command line. What is looked at is what the user sees: the
// windows, the exit status, the terminal's text, and the sound file of the
// built-in synthesiser (FluidSynth's file driver), whose header is only complete
// once the program closed its output properly.

#include "ChildProcess.h"
#include "SmfBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

extern char** environ;

namespace {

bool realDevicesRequired()
{
    const char* value = std::getenv("TONELANE_REQUIRE_REAL_DEVICES");
    return value && std::string(value) == "1";
}

// The environment of this process with some names set or removed (empty value).
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& changes)
{
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& change : changes)
            replaced = replaced || change.first == name;
        if (!replaced)
            out.push_back(entry);
    }
    for (const auto& change : changes)
        if (!change.second.empty())
            out.push_back(change.first + "=" + change.second);
    return out;
}

// Starts a program in a folder with its standard output and error in files
// there; returns its process id.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& folder,
            const std::string& logName)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (chdir(folder.c_str()) != 0)
        _exit(127);
    const int out = open((logName + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((logName + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    // Its own process group, so that a signal for it reaches nothing else.
    setpgid(0, 0);
    restoreDefaultSignals();
    std::vector<char*> args, vars;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& v : env)
        vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);
    execve(args[0], args.data(), vars.data());
    _exit(127);
}

// Sends the signal and waits up to 10 s for the program to end; one still running
// then is killed, so no test leaves it behind.
struct Ending {
    bool ended = false; // by itself, within the 10 s
    int status = 0;     // as waitpid gives it
    long long milliseconds = 0; // from the signal to the end
};

Ending endWithSignal(pid_t pid, int signal)
{
    Ending ending;
    const auto sent = Clock::now();
    ending.ended = stopChild(pid, signal, 10s, false, &ending.status);
    ending.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
    return ending;
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An X server of the test's own: keys pressed here reach no other test's windows.
class PrivateDisplay {
public:
    PrivateDisplay()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        server = fork();
        if (server == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            restoreDefaultSignals();
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return;
        name = ":" + number;
        display = XOpenDisplay(name.c_str());
        // A window of the program can close between the listing and the question about
        // it; Xlib's default handler would end the whole test for that BadWindow, where
        // the failed call only means the window is gone.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~PrivateDisplay()
    {
        if (display)
            XCloseDisplay(display);
        stopChild(server, SIGTERM, 10s);
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool ready() const { return display != nullptr; }

    // The shown top-level windows of process pid with the given title.
    std::vector<Window> windows(pid_t pid, const std::string& title)
    {
        std::vector<Window> found;
        Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, root, &root, &parent, &children, &count))
            return found;
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            if (windowPid(children[i], pidAtom) != pid)
                continue;
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name) {
                if (title == name)
                    found.push_back(children[i]);
                XFree(name);
            }
        }
        if (children)
            XFree(children);
        return found;
    }

    bool waitForWindows(pid_t pid, const std::string& title, std::size_t count, std::chrono::milliseconds limit)
    {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (windows(pid, title).size() >= count)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Presses and releases each key over the given window, as a player does.
    void press(Window over, const std::vector<KeySym>& keys)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, over, &attributes))
            XWarpPointer(display, None, over, 0, 0, 0, 0, attributes.width / 2, attributes.height / 2);
        for (KeySym key : keys) {
            const KeyCode code = XKeysymToKeycode(display, key);
            XTestFakeKeyEvent(display, code, True, CurrentTime);
            XTestFakeKeyEvent(display, code, False, CurrentTime);
            XFlush(display);
            std::this_thread::sleep_for(150ms);
        }
    }

    std::string name;

private:
    pid_t windowPid(Window window, Atom pidAtom)
    {
        if (pidAtom == None)
            return -1;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        pid_t result = -1;
        if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success && data && items == 1)
            result = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        if (data)
            XFree(data);
        return result;
    }

    pid_t server = -1;
    Display* display = nullptr;
};

#define NEED_DISPLAY(screen)                                                                                  \
    do {                                                                                                     \
        if (!(screen).ready()) {                                                                             \
            if (realDevicesRequired())                                                                       \
                FAIL() << "no Xvfb display could be started (required: TONELANE_REQUIRE_REAL_DEVICES=1)"; \
            GTEST_SKIP() << "no Xvfb display could be started";                                              \
        }                                                                                                    \
    } while (0)

// A scratch folder for one run: the song, the program's logs and its sound file.
class Scratch {
public:
    explicit Scratch(const std::string& name)
        : path(fs::temp_directory_path() / ("tonelane-program-" + name + "-" + std::to_string(getpid())))
    {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Scratch()
    {
        if (!::testing::Test::HasFailure())
            fs::remove_all(path);
    }
    void write(const std::string& name, const SmfBytes& bytes) const
    {
        std::ofstream out(path / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const fs::path path;
};

// Six quarter notes at 120 beats per minute: three seconds of song.
SmfBytes threeSecondSong()
{
    SmfTrack track;
    track.name(0, "Melody").tempo(0, 500000);
    for (int note : {60, 62, 64, 65, 67, 69})
        track.noteOn(0, 0, note, 100).noteOff(480, 0, note);
    track.end();
    return SmfBuilder(0, 480).track(track).build();
}

// The program's settings for a run: the built-in synthesiser writes its sound to
// fluidsynth.wav in the current folder; no JACK server is started by anyone.
std::vector<std::string> programEnvironment(const std::string& display)
{
    return environmentWith({{"DISPLAY", display},
                            {"QT_QPA_PLATFORM", "xcb"},
                            {"TONELANE_AUDIO_DRIVER", "file"},
                            {"TONELANE_MIDI_API", ""},
                            {"JACK_NO_START_SERVER", "1"}});
}

// A WAV file whose RIFF size covers the whole file: the writer was closed.
bool soundFileClosed(const fs::path& wav, std::string& why)
{
    const std::string bytes = readText(wav);
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) {
        why = "no sound file";
        return false;
    }
    std::uint32_t riff = 0;
    std::memcpy(&riff, bytes.data() + 4, 4); // little-endian, as the machine
    if (riff + 8u != bytes.size()) {
        why = "RIFF size " + std::to_string(riff + 8u) + " of a " + std::to_string(bytes.size()) + "-byte file";
        return false;
    }
    return true;
}

enum class PlayStage { GetReady, Playing, SongOver, Replaying };

struct SignalCase {
    const char* name;
    PlayStage stage;
    int signal;
};

// The case's name stands for it in the test list.
[[maybe_unused]] void PrintTo(const SignalCase& c, std::ostream* out)
{
    *out << c.name;
}

class SignalDuringPlay : public ::testing::TestWithParam<SignalCase> {};

} // namespace

// Every state of a play, both signals: the play's close sequence and the
// program's run, the program exits 0, and the synthesiser was closed.
TEST_P(SignalDuringPlay, EndsThroughTheCloseSequence)
{
    PrivateDisplay screen;
    NEED_DISPLAY(screen);
    const SignalCase& c = GetParam();
    Scratch scratch(c.name);
    scratch.write("song.mid", threeSecondSong());

    const pid_t pid = spawn({TONELANE_PROGRAM, "song.mid"}, programEnvironment(screen.name), scratch.path, "tonelane");
    ASSERT_TRUE(screen.waitForWindows(pid, "Tonelane", 1, 10s)) << "no main dialog";
    std::this_thread::sleep_for(500ms); // the song is opened once the dialog is up
    // Tab to Play (Open MIDI, the part list, Help, Play), then OK in the options.
    screen.press(screen.windows(pid, "Tonelane").front(), {XK_Tab, XK_Tab, XK_Tab, XK_space});
    ASSERT_TRUE(screen.waitForWindows(pid, "Tonelane Play Options", 1, 10s)) << "no play options";
    screen.press(screen.windows(pid, "Tonelane Play Options").front(), {XK_Return});
    ASSERT_TRUE(screen.waitForWindows(pid, "Tonelane", 2, 10s)) << "no play window";
    const auto shown = Clock::now();
    const Window play = screen.windows(pid, "Tonelane").back();

    // The countdown takes 3 s, the song 3 s, and the song is over 3 s after its end.
    switch (c.stage) {
    case PlayStage::GetReady:
        std::this_thread::sleep_until(shown + 500ms);
        break;
    case PlayStage::Playing:
        std::this_thread::sleep_until(shown + 4500ms);
        break;
    case PlayStage::SongOver:
        std::this_thread::sleep_until(shown + 10500ms);
        break;
    case PlayStage::Replaying:
        std::this_thread::sleep_until(shown + 10500ms);
        screen.press(play, {XK_r});
        std::this_thread::sleep_for(1s);
        break;
    }
    ASSERT_EQ(screen.windows(pid, "Tonelane").size(), 2u) << "the play ended by itself";

    const auto [ended, status, took] = endWithSignal(pid, c.signal);
    std::cout << c.name << ": ended " << took << " ms after the signal" << std::endl;
    const std::string terminal = readText(scratch.path / "tonelane.err");
    ASSERT_TRUE(ended) << "still running 10 s after the signal";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                   << terminal;
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << terminal;
    EXPECT_EQ(terminal.find("pure virtual"), std::string::npos) << terminal;
    std::string why;
    EXPECT_TRUE(soundFileClosed(scratch.path / "fluidsynth.wav", why)) << why;
}

INSTANTIATE_TEST_SUITE_P(EveryStateBothSignals, SignalDuringPlay,
                         ::testing::Values(SignalCase{"GetReadyTerm", PlayStage::GetReady, SIGTERM},
                                           SignalCase{"GetReadyInt", PlayStage::GetReady, SIGINT},
                                           SignalCase{"PlayingTerm", PlayStage::Playing, SIGTERM},
                                           SignalCase{"PlayingInt", PlayStage::Playing, SIGINT},
                                           SignalCase{"SongOverTerm", PlayStage::SongOver, SIGTERM},
                                           SignalCase{"SongOverInt", PlayStage::SongOver, SIGINT},
                                           SignalCase{"ReplayingTerm", PlayStage::Replaying, SIGTERM},
                                           SignalCase{"ReplayingInt", PlayStage::Replaying, SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

// A damaged file that refuses each of its 65,535 declared tracks: a load that
// shows a refusal, with more behind it. The signal ends the program, box or not.
TEST(Signals, EndTheProgramWhileAMessageBoxIsUp)
{
    PrivateDisplay screen;
    NEED_DISPLAY(screen);
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        Scratch scratch(signal == SIGTERM ? "box-term" : "box-int");
        SmfBytes damaged = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0xFF, 0xFF, 0x01, 0xE0};
        damaged.resize(damaged.size() + 65535u * 8u, 0); // room for every chunk header, none of them right
        scratch.write("damaged.mid", damaged);
        const pid_t pid =
            spawn({TONELANE_PROGRAM, "damaged.mid"}, programEnvironment(screen.name), scratch.path, "tonelane");
        const bool boxShown = screen.waitForWindows(pid, "Error", 1, 10s);
        const auto [ended, status, took] = endWithSignal(pid, signal);
        std::cout << (signal == SIGTERM ? "SIGTERM" : "SIGINT") << " with a box up: ended " << took
                  << " ms after the signal" << std::endl;
        EXPECT_TRUE(boxShown) << "no message box";
        EXPECT_TRUE(ended) << "still running 10 s after the signal";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

// An unknown option: the usage on the terminal, status 2, and no window (there
// is no display at all, so a window would have failed differently).
TEST(CommandLine, UnknownOptionIsAnErrorBeforeAnyWindow)
{
    Scratch scratch("bogus");
    const pid_t pid = spawn({TONELANE_PROGRAM, "--bogus"},
                            environmentWith({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}}),
                            scratch.path, "tonelane");
    int status = 0;
    ASSERT_TRUE(waitForChild(pid, 10s, &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string terminal = readText(scratch.path / "tonelane.err");
    EXPECT_NE(terminal.find("unknown option \"--bogus\""), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("Usage: tonelane"), std::string::npos) << terminal;
    EXPECT_EQ(readText(scratch.path / "tonelane.out"), "");
}

// A song whose name begins with a dash, after "--": it is opened, so Play goes
// on to the play options (with no valid song it would refuse).
TEST(CommandLine, SongBeginningWithADashOpensAfterDoubleDash)
{
    PrivateDisplay screen;
    NEED_DISPLAY(screen);
    Scratch scratch("dash");
    scratch.write("-song.mid", threeSecondSong());
    const pid_t pid =
        spawn({TONELANE_PROGRAM, "--", "-song.mid"}, programEnvironment(screen.name), scratch.path, "tonelane");
    const bool dialog = screen.waitForWindows(pid, "Tonelane", 1, 10s);
    if (dialog) {
        std::this_thread::sleep_for(500ms);
        screen.press(screen.windows(pid, "Tonelane").front(), {XK_Tab, XK_Tab, XK_Tab, XK_space});
    }
    const bool options = dialog && screen.waitForWindows(pid, "Tonelane Play Options", 1, 10s);
    const bool refused = !screen.windows(pid, "Error").empty();
    const int status = endWithSignal(pid, SIGTERM).status;
    EXPECT_TRUE(dialog) << readText(scratch.path / "tonelane.err");
    EXPECT_TRUE(options) << "Play did not offer the options: the song was not opened";
    EXPECT_FALSE(refused);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
