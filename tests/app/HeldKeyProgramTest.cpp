// The real program on a desktop of its own, a note key held for six seconds
// through XTest while busy processes share the program's processor: the X
// server auto-repeats the held key, and under load Qt passes those repeats on as
// releases and presses. The take saved at "SONG OVER" through the real save
// dialog must hold one note for the one hold.

#include "ChildProcess.h"
#include "MIDIFile.h"
#include "PrivateDesktop.h"
#include "SmfBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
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

constexpr int kBusyProcesses = 3;

bool realDevicesRequired()
{
    const char* value = std::getenv("TONELANE_REQUIRE_REAL_DEVICES");
    return value && std::string(value) == "1";
}

// Everything the program and the busy processes run on: one processor, so that
// a few busy processes load the program as a busy machine would.
cpu_set_t oneProcessor()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpu = sched_getcpu();
    CPU_SET(cpu < 0 ? 0 : cpu, &set);
    return set;
}

// The program in the folder, on the display, its output in files there.
pid_t startProgram(const fs::path& folder, const std::string& display, const cpu_set_t& processor)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "DISPLAY" && name != "QT_QPA_PLATFORM" && name != "TONELANE_AUDIO_DRIVER"
            && name != "TONELANE_MIDI_API")
            env.push_back(entry);
    }
    env.insert(env.end(), {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "TONELANE_AUDIO_DRIVER=file",
                           "JACK_NO_START_SERVER=1"});
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (chdir(folder.c_str()) != 0)
        _exit(127);
    dup2(open("tonelane.out", O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(open("tonelane.err", O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    setpgid(0, 0);
    restoreDefaultSignals();
    closeInheritedFiles();
    sched_setaffinity(0, sizeof processor, &processor);
    std::vector<char*> vars;
    for (const auto& v : env)
        vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);
    char* args[] = {const_cast<char*>(TONELANE_PROGRAM), const_cast<char*>("song.mid"), nullptr};
    execve(args[0], args, vars.data());
    _exit(127);
}

// Processes that only spin, on the program's processor, for as long as they live.
class BusyProcesses {
public:
    BusyProcesses(int count, const cpu_set_t& processor)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                sched_setaffinity(0, sizeof processor, &processor);
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            pids.push_back(pid);
        }
    }
    ~BusyProcesses()
    {
        for (pid_t pid : pids)
            stopChild(pid, SIGKILL, 5s);
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

private:
    std::vector<pid_t> pids;
};

// The program's windows on the private desktop, and the keys pressed in them.
class Screen {
public:
    explicit Screen(const PrivateDesktop& desktop)
        : display(desktop.ready() ? XOpenDisplay(desktop.displayName().c_str()) : nullptr)
    {
        // A window can close between the listing and the question about it.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~Screen()
    {
        if (display)
            XCloseDisplay(display);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool ready() const { return display != nullptr; }

    // The shown windows titled so, in the order the window manager took them on.
    std::vector<Window> windows(const std::string& title)
    {
        std::vector<Window> found;
        for (Window client : rootWindows("_NET_CLIENT_LIST")) {
            XWindowAttributes attributes;
            char* name = nullptr;
            if (!XGetWindowAttributes(display, client, &attributes) || attributes.map_state != IsViewable)
                continue;
            if (XFetchName(display, client, &name) && name) {
                if (title.empty() ? std::string(name).rfind("Tonelane", 0) != 0 : title == name)
                    found.push_back(client);
                XFree(name);
            }
        }
        return found;
    }

    // Waits for `count` windows with the title (empty: windows not of the program's
    // own titles, such as the save dialog).
    bool waitFor(const std::string& title, std::size_t count, std::chrono::milliseconds limit)
    {
        for (const auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(50ms))
            if (windows(title).size() >= count)
                return true;
        return false;
    }

    void activate(Window window)
    {
        // EWMH's request on the user's behalf, which a window manager never refuses.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XFlush(display);
        for (const auto until = Clock::now() + 2s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
            const std::vector<Window> active = rootWindows("_NET_ACTIVE_WINDOW");
            if (!active.empty() && active.front() == window)
                return;
        }
    }

    void key(KeySym key, bool down)
    {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), down ? True : False, CurrentTime);
        XFlush(display);
    }

    void tap(Window over, const std::vector<KeySym>& keys)
    {
        activate(over);
        for (KeySym k : keys) {
            key(k, true);
            key(k, false);
            std::this_thread::sleep_for(150ms);
        }
    }

private:
    std::vector<Window> rootWindows(const char* property)
    {
        std::vector<Window> out;
        const Atom atom = XInternAtom(display, property, True);
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (atom != None
            && XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 1024, False, XA_WINDOW, &type,
                                  &format, &items, &after, &data) == Success
            && data && format == 32) {
            const auto* list = reinterpret_cast<const Window*>(data);
            out.assign(list, list + items);
        }
        if (data)
            XFree(data);
        return out;
    }

    Display* display;
};

