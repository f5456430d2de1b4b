// The real program, started as a user starts it, on an X server of its own
// (Xvfb with Mesa): keys pressed through XTest, the signals a session or a
// terminal sends, the command line. What is looked at is what the user sees: the
// windows, the exit status, the terminal's text, and the sound file of the
// built-in synthesiser (FluidSynth's file driver), whose header is only complete
// once the program closed its output properly.

#include "ChildProcess.h"
#include "PrivateDesktop.h"
#include "SmfBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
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
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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
    closeInheritedFiles();
    std::vector<char*> args, vars;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& v : env)
        vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);
    execvpe(args[0], args.data(), vars.data());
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

// A desktop of the test's own (Xvfb with Mesa, and openbox managing it): keys
// pressed here reach no other test's windows, and the program's windows are
// framed, focused and closed by a window manager as on every desktop.
class PrivateDisplay {
public:
    PrivateDisplay()
    {
        if (!desktop.ready())
            return;
        name = desktop.displayName();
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
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool ready() const { return display != nullptr; }
    std::string why() const { return desktop.why().empty() ? "no Xvfb display could be started" : desktop.why(); }

    // The shown windows of process pid with the given title, in the order the
    // window manager took them on (its _NET_CLIENT_LIST: the client windows inside
    // its frames, not the frames).
    std::vector<Window> windows(pid_t pid, const std::string& title)
    {
        std::vector<Window> found;
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
        for (Window client : rootWindows("_NET_CLIENT_LIST")) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, client, &attributes) || attributes.map_state != IsViewable)
                continue;
            if (windowPid(client, pidAtom) != pid)
                continue;
            char* name = nullptr;
            if (XFetchName(display, client, &name) && name) {
                if (title == name)
                    found.push_back(client);
                XFree(name);
            }
        }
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

    // Waits until the process shows at most `count` windows with the title.
    bool waitForAtMost(pid_t pid, const std::string& title, std::size_t count, std::chrono::milliseconds limit)
    {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (windows(pid, title).size() <= count)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Has the window manager give the window the focus (as a click on it would),
    // then presses and releases each key, as a player does.
    void press(Window over, const std::vector<KeySym>& keys)
    {
        activate(over);
        for (KeySym key : keys) {
            const KeyCode code = XKeysymToKeycode(display, key);
            XTestFakeKeyEvent(display, code, True, CurrentTime);
            XTestFakeKeyEvent(display, code, False, CurrentTime);
            XFlush(display);
            std::this_thread::sleep_for(150ms);
        }
    }

    // Whether the window's picture changes within the time: it is still being drawn.
    bool pictureChanges(Window window, std::chrono::milliseconds within)
    {
        const std::string before = picture(window);
        const auto until = Clock::now() + within;
        while (Clock::now() < until) {
            std::this_thread::sleep_for(50ms);
            const std::string now = picture(window);
            if (!before.empty() && !now.empty() && now != before)
                return true;
        }
        return false;
    }

    // The close box: asks the window manager to close the window, as its ✕ in the
    // title bar does (EWMH's _NET_CLOSE_WINDOW; the manager then sends the program
    // WM_DELETE_WINDOW).
    void requestClose(Window window) { sendToRoot(window, "_NET_CLOSE_WINDOW", {CurrentTime, kFromUser}); }

    std::string name;

private:
    void activate(Window window)
    {
        sendToRoot(window, "_NET_ACTIVE_WINDOW", {kFromUser, CurrentTime});
        const auto until = Clock::now() + 2s;
        while (Clock::now() < until) {
            const std::vector<Window> active = rootWindows("_NET_ACTIVE_WINDOW");
            if (!active.empty() && active.front() == window)
                return;
            std::this_thread::sleep_for(20ms);
        }
    }

    std::string picture(Window window)
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes))
            return {};
        XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (!image)
            return {};
        std::string bytes(image->data, static_cast<std::size_t>(image->bytes_per_line) * image->height);
        XDestroyImage(image);
        return bytes;
    }

    // EWMH's source indication for a request made on the user's behalf (a pager,
    // a task bar, the user's own click), which a manager never refuses.
    static constexpr long kFromUser = 2;

    // An EWMH request about a client window, sent to the root where the window
    // manager listens.
    void sendToRoot(Window window, const char* request, std::pair<long, long> data)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, request, False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = data.first;
        event.xclient.data.l[1] = data.second;
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XFlush(display);
    }

    // A list of windows that the window manager keeps on the root window.
    std::vector<Window> rootWindows(const char* property)
    {
        std::vector<Window> out;
        const Atom atom = XInternAtom(display, property, True);
        if (atom == None)
            return out;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 1024, False, XA_WINDOW, &type, &format,
                               &items, &after, &data) == Success && data && format == 32) {
            const auto* list = reinterpret_cast<const Window*>(data);
            out.assign(list, list + items);
        }
        if (data)
            XFree(data);
        return out;
    }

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

    PrivateDesktop desktop;
    Display* display = nullptr;
};