// One note, 60, for seven seconds: the first key of the home row, A, plays it.
SmfBytes longNoteSong()
{
    SmfTrack track;
    track.name(0, "Melody").tempo(0, 500000).noteOn(0, 0, 60, 100).noteOff(480 * 14, 0, 60).end();
    return SmfBuilder(0, 480).track(track).build();
}

int notesOfTake(const fs::path& take)
{
    std::ifstream in(take, std::ios::binary);
    const SmfBytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MIDIFile back;
    if (!back.load(image.data(), image.size()) || back.trackCount < 2)
        return -1;
    int noteOns = 0;
    for (const MIDIEvent* event : back.tracks[1]->events)
        noteOns += event->isNote() && event->status == 9 ? 1 : 0;
    return noteOns;
}

TEST(HeldKeyProgram, SixSecondHoldUnderLoadIsOneNoteOfTheTake)
{
    // The X server and the window manager too: X's repeat pairs come from a server
    // that is as short of time as the program.
    const cpu_set_t processor = oneProcessor();
    sched_setaffinity(0, sizeof processor, &processor);
    PrivateDesktop desktop;
    Screen screen(desktop);
    if (!screen.ready()) {
        if (realDevicesRequired())
            FAIL() << desktop.why() << " (required: TONELANE_REQUIRE_REAL_DEVICES=1)";
        GTEST_SKIP() << desktop.why();
    }
    const fs::path folder = fs::temp_directory_path() / ("tonelane-heldkey-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    {
        std::ofstream out(folder / "song.mid", std::ios::binary);
        const SmfBytes song = longNoteSong();
        out.write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
    }
    const pid_t program = startProgram(folder, desktop.displayName(), processor);

    ASSERT_TRUE(screen.waitFor("Tonelane", 1, 10s)) << "no main dialog";
    std::this_thread::sleep_for(500ms); // the song is opened once the dialog is up
    screen.tap(screen.windows("Tonelane").front(), {XK_Tab, XK_Tab, XK_Tab, XK_space});
    ASSERT_TRUE(screen.waitFor("Tonelane Play Options", 1, 10s)) << "no play options";
    screen.tap(screen.windows("Tonelane Play Options").front(), {XK_Return});
    ASSERT_TRUE(screen.waitFor("Tonelane", 2, 10s)) << "no play window";
    const auto shown = Clock::now();
    const Window play = screen.windows("Tonelane").back();
    screen.activate(play);

    {
        BusyProcesses load(kBusyProcesses, processor);
        // The start-up wait is over 3 s after the window came; the song's note starts 2 s later.
        std::this_thread::sleep_until(shown + 4s);
        screen.key(XK_a, true);
        std::this_thread::sleep_for(6s);
        screen.key(XK_a, false);
    }

    // "SONG OVER" comes 3 s after the song's 7 s, which began 5 s after the window.
    std::this_thread::sleep_until(shown + 16s);
    screen.activate(play);
    screen.key(XK_Control_L, true);
    screen.tap(play, {XK_s});
    screen.key(XK_Control_L, false);
    ASSERT_TRUE(screen.waitFor("", 1, 10s)) << "no save dialog";
    screen.tap(screen.windows("").front(), {XK_t, XK_a, XK_k, XK_e, XK_Return});
    const fs::path take = folder / "take.mid";
    for (const auto until = Clock::now() + 10s; Clock::now() < until && !fs::exists(take);)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(300ms); // the save replaces the file in one step; let it finish
    stopChild(program, SIGKILL, 10s);

    ASSERT_TRUE(fs::exists(take)) << "the take was not saved";
    const int notes = notesOfTake(take);
    std::cout << "notes in the take of one 6 s hold: " << notes << std::endl;
    EXPECT_EQ(notes, 1);
    if (!::testing::Test::HasFailure())
        fs::remove_all(folder);
}

} // namespace