#define NEED_DISPLAY(screen)                                                                                  \
    do {                                                                                                     \
        if (!(screen).ready()) {                                                                             \
            if (realDevicesRequired())                                                                       \
                FAIL() << (screen).why() << " (required: TONELANE_REQUIRE_REAL_DEVICES=1)";                  \
            GTEST_SKIP() << (screen).why();                                                                  \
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

using Settings = std::vector<std::pair<std::string, std::string>>;

// The program's settings for a run: the built-in synthesiser writes its sound to
// fluidsynth.wav in the current folder; no JACK server is started by anyone. A
// test's own settings replace or join these.
std::vector<std::string> programEnvironment(const std::string& display, const Settings& own = {})
{
    Settings settings = {{"DISPLAY", display},
                         {"QT_QPA_PLATFORM", "xcb"},
                         {"TONELANE_AUDIO_DRIVER", "file"},
                         {"TONELANE_MIDI_API", ""},
                         {"JACK_NO_START_SERVER", "1"}};
    for (const auto& setting : own) {
        auto same = std::find_if(settings.begin(), settings.end(), [&](const auto& s) { return s.first == setting.first; });
        if (same != settings.end())
            same->second = setting.second;
        else
            settings.push_back(setting);
    }
    return environmentWith(settings);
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

enum class PlayStage { GetReady, Playing, Paused, SongOver, Replaying };

// The program, started on a song of three seconds, with a play brought to a stage:
// Play and OK through the keyboard, then the countdown (3 s), the song (3 s), and
// "SONG OVER" 3 s after its end.
class ProgramAtPlay {
public:
    ProgramAtPlay(PrivateDisplay& screen, const std::string& name, const Settings& settings = {})
        : screen(screen)
        , scratch(name)
    {
        scratch.write("song.mid", threeSecondSong());
        pid = spawn({TONELANE_PROGRAM, "song.mid"}, programEnvironment(screen.name, settings), scratch.path,
                    "tonelane");
    }
    ~ProgramAtPlay() { stopChild(pid, SIGKILL, 10s); }
    ProgramAtPlay(const ProgramAtPlay&) = delete;
    ProgramAtPlay& operator=(const ProgramAtPlay&) = delete;

    // Opens the play window from the main dialog; false (with the test failed) when
    // a window did not come.
    bool openPlay()
    {
        EXPECT_TRUE(screen.waitForWindows(pid, "Tonelane", 1, 10s)) << "no main dialog";
        if (::testing::Test::HasFailure())
            return false;
        std::this_thread::sleep_for(500ms); // the song is opened once the dialog is up
        // Tab to Play (Open MIDI, the part list, Help, Play), then OK in the options.
        screen.press(mainDialog(), {XK_Tab, XK_Tab, XK_Tab, XK_space});
        EXPECT_TRUE(screen.waitForWindows(pid, "Tonelane Play Options", 1, 10s)) << "no play options";
        if (::testing::Test::HasFailure())
            return false;
        screen.press(screen.windows(pid, "Tonelane Play Options").front(), {XK_Return});
        EXPECT_TRUE(screen.waitForWindows(pid, "Tonelane", 2, 10s)) << "no play window";
        if (::testing::Test::HasFailure())
            return false;
        shown = Clock::now();
        play = screen.windows(pid, "Tonelane").back();
        return true;
    }

    void reach(PlayStage stage)
    {
        switch (stage) {
        case PlayStage::GetReady:
            std::this_thread::sleep_until(shown + 500ms);
            break;
        case PlayStage::Playing:
            std::this_thread::sleep_until(shown + 4500ms);
            break;
        case PlayStage::Paused:
            std::this_thread::sleep_until(shown + 4000ms);
            screen.press(play, {XK_p});
            std::this_thread::sleep_for(500ms);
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
    }

    Window mainDialog() { return screen.windows(pid, "Tonelane").front(); }
    std::size_t windowsTitledTonelane() { return screen.windows(pid, "Tonelane").size(); }
    bool running() { return waitpid(pid, nullptr, WNOHANG) == 0; }

    // What the program wrote on its terminal's error output.
    std::string terminal() const { return readText(scratch.path / "tonelane.err"); }

    // Ends the program with the signal and checks that it went through the close
    // sequence: status 0 within 10 s, no abort, the synthesiser's file closed.
    void endsCleanlyOn(int signal, const char* what)
    {
        const auto [ended, status, took] = endWithSignal(pid, signal);
        pid = -1; // reaped (or killed) by now
        std::cout << what << ": ended " << took << " ms after the signal" << std::endl;
        ASSERT_TRUE(ended) << "still running 10 s after the signal";
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                       << terminal();
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << terminal();
        EXPECT_EQ(terminal().find("pure virtual"), std::string::npos) << terminal();
        std::string why;
        EXPECT_TRUE(soundFileClosed(scratch.path / "fluidsynth.wav", why)) << why;
    }

    PrivateDisplay& screen;
    Scratch scratch;
    pid_t pid = -1;
    Window play = 0;
    Clock::time_point shown;
};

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

struct CloseCase {
    const char* name;
    PlayStage stage;
};

[[maybe_unused]] void PrintTo(const CloseCase& c, std::ostream* out)
{
    *out << c.name;
}

class CloseBoxDuringPlay : public ::testing::TestWithParam<CloseCase> {};

} // namespace

// Every state of a play, the signals a terminal and a session send: the play's
// close sequence and the program's run, the program exits 0, and the
// synthesiser was closed.
TEST_P(SignalDuringPlay, EndsThroughTheCloseSequence)
{
    PrivateDisplay screen;
    NEED_DISPLAY(screen);
    const SignalCase& c = GetParam();
    ProgramAtPlay program(screen, c.name);
    if (!program.openPlay())
        return;
    program.reach(c.stage);
    ASSERT_EQ(program.windowsTitledTonelane(), 2u) << "the play ended by itself";
    program.endsCleanlyOn(c.signal, c.name);
}

INSTANTIATE_TEST_SUITE_P(EveryStateEverySignal, SignalDuringPlay,
                         ::testing::Values(SignalCase{"GetReadyTerm", PlayStage::GetReady, SIGTERM},
                                           SignalCase{"GetReadyInt", PlayStage::GetReady, SIGINT},
                                           SignalCase{"GetReadyHup", PlayStage::GetReady, SIGHUP},
                                           SignalCase{"PlayingTerm", PlayStage::Playing, SIGTERM},
                                           SignalCase{"PlayingInt", PlayStage::Playing, SIGINT},
                                           SignalCase{"PlayingHup", PlayStage::Playing, SIGHUP},
                                           SignalCase{"PausedTerm", PlayStage::Paused, SIGTERM},
                                           SignalCase{"PausedInt", PlayStage::Paused, SIGINT},
                                           SignalCase{"PausedHup", PlayStage::Paused, SIGHUP},
                                           SignalCase{"SongOverTerm", PlayStage::SongOver, SIGTERM},
                                           SignalCase{"SongOverInt", PlayStage::SongOver, SIGINT},
                                           SignalCase{"SongOverHup", PlayStage::SongOver, SIGHUP},
                                           SignalCase{"ReplayingTerm", PlayStage::Replaying, SIGTERM},
                                           SignalCase{"ReplayingInt", PlayStage::Replaying, SIGINT},
                                           SignalCase{"ReplayingHup", PlayStage::Replaying, SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// The play window's close box, through the window manager: the play ends and the
// main dialog takes commands again (a second play opens), and the program still
// ends cleanly afterwards.
TEST_P(CloseBoxDuringPlay, EndsThePlayAndReturnsToTheMainDialog)
{
    PrivateDisplay screen;
    NEED_DISPLAY(screen);
    const CloseCase& c = GetParam();
    ProgramAtPlay program(screen, c.name);
    if (!program.openPlay())
        return;
    program.reach(c.stage);
    ASSERT_EQ(program.windowsTitledTonelane(), 2u) << "the play ended by itself";

    screen.requestClose(program.play);
    EXPECT_TRUE(screen.waitForAtMost(program.pid, "Tonelane", 1, 5s)) << "the play window stayed";
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(program.running()) << "the program ended with the play\n" << program.terminal();
    ASSERT_EQ(program.windowsTitledTonelane(), 1u) << "the main dialog went too";

    // The main dialog is usable again: Play opens its options once more (focus is
    // back on the dialog's first control, as after any play).
    screen.press(program.mainDialog(), {XK_Tab, XK_Tab, XK_Tab, XK_space});
    EXPECT_TRUE(screen.waitForWindows(program.pid, "Tonelane Play Options", 1, 10s)) << "Play did nothing";
    program.endsCleanlyOn(SIGTERM, c.name);
}

INSTANTIATE_TEST_SUITE_P(PlayingPausedSongOver, CloseBoxDuringPlay,
                         ::testing::Values(CloseCase{"Playing", PlayStage::Playing},
                                           CloseCase{"Paused", PlayStage::Paused},
                                           CloseCase{"SongOver", PlayStage::SongOver}),
                         [](const auto& info) { return std::string(info.param.name); });

// The main dialog's close box while a play is up is held off (the play window is
// modal over it); Escape ends the play, and the close box then ends the program
// through its close sequence.
TEST(CloseBox, MainDialogWaitsForThePlayThenEndsTheProgram)
{
    PrivateDisplay screen;
    NEED_DISPLAY(screen);
    ProgramAtPlay program(screen, "main-close");
    if (!program.openPlay())
        return;
    program.reach(PlayStage::Playing);
    screen.requestClose(program.mainDialog());
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(program.running()) << program.terminal();
    ASSERT_EQ(program.windowsTitledTonelane(), 2u) << "a window went while the play was up";

    screen.press(program.play, {XK_Escape});
    ASSERT_TRUE(screen.waitForAtMost(program.pid, "Tonelane", 1, 5s)) << "Escape did not end the play";
    ASSERT_TRUE(program.running()) << program.terminal();
    screen.requestClose(program.mainDialog());
    int status = 0;
    ASSERT_TRUE(waitForChild(program.pid, 10s, &status)) << "still running 10 s after the close box";
    program.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << program.terminal();
    std::string why;
    EXPECT_TRUE(soundFileClosed(program.scratch.path / "fluidsynth.wav", why)) << why;
}

// A JACK server of the test's own (the dummy driver) that the test stalls with
// SIGSTOP: alive, running no cycles, answering no client.
class StallableJackServer {
public:
    explicit StallableJackServer(std::string serverName)
        : name(std::move(serverName))
    {
        const fs::path folder = fs::temp_directory_path();
        const std::vector<std::string> env = environmentWith({});
        pid = spawn({"jackd", "-n", name, "-d", "dummy", "-r", "48000", "-p", "64"}, env, folder, "tonelane-jackd-" + name);
        const pid_t waiter = spawn({"jack_wait", "-s", name, "-w", "-t", "10"}, env, folder, "tonelane-jack-wait-" + name);
        int status = 0;
        ready = waitForChild(waiter, 15s, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ~StallableJackServer()
    {
        resume();
        stopChild(pid, SIGTERM, 10s);
    }
    StallableJackServer(const StallableJackServer&) = delete;
    StallableJackServer& operator=(const StallableJackServer&) = delete;

    void stall() { kill(pid, SIGSTOP); }
    void resume() { kill(pid, SIGCONT); }

    const std::string name;
    bool ready = false;

private:
    pid_t pid = -1;
};

enum class PlayEnd { Escape, CloseBox, Signal };

struct StallCase {
    const char* name;
    PlayEnd end;
};

[[maybe_unused]] void PrintTo(const StallCase& c, std::ostream* out)
{
    *out << c.name;
}

class StalledServerDuringPlay : public ::testing::TestWithParam<StallCase> {};

// The built-in synthesiser and the MIDI devices on a JACK server that stalls in
// the middle of a play: the play window goes on drawing, Escape and the close box
// end the play, and the program ends within 2 s with status 0, by SIGTERM or by
// the main dialog's close box, all while the server is still stopped.
TEST_P(StalledServerDuringPlay, NothingWaitsForTheServer)
{
    PrivateDisplay screen;
    NEED_DISPLAY(screen);
    const StallCase& c = GetParam();
    StallableJackServer server(std::string("tonelane-stalled-") + c.name);
    ASSERT_TRUE(server.ready) << "the test's JACK server did not start";
    ProgramAtPlay program(screen, std::string("stalled-") + c.name,
                          {{"TONELANE_AUDIO_DRIVER", "jack"}, {"TONELANE_MIDI_API", "jack"},
                           {"JACK_DEFAULT_SERVER", server.name}});
    if (!program.openPlay())
        return;
    program.reach(PlayStage::Playing);
    ASSERT_EQ(program.windowsTitledTonelane(), 2u) << "the play ended by itself";

    server.stall();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(screen.pictureChanges(program.play, 2s)) << "the play window stopped drawing";
    int status = 0;
    long long took = 0;
    bool ended = false;
    if (c.end == PlayEnd::Signal) {
        const Ending ending = endWithSignal(program.pid, SIGTERM);
        std::tie(ended, status, took) = std::tie(ending.ended, ending.status, ending.milliseconds);
    } else {
        if (c.end == PlayEnd::Escape)
            screen.press(program.play, {XK_Escape});
        else
            screen.requestClose(program.play);
        EXPECT_TRUE(screen.waitForAtMost(program.pid, "Tonelane", 1, 3s)) << "the play did not end";
        // The main dialog answers: its close box ends the program.
        const auto asked = Clock::now();
        screen.requestClose(program.mainDialog());
        ended = waitForChild(program.pid, 10s, &status);
        took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
        if (!ended)
            stopChild(program.pid, SIGKILL, 10s);
    }
    program.pid = -1;
    std::cout << c.name << ": the program ended " << took << " ms after it was asked" << std::endl;
    ASSERT_TRUE(ended) << "still running 10 s after it was asked to end\n" << program.terminal();
    EXPECT_LT(took, 2000) << program.terminal();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << program.terminal();
}

INSTANTIATE_TEST_SUITE_P(EscapeCloseBoxSignal, StalledServerDuringPlay,
                         ::testing::Values(StallCase{"Escape", PlayEnd::Escape}, StallCase{"CloseBox", PlayEnd::CloseBox},
                                           StallCase{"Signal", PlayEnd::Signal}),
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
