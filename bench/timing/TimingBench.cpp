// Timing of the real program on real components. It starts its own JACK server
// (dummy driver, 64-frame periods), plays a generated click song in the program
// (build/ci/src/app/tonelane) and captures everything that comes out: the MIDI
// output, the built-in synthesiser's audio, the frames the play window shows (X
// damage on its window). Keys are pressed with XTest, MIDI notes sent from a JACK
// client; each is timed on CLOCK_MONOTONIC, as is every capture cycle.
//
// Run it under an X server (xvfb-run) from the build folder:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/ci/bench/timing/tonelane_timing_bench
// Options: --program PATH, --section-seconds S (the synth run's sections; 45 gives
// a three-minute song), --short-seconds S (the other runs' sections), --runs
// synth,port,midiloop,speed,metronome (which plays), --scene light|heavy (the part on
// one lane, or on 64 lanes at 20 notes a second with every note marked, so the play
// view is full of moving notes). TONELANE_TIMING_DUMP=1 also writes the
// synth run's audio (interleaved float, 48 kHz) beside the logs, and for each run
// its presses (CLOCK_MONOTONIC seconds) with their latency (-1: none found).

#include "ChildProcess.h"
#include "Figures.h"
#include "ClickSong.h"
#include "JackCapture.h"
#include "SynthOutput.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void sleepUntil(double when)
{
    const double wait = when - now();
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
}

// ---- figures ----------------------------------------------------------------

std::string ms(const Figures& f)
{
    if (f.count == 0)
        return "no samples";
    char text[160];
    std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f ms (n=%zu)", f.median * 1e3, f.p99 * 1e3, f.max * 1e3,
                  f.count);
    return text;
}

// Least squares t = a + b s.
struct Line {
    double a = 0, b = 1;
};

Line fit(const std::vector<double>& s, const std::vector<double>& t)
{
    const double n = static_cast<double>(s.size());
    double ms = 0, mt = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        ms += s[i];
        mt += t[i];
    }
    ms /= n;
    mt /= n;
    double sst = 0, sss = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        sst += (s[i] - ms) * (t[i] - mt);
        sss += (s[i] - ms) * (s[i] - ms);
    }
    Line line;
    line.b = sss > 0 ? sst / sss : 1.0;
    line.a = mt - line.b * ms;
    return line;
}

// ---- processes --------------------------------------------------------------

pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& extraEnv,
            const std::string& logPath)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    restoreDefaultSignals();
    // A benchmark that is stopped takes its server and program with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    for (const auto& [name, value] : extraEnv)
        setenv(name.c_str(), value.c_str(), 1);
    if (!logPath.empty()) {
        if (FILE* log = std::fopen(logPath.c_str(), "w")) {
            dup2(fileno(log), 1);
            dup2(fileno(log), 2);
        }
    }
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::perror(argv[0]);
    _exit(127);
}

// A JACK server is never killed outright (force false): one stopped that way
// leaves its shared memory and its place among the machine's servers behind.
bool endProcess(pid_t pid, double seconds, bool force = true)
{
    kill(pid, SIGTERM);
    const double until = now() + seconds;
    while (now() < until) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!force) {
        std::fprintf(stderr, "process %d did not end within %.0f s of SIGTERM; left running\n", static_cast<int>(pid),
                     seconds);
        return false;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

// ---- the X side -------------------------------------------------------------

// Watches the display for the program's windows titled "Tonelane" (the main
// dialog first, then the play window) and counts the play window's updates.
class WindowWatcher {
public:
    explicit WindowWatcher(pid_t program) : program(program) {}
    ~WindowWatcher() { stop(); }

    bool start()
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        // A window can go between its map notice and the questions about it; the
        // failed request only means it is gone, not that the run must end.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        int error = 0;
        if (!XDamageQueryExtension(display, &damageEvent, &error))
            return false;
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        XFlush(display);
        thread = std::thread([this] { run(); });
        return true;
    }
    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
        if (display)
            XCloseDisplay(display);
        display = nullptr;
    }
    std::optional<double> playWindowShown() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return playShownAt;
    }
    std::vector<double> damageTimes() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return damage;
    }

private:
    bool ours(Window window)
    {
        char* name = nullptr;
        if (!XFetchName(display, window, &name) || !name)
            return false;
        const bool titled = std::strcmp(name, "Tonelane") == 0;
        XFree(name);
        if (!titled)
            return false;
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        bool match = false;
        if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success && data && items == 1)
            match = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == program;
        if (data)
            XFree(data);
        return match;
    }

    // The program's window that was mapped: the window itself on a bare server, or
    // the client inside the frame a window manager mapped on the root.
    Window ourWindowIn(Window window, int depth)
    {
        if (ours(window))
            return window;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (depth > 0 && XQueryTree(display, window, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && found == 0; ++i)
                found = ourWindowIn(children[i], depth - 1);
        }
        if (children)
            XFree(children);
        return found;
    }

    void run()
    {
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        while (running) {
            if (XPending(display) == 0) {
                poll(&fd, 1, 50);
                continue;
            }
            XEvent event;
            XNextEvent(display, &event);
            const double at = now();
            const Window shown = event.type == MapNotify ? ourWindowIn(event.xmap.window, 2) : 0;
            if (shown != 0) {
                ++tonelaneWindows;
                if (tonelaneWindows == 2 && !damageHandle) {
                    damageHandle = XDamageCreate(display, shown, XDamageReportNonEmpty);
                    std::lock_guard<std::mutex> guard(lock);
                    playShownAt = at;
                }
            } else if (event.type == damageEvent + XDamageNotify) {
                XDamageSubtract(display, damageHandle, None, None);
                std::lock_guard<std::mutex> guard(lock);
                damage.push_back(at);
            }
        }
    }

    pid_t program;
    Display* display = nullptr;
    int damageEvent = 0;
    Damage damageHandle = 0;
    int tonelaneWindows = 0;
    std::atomic<bool> running{true};
    std::thread thread;
    mutable std::mutex lock;
    std::optional<double> playShownAt;
    std::vector<double> damage;
};

class Keyboard {
public:
    bool open()
    {
        display = XOpenDisplay(nullptr);
        int event = 0, error = 0, major = 0, minor = 0;
        return display && XTestQueryExtension(display, &event, &error, &major, &minor);
    }
    ~Keyboard()
    {
        if (display)
            XCloseDisplay(display);
    }
    void pointAt(int x, int y)
    {
        XTestFakeMotionEvent(display, -1, x, y, 0);
        XFlush(display);
    }
    // Returns the monotonic time taken just before the event went to the server.
    double key(KeySym symbol, bool press)
    {
        const KeyCode code = XKeysymToKeycode(display, symbol);
        const double at = now();
        XTestFakeKeyEvent(display, code, press ? True : False, 0);
        XFlush(display);
        return at;
    }

private:
    Display* display = nullptr;
};

// ---- one play of the program ---------------------------------------------------

struct RunSpec {
    std::string name;
    std::string out;       // part of the MIDI output's list entry
    std::string in;        // part of the MIDI input's list entry, or empty
    bool midiInterface = false;
    bool audio = false;    // keep the synthesiser's audio
    bool replay = false;   // press R after the song and capture the replay
    ClickSong song;
    bool markAll = false;  // every note of the part a lane of its own
    // In place of the player's presses during the song: given the keyboard and the
    // song's start, returns the moments of the keys it pressed.
    std::function<std::vector<double>(Keyboard&, double songStart)> pressKeys = {};
};

struct RunData {
    bool ok = false;
    std::vector<JackCapture::Cycle> cycles;
    // When each cycle began: its frames on the line of the earliest capture callbacks
    // about it (see cycleStarts), not the moment its own callback happened to run.
    std::vector<double> cycleStart;
    std::vector<JackCapture::MidiEvent> midi;
    std::vector<float> left, right;
    std::size_t audioFrames = 0;
    std::vector<double> presses;  // key presses (XTest) or MIDI notes sent
    double replayPressed = 0;     // 0 when no replay
    double songStartGuess = 0;    // when the play window was shown + the wait and lead-in
    std::vector<double> frames;   // damage times of the play window
    std::vector<double> keyEvents; // the moments key presses reached the play window
    // Each frame drawn: when its recording began, the moment it shows, its swap's end.
    struct FrameShown {
        double recorded, meant, swapped;
    };
    std::vector<FrameShown> framesShown;
    std::uint32_t rate = 48000;
};

struct Bench {
    std::string program;
    std::string server;
    std::string folder;
};

// Where the program writes when each key press reached its play window.
std::string keyTracePath(const Bench& bench, const RunSpec& spec)
{
    return bench.folder + "/" + spec.name + ".keys.txt";
}

std::vector<double> readKeyTrace(const std::string& path)
{
    std::vector<double> moments;
    std::ifstream in(path);
    for (double t; in >> t;)
        moments.push_back(t);
    return moments;
}

// Where the program writes when each frame was recorded, what moment it shows, and
// when its swap ended.
std::string frameTracePath(const Bench& bench, const RunSpec& spec)
{
    return bench.folder + "/" + spec.name + ".frames.txt";
}

std::vector<RunData::FrameShown> readFrameTrace(const std::string& path)
{
    std::vector<RunData::FrameShown> frames;
    std::ifstream in(path);
    for (RunData::FrameShown f; in >> f.recorded >> f.meant >> f.swapped;)
        frames.push_back(f);
    return frames;
}

// A capture callback runs when its cycle begins or later, when its thread is woken
// late, and such a delay would count as the program's own lateness in every time
// measured from the capture. Within the 32 cycles each side of a cycle the frames
// run on the server's clock, so the cycle began where the least late of them puts
// it; a driver that falls behind real time moves that line within 43 ms.
std::vector<double> cycleStarts(const std::vector<JackCapture::Cycle>& cycles, double rate)
{
    constexpr std::size_t kAround = 32;
    std::vector<double> offset(cycles.size()), starts(cycles.size());
    for (std::size_t i = 0; i < cycles.size(); ++i)
        offset[i] = cycles[i].monotonic - static_cast<double>(cycles[i].frame - cycles[0].frame) / rate;
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        const std::size_t from = i > kAround ? i - kAround : 0;
        const std::size_t to = std::min(cycles.size(), i + kAround + 1);
        const double least = *std::min_element(offset.begin() + static_cast<std::ptrdiff_t>(from),
                                               offset.begin() + static_cast<std::ptrdiff_t>(to));
        starts[i] = least + static_cast<double>(cycles[i].frame - cycles[0].frame) / rate;
    }
    return starts;
}

// The start of the capture's cycle that began at the frame, for notes the keyboard
// client sent in the same cycle; `fallback` when there is none.
double cycleStartOf(const RunData& data, jack_nframes_t frame, double fallback)
{
    const auto found = std::lower_bound(data.cycles.begin(), data.cycles.end(), frame,
                                        [](const JackCapture::Cycle& c, jack_nframes_t f) { return c.frame < f; });
    if (found == data.cycles.end() || found->frame != frame)
        return fallback;
    return data.cycleStart[static_cast<std::size_t>(found - data.cycles.begin())];
}

// moreFields: more fields of TONELANE_BENCH_PLAY, each after a ';'.
RunData runOnce(const Bench& bench, const RunSpec& spec, const std::string& moreFields = {})
{
    RunData data;
    const std::string songPath = bench.folder + "/" + spec.name + ".mid";
    {
        std::ofstream file(songPath, std::ios::binary);
        file.write(reinterpret_cast<const char*>(spec.song.image.data()),
                   static_cast<std::streamsize>(spec.song.image.size()));
    }
    const double playSeconds = spec.song.length + 3.0; // over 3 s after the end
    const double wholeSeconds = 5.0 + playSeconds + (spec.replay ? 2.0 + playSeconds : 0.0) + 20.0;

    JackCapture capture;
    if (!capture.open(bench.server, "tlbench-" + spec.name, spec.audio ? wholeSeconds : 0.0)) {
        std::fprintf(stderr, "%s: the capture clients cannot open\n", spec.name.c_str());
        return data;
    }
    std::string playSpec = "out=" + spec.out + ";interface=" + (spec.midiInterface ? "midi" : "keyboard");
    if (!spec.in.empty())
        playSpec += ";in=" + spec.in;
    playSpec += moreFields;
    if (spec.markAll)
        playSpec += ";marks=all";
    const std::map<std::string, std::string> env = {
        {"JACK_DEFAULT_SERVER", bench.server}, {"JACK_NO_START_SERVER", "1"},
        {"TONELANE_MIDI_API", "jack"},         {"TONELANE_AUDIO_DRIVER", "jack"},
        {"TONELANE_BENCH_PLAY", playSpec},     {"QT_QPA_PLATFORM", "xcb"},
        {"TONELANE_KEY_TRACE", keyTracePath(bench, spec)},
        {"TONELANE_FRAME_TRACE", frameTracePath(bench, spec)},
    };
    const pid_t pid = spawn({bench.program, songPath}, env, bench.folder + "/" + spec.name + ".log");
    WindowWatcher watcher(pid);
    Keyboard keyboard;
    if (!watcher.start() || !keyboard.open()) {
        std::fprintf(stderr, "%s: no X display with XTest and DAMAGE (run under xvfb-run)\n", spec.name.c_str());
        endProcess(pid, 5);
        return data;
    }

    const double giveUp = now() + 30.0;
    while (!watcher.playWindowShown() && now() < giveUp) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "%s: the program ended before its play window showed\n", spec.name.c_str());
            return data;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!watcher.playWindowShown()) {
        std::fprintf(stderr, "%s: no play window within 30 s\n", spec.name.c_str());
        endProcess(pid, 5);
        return data;
    }
    const double shown = *watcher.playWindowShown();
    keyboard.pointAt(500, 400); // inside the play window, for a display without a window manager
    // The synthesiser's ports appear when the play opens its output.
    for (int i = 0; i < 40; ++i) {
        capture.connectAudioFrom("Tonelane");
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }

    // 3 s of start-up wait and the song's 2 s lead-in: the song starts about here.
    data.songStartGuess = shown + 5.0;
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> spread(0.0, 0.15);
    double next = data.songStartGuess + 0.5;
    const double lastPress = spec.pressKeys ? next : data.songStartGuess + spec.song.length - 0.5;
    if (spec.pressKeys)
        data.presses = spec.pressKeys(keyboard, data.songStartGuess);
    while (next < lastPress) {
        sleepUntil(next);
        if (spec.midiInterface) {
            capture.sendNote(0x90, kPartNote, 100);
            sleepUntil(next + 0.06);
            capture.sendNote(0x80, kPartNote, 0);
        } else {
            data.presses.push_back(keyboard.key(XK_a, true));
            sleepUntil(next + 0.06);
            keyboard.key(XK_a, false);
        }
        // Presses at no fixed phase to the program's steps, so every lateness shows.
        next += 0.45 + spread(random);
    }
    sleepUntil(data.songStartGuess + playSeconds + 0.5);
    if (spec.replay) {
        data.replayPressed = keyboard.key(XK_r, true);
        keyboard.key(XK_r, false);
        sleepUntil(data.replayPressed + 2.0 + playSeconds + 0.5);
    }
    keyboard.key(XK_Escape, true);
    keyboard.key(XK_Escape, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    endProcess(pid, 10);
    watcher.stop();
    capture.close();

    data.cycles = capture.cycles();
    data.rate = capture.sampleRate();
    data.cycleStart = cycleStarts(data.cycles, data.rate);
    if (spec.midiInterface) {
        data.presses.clear();
        for (const JackCapture::SentNote& note : capture.sentNotes(0x90))
            data.presses.push_back(cycleStartOf(data, note.frame, note.at));
    }
    data.midi = capture.midiEvents();
    data.audioFrames = capture.audioFrames();
    data.left = capture.left();
    data.right = capture.right();
    data.frames = watcher.damageTimes();
    data.keyEvents = readKeyTrace(keyTracePath(bench, spec));
    data.framesShown = readFrameTrace(frameTracePath(bench, spec));
    data.ok = !data.cycles.empty();
    return data;
}

// ---- analysis -----------------------------------------------------------------

double midiTime(const RunData& data, const JackCapture::MidiEvent& event)
{
    return data.cycleStart[event.cycle] + static_cast<double>(event.offset) / data.rate;
}

double sampleTime(const RunData& data, std::size_t index)
{
    const std::size_t period = data.cycles.size() > 1 ? data.cycles[1].frame - data.cycles[0].frame : 64;
    const std::size_t cycle = std::min(index / period, data.cycles.size() - 1);
    return data.cycleStart[cycle] + static_cast<double>(index % period) / data.rate;
}

// Onsets of one audio channel. A sound is found where it passes `level` with
// nothing above `level` for `holdoff` seconds before; its onset is the first
// sample above `floor` after the last millisecond of near silence before that.
// Sounds that begin within 2 ms before to 30 ms after a time in `masked` are not
// looked at (some clicks reach the player's channel).
std::vector<double> onsets(const RunData& data, const std::vector<float>& audio, float level, float floor,
                           double holdoff, const std::vector<double>& masked = {})
{
    std::size_t mask = 0;
    std::vector<double> found;
    const auto holdFrames = static_cast<std::size_t>(holdoff * data.rate);
    const std::size_t silence = data.rate / 1000;
    const std::size_t lookBack = data.rate / 100;
    std::size_t lastAbove = 0;
    bool any = false;
    for (std::size_t i = 0; i < data.audioFrames; ++i) {
        if (std::fabs(audio[i]) <= level)
            continue;
        if (!masked.empty()) {
            const double t = sampleTime(data, i);
            while (mask < masked.size() && masked[mask] + 0.03 < t)
                ++mask;
            if (mask < masked.size() && masked[mask] - 0.002 <= t)
                continue;
        }
        if (!any || i - lastAbove > holdFrames) {
            std::size_t start = i;
            std::size_t quiet = 0;
            for (std::size_t k = i; k > 0 && i - k < lookBack; --k) {
                if (std::fabs(audio[k - 1]) < floor) {
                    if (++quiet >= silence)
                        break;
                } else {
                    quiet = 0;
                    start = k - 1;
                }
            }
            found.push_back(sampleTime(data, start));
        }
        lastAbove = i;
        any = true;
    }
    return found;
}

// How long the part's instrument takes, from the block the synthesiser starts the
// note in, to the onset the rule above finds: the same synthesiser as the program's
// (its SoundFont search and settings), offline, the player's note on the part's
// program and pan. The rule finds the piano's onset where its hammer transient
// passes 10 % of its peak, which on a sampled piano is milliseconds into the note;
// that time is the instrument's, not the path's. Negative when it cannot be measured.
double instrumentAttack(std::uint32_t rate)
{
    SynthOptions options = SynthOptions::fromEnvironment();
    options.offline = true;
    options.sampleRate = rate;
    std::wstring why;
    const auto synth = SynthOutputPort::open(options, &why);
    if (!synth)
        return -1.0;
    RunData data;
    data.rate = rate;
    const std::size_t lead = 75 * kSynthBlockFrames; // the note starts on a block edge
    const std::size_t held = rate * 60 / 1000;       // as long as the benchmark holds its keys
    const std::size_t total = lead + held + rate;
    data.left.assign(total, 0.0f);
    data.right.assign(total, 0.0f);
    synth->sendShort(0xC0 | kPartChannel);
    synth->sendShort(0xB0 | kPartChannel | 10 << 8);
    synth->render(data.left.data(), data.right.data(), static_cast<int>(lead));
    synth->sendShort(0x90 | kPartChannel | kPartNote << 8 | 100 << 16);
    synth->render(data.left.data() + lead, data.right.data() + lead, static_cast<int>(held));
    synth->sendShort(0x80 | kPartChannel | kPartNote << 8);
    synth->render(data.left.data() + lead + held, data.right.data() + lead + held,
                  static_cast<int>(total - lead - held));
    data.audioFrames = total;
    for (std::size_t frame = 0; frame < total; frame += kSynthBlockFrames)
        data.cycles.push_back({static_cast<jack_nframes_t>(frame), static_cast<double>(frame) / rate});
    data.cycleStart = cycleStarts(data.cycles, data.rate);
    float peak = 0;
    for (float v : data.left)
        peak = std::max(peak, std::fabs(v));
    const auto found = onsets(data, data.left, 0.25f * peak, 0.1f * peak, 0.1);
    if (found.empty())
        return -1.0;
    return found.front() - static_cast<double>(lead) / rate;
}

// Each expected click matched to the heard or captured ones in order: the next
// one after half a beat past the previous.
struct ClickFit {
    bool ok = false;
    std::vector<double> residuals;     // seconds, all sections
    std::vector<double> sectionSlowPercent;
    double wholeSlowPercent = 0;
    std::vector<Line> lines;           // real time of song time, per section
    std::size_t matched = 0;
};

ClickFit fitClicks(const ClickSong& song, const std::vector<double>& times, double from, double until)
{
    ClickFit result;
    std::vector<double> heard;
    for (double t : times)
        if (t >= from && t <= until)
            heard.push_back(t);
    if (heard.size() < song.clicks.size())
        return result;
    std::vector<double> matched;
    std::size_t h = 0;
    double previous = -1e9;
    for (std::size_t c = 0; c < song.clicks.size(); ++c) {
        const ClickSection& section = song.sections[static_cast<std::size_t>(song.clicks[c].section)];
        const double half = section.microsPerQuarter / 2e6;
        while (h < heard.size() && heard[h] < previous + half)
            ++h;
        if (h >= heard.size())
            return result;
        previous = heard[h];
        matched.push_back(heard[h++]);
    }
    result.matched = matched.size();
    for (std::size_t s = 0; s < song.sections.size(); ++s) {
        std::vector<double> st, tt;
        for (std::size_t c = 0; c < song.clicks.size(); ++c) {
            if (static_cast<std::size_t>(song.clicks[c].section) == s) {
                st.push_back(song.clicks[c].songTime);
                tt.push_back(matched[c]);
            }
        }
        const Line line = fit(st, tt);
        result.lines.push_back(line);
        result.sectionSlowPercent.push_back((line.b - 1.0) * 100.0);
        for (std::size_t i = 0; i < st.size(); ++i)
            result.residuals.push_back(std::fabs(tt[i] - (line.a + line.b * st[i])));
    }
    const double span = song.clicks.back().songTime - song.clicks.front().songTime;
    result.wholeSlowPercent = ((matched.back() - matched.front()) / span - 1.0) * 100.0;
    result.ok = true;
    return result;
}

// The song time of a real moment during a play, through the fit of its section.
double songTimeOf(const ClickSong& song, const ClickFit& fit, double t)
{
    std::size_t s = 0;
    for (std::size_t i = 0; i < song.sections.size(); ++i) {
        const double start = song.clicks[0].songTime;
        double sectionStart = start;
        for (const Click& c : song.clicks)
            if (static_cast<std::size_t>(c.section) == i) {
                sectionStart = c.songTime;
                break;
            }
        if (t >= fit.lines[i].a + fit.lines[i].b * sectionStart)
            s = i;
    }
    return (t - fit.lines[s].a) / fit.lines[s].b;
}

// For each cause, the first effect within `window` after it.
std::vector<double> latencies(const std::vector<double>& causes, const std::vector<double>& effects, double window,
                              std::size_t* missed = nullptr)
{
    std::vector<double> result;
    std::size_t misses = 0;
    for (double c : causes) {
        const auto found = std::lower_bound(effects.begin(), effects.end(), c);
        if (found != effects.end() && *found - c <= window)
            result.push_back(*found - c);
        else
            ++misses;
    }
    if (missed)
        *missed = misses;
    return result;
}

std::vector<double> noteOns(const RunData& data, int channel, int note, double from, double until)
{
    std::vector<double> times;
    for (const auto& e : data.midi) {
        if ((e.bytes[0] & 0xF0) == 0x90 && (e.bytes[0] & 0x0F) == channel && e.bytes[1] == note && e.bytes[2] > 0) {
            const double t = midiTime(data, e);
            if (t >= from && t <= until)
                times.push_back(t);
        }
    }
    return times;
}

// The table at the end: one row per measure, in the order measured.
std::vector<std::pair<std::string, std::string>>& summary()
{
    static std::vector<std::pair<std::string, std::string>> rows;
    return rows;
}

void row(const std::string& measure, const std::string& value)
{
    std::printf("  %-50s %s\n", measure.c_str(), value.c_str());
    summary().emplace_back(measure, value);
}

// With TONELANE_TIMING_DUMP set: each press and its latency to the first of `found`
// within 0.1 s after it (-1 for none), one a line, in <folder>/<run>.presses.txt.
void dumpPresses(const std::string& path, const std::vector<double>& presses, const std::vector<double>& found)
{
    if (!std::getenv("TONELANE_TIMING_DUMP"))
        return;
    std::ofstream keys(path);
    keys.precision(9);
    for (double p : presses) {
        const auto next = std::lower_bound(found.begin(), found.end(), p);
        keys << std::fixed << p << ' ' << (next != found.end() && *next - p <= 0.1 ? *next - p : -1.0) << '\n';
    }
}

void printTempo(const char* what, const ClickSong& song, const ClickFit& fit)
{
    for (std::size_t s = 0; s < song.sections.size(); ++s) {
        char measure[120], value[120];
        std::snprintf(measure, sizeof measure, "%s, %g BPM (%u us/quarter)", what, song.sections[s].bpm,
                      song.sections[s].microsPerQuarter);
        std::snprintf(value, sizeof value, "%+.3f %% (positive: slow; %.1f s section)", fit.sectionSlowPercent[s],
                      song.sections[s].beats * song.sections[s].microsPerQuarter / 1e6);
        row(measure, value);
    }
    char value[80];
    std::snprintf(value, sizeof value, "%+.3f %%", fit.wholeSlowPercent);
    row(std::string(what) + ", whole song", value);
}

// The tempo and jitter rows of the clicks found at `times` on `device`; false, with a
// line that says so, when they cannot be matched to the song's clicks.
bool reportClicks(const std::string& device, const char* where, const char* found, const ClickSong& song,
                  const std::vector<double>& times, double from, double until, ClickFit& clicks)
{
    clicks = fitClicks(song, times, from, until);
    if (!clicks.ok) {
        std::printf("  the clicks could not be matched %s (%zu %s)\n", where, times.size(), found);
        return false;
    }
    printTempo(("tempo error, " + device).c_str(), song, clicks);
    row("accompaniment jitter, " + device, ms(figuresOf(clicks.residuals)));
    return true;
}

void printCycles(const RunData& data)
{
    std::vector<double> irregular;
    for (std::size_t i = 1; i < data.cycles.size(); ++i) {
        const double frames = data.cycles[i].frame - data.cycles[i - 1].frame;
        irregular.push_back(std::fabs((data.cycles[i].monotonic - data.cycles[i - 1].monotonic) - frames / data.rate));
    }
    std::printf("  capture cycle irregularity (|interval - period|)   %s\n", ms(figuresOf(irregular)).c_str());
}

// ---- the metronome ------------------------------------------------------------

// The metronome's clicks measured as the accompaniment's are: the click song with its
// own clicks muted and the metronome on, so every click on channel 10 is the
// metronome's (76 on a bar's first beat, 77 on the others), on the same beats.
void measureMetronome(const Bench& bench, const std::vector<double>& tempos, double seconds, int& status)
{
    for (const bool audio : {true, false}) {
        const std::string name = audio ? "metronome-synth" : "metronome-port";
        const std::string device = audio ? "built-in synth" : "JACK MIDI port";
        RunSpec spec{name, audio ? "MIDI Mapper" : "tlbench-" + name + "-capture", "", false, audio, false,
                     makeClickSong(tempos, seconds)};
        std::printf("\n[%s] song of %.1f s, its clicks muted, the metronome on\n", name.c_str(), spec.song.length);
        std::fflush(stdout);
        const RunData data = runOnce(bench, spec, ";mute=1;metronome=1");
        if (!data.ok) {
            status = 1;
            continue;
        }
        const double from = data.songStartGuess - 1.5;
        const double playEnd = data.songStartGuess + spec.song.length + 2.0;
        std::vector<double> times;
        if (audio) {
            float peak = 0;
            for (std::size_t i = 0; i < data.audioFrames; ++i)
                peak = std::max(peak, std::fabs(data.right[i]));
            times = onsets(data, data.right, 0.25f * peak, 0.02f * peak, 0.1);
        } else {
            times = noteOns(data, kClickChannel, 76, from, playEnd);
            const auto others = noteOns(data, kClickChannel, 77, from, playEnd);
            times.insert(times.end(), others.begin(), others.end());
            std::sort(times.begin(), times.end());
        }
        std::printf("  %zu metronome clicks found for %zu beats\n", times.size(), spec.song.clicks.size());
        const ClickFit fit = fitClicks(spec.song, times, from, playEnd);
        if (!fit.ok) {
            std::printf("  the metronome's clicks could not be matched to the beats\n");
            status = 1;
            continue;
        }
        printTempo(("metronome tempo error, " + device).c_str(), spec.song, fit);
        row("metronome jitter, " + device, ms(figuresOf(fit.residuals)));
        std::fflush(stdout);
    }
}

} // namespace

// ---- speed steps ----------------------------------------------------------------

// The speeds stepped to during the speed run, from the song's own (100 %), and the
// song-start offsets of the presses (Minus, Minus, keypad Plus, Plus).
struct SpeedPress {
    double at;
    KeySym key;
    double speed; // in force after it
};
const std::vector<SpeedPress>& speedPresses()
{
    static const std::vector<SpeedPress> presses = {
        {6.1, XK_minus, 0.95}, {10.1, XK_minus, 0.90}, {14.1, XK_KP_Add, 0.95}, {18.1, XK_equal, 1.0}};
    return presses;
}

std::vector<double> pressSpeedKeys(Keyboard& keyboard, double songStart)
{
    std::vector<double> pressed;
    for (const SpeedPress& p : speedPresses()) {
        sleepUntil(songStart + p.at);
        pressed.push_back(keyboard.key(p.key, true));
        sleepUntil(songStart + p.at + 0.06);
        keyboard.key(p.key, false);
    }
    return pressed;
}

// The clicks captured against the song's: each stretch between two presses on a line
// of its own (real time of song time, slope 1 / speed), every click there within
// that line, and each step where the lines before and after it meet: a song time
// that jumped at the step would move that meeting by the jump over the change of
// slope (20 times a jump at a 5 % step), far from the key's own latency.
bool reportSpeedSteps(const ClickSong& song, const std::vector<double>& captured, const std::vector<double>& presses)
{
    std::vector<double> expected;
    for (const Click& c : song.clicks)
        expected.push_back(c.songTime);
    std::printf("  speed steps: %zu clicks captured for %zu in the song, %zu presses\n", captured.size(),
                expected.size(), presses.size());
    if (captured.size() != expected.size() || presses.size() != speedPresses().size()) {
        row("speed steps", "clicks doubled or dropped: not measured");
        return false;
    }
    // Stretch k: the clicks after press k-1 (and 20 ms for its latency) and before press k.
    std::vector<Line> lines;
    std::vector<double> residuals;
    bool ok = true;
    for (std::size_t k = 0; k <= presses.size(); ++k) {
        const double begin = k == 0 ? -HUGE_VAL : presses[k - 1] + 0.02;
        const double end = k == presses.size() ? HUGE_VAL : presses[k];
        std::vector<double> s, t;
        for (std::size_t i = 0; i < captured.size(); ++i)
            if (captured[i] > begin && captured[i] < end) {
                s.push_back(expected[i]);
                t.push_back(captured[i]);
            }
        if (s.size() < 3) {
            std::printf("  speed steps: stretch %zu has %zu clicks\n", k, s.size());
            return false;
        }
        const Line line = fit(s, t);
        lines.push_back(line);
        for (std::size_t i = 0; i < s.size(); ++i)
            residuals.push_back(t[i] - (line.a + line.b * s[i]));
        const double speed = k == 0 ? 1.0 : speedPresses()[k - 1].speed;
        const double measured = 1.0 / line.b;
        std::printf("  stretch %zu: %zu clicks, speed %.4f %% (meant %.0f %%), click interval %.2f ms\n", k, s.size(),
                    measured * 100.0, speed * 100.0, line.b * 500.0 * 120.0 / song.sections[0].bpm);
        ok = ok && std::fabs(measured - speed) < 0.002;
    }
    row("speed steps: clicks against their stretch's line", ms(figuresOf(residuals)));
    std::vector<double> stepLatencies;
    for (std::size_t k = 0; k < presses.size(); ++k) {
        const Line& a = lines[k];
        const Line& b = lines[k + 1];
        const double meetSong = (b.a - a.a) / (a.b - b.b);
        const double meetReal = a.a + a.b * meetSong;
        stepLatencies.push_back(meetReal - presses[k]);
        std::printf("  step %zu: the stretches meet %.2f ms after the key press\n", k + 1,
                    (meetReal - presses[k]) * 1e3);
    }
    row("speed steps: key press to the step (where the stretches meet)", ms(figuresOf(stepLatencies)));
    return ok;
}

int main(int argc, char** argv)
{
    Bench bench;
    bench.program = "build/ci/src/app/tonelane";
    double sectionSeconds = 45.0;
    double shortSeconds = 30.0;
    std::string runs = "synth,port,midiloop,speed,metronome";
    std::string scene = "light";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--program")
            bench.program = argv[i + 1];
        else if (option == "--section-seconds")
            sectionSeconds = std::atof(argv[i + 1]);
        else if (option == "--short-seconds")
            shortSeconds = std::atof(argv[i + 1]);
        else if (option == "--runs")
            runs = argv[i + 1];
        else if (option == "--scene")
            scene = argv[i + 1];
    }
    if (scene != "light" && scene != "heavy") {
        std::fprintf(stderr, "--scene is light or heavy\n");
        return 1;
    }
    const int partLanes = scene == "heavy" ? 64 : 1;
    if (access(bench.program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "no program at %s (--program PATH)\n", bench.program.c_str());
        return 1;
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs an X display: run it under xvfb-run\n");
        return 1;
    }
    char folderTemplate[] = "/tmp/tonelane-timing-XXXXXX";
    if (!mkdtemp(folderTemplate))
        return 1;
    bench.folder = folderTemplate;
    bench.server = "tlbench-" + std::to_string(getpid());
    setenv("JACK_NO_START_SERVER", "1", 1);

    // A machine runs at most eight JACK servers at once (other test suites start
    // their own), so a server that cannot start yet is tried again for a minute.
    pid_t jackd = -1;
    bool up = false;
    for (const double giveUp = now() + 60.0; !up && now() < giveUp;) {
        jackd = spawn({"jackd", "-n", bench.server, "-d", "dummy", "-r", "48000", "-p", "64"},
                      {{"JACK_DEFAULT_SERVER", bench.server}}, bench.folder + "/jackd.log");
        for (int i = 0; i < 100 && !up; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (waitpid(jackd, nullptr, WNOHANG) == jackd) {
                jackd = -1;
                break;
            }
            jack_status_t status{};
            jack_client_t* probe = jack_client_open("tlbench-probe",
                                                    static_cast<jack_options_t>(JackServerName | JackNoStartServer),
                                                    &status, bench.server.c_str());
            if (probe) {
                jack_client_close(probe);
                up = true;
            }
        }
        if (!up && jackd > 0)
            endProcess(jackd, 30, false);
        if (!up)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (!up) {
        std::fprintf(stderr, "the JACK server %s did not start (see %s/jackd.log)\n", bench.server.c_str(),
                     bench.folder.c_str());
        return 1;
    }

    const std::vector<double> tempos = {120.0, 150.0, 92.5, 137.5};
    std::printf("Tonelane timing: %s, JACK dummy server %s at 48 kHz, 64-frame periods, %s scene (%d lane%s)\n",
                bench.program.c_str(), bench.server.c_str(), scene.c_str(), partLanes, partLanes == 1 ? "" : "s");

    const bool markAll = partLanes > 1;
    RunSpec synth{"synth", "MIDI Mapper", "", false, true, false, makeClickSong(tempos, sectionSeconds, partLanes),
                  markAll};
    RunSpec port{"port", "tlbench-port-capture", "", false, false, true, makeClickSong(tempos, shortSeconds, partLanes),
                 markAll};
    RunSpec loop{"midiloop", "tlbench-midiloop-capture", "tlbench-midiloop-keys", true, false, false,
                 makeClickSong(tempos, shortSeconds, partLanes), markAll};

    RunSpec speed{"speed", "tlbench-speed-capture", "", false, false, false, makeClickSong({120.0}, 24.0),
                  false, pressSpeedKeys};

    int status = 0;
    for (RunSpec* spec : {&synth, &port, &loop, &speed}) {
        if (("," + runs + ",").find("," + spec->name + ",") == std::string::npos)
            continue;
        std::printf("\n[%s] song of %.1f s: sections", spec->name.c_str(), spec->song.length);
        for (const auto& s : spec->song.sections)
            std::printf(" %g BPM x %d beats", s.bpm, s.beats);
        std::printf("\n");
        std::fflush(stdout);
        const RunData data = runOnce(bench, *spec);
        if (!data.ok) {
            status = 1;
            continue;
        }
        const double from = data.songStartGuess - 1.5;
        const double playEnd = data.songStartGuess + spec->song.length + 2.0;
        printCycles(data);

        ClickFit clicks;
        if (spec->audio) {
            float peaks[2] = {0, 0};
            for (std::size_t i = 0; i < data.audioFrames; ++i) {
                peaks[0] = std::max(peaks[0], std::fabs(data.left[i]));
                peaks[1] = std::max(peaks[1], std::fabs(data.right[i]));
            }
            if (std::getenv("TONELANE_TIMING_DUMP")) {
                std::ofstream raw(bench.folder + "/" + spec->name + ".f32", std::ios::binary);
                for (std::size_t i = 0; i < data.audioFrames; ++i) {
                    raw.write(reinterpret_cast<const char*>(&data.left[i]), sizeof(float));
                    raw.write(reinterpret_cast<const char*>(&data.right[i]), sizeof(float));
                }
            }
            std::printf("  audio captured: %.1f s, peaks left %.3f right %.3f\n",
                        static_cast<double>(data.audioFrames) / data.rate, peaks[0], peaks[1]);
            // Sounds are found at a quarter of the channel's peak; their onset is
            // where they rise above 2 % (clicks, right) or 10 % (the player's
            // notes, left: the clicks' reverb reaches that channel at about 5 %).
            const auto heard = onsets(data, data.right, 0.25f * peaks[1], 0.02f * peaks[1], 0.1);
            std::printf("  %zu click onsets heard for %zu clicks\n", heard.size(), spec->song.clicks.size());
            if (!reportClicks("built-in synth", "in the audio", "onsets", spec->song, heard, from, playEnd, clicks)) {
                status = 1;
                continue;
            }
            std::size_t missed = 0;
            const auto sounds = onsets(data, data.left, 0.25f * peaks[0], 0.1f * peaks[0], 0.1, heard);
            std::printf("  %zu note onsets heard for %zu presses\n", sounds.size(), data.presses.size());
            // A press whose sound could begin while a click rings on its channel
            // is left out: the click's part of that channel is not looked at.
            std::vector<double> clear;
            for (double p : data.presses) {
                const auto near = std::lower_bound(heard.begin(), heard.end(), p - 0.03);
                if (near == heard.end() || *near > p + 0.1)
                    clear.push_back(p);
            }
            const auto keyToSound = latencies(clear, sounds, 0.1, &missed);
            row("key to first sound, built-in synth",
                ms(figuresOf(keyToSound)) + ", " + std::to_string(missed) + " presses unheard, "
                    + std::to_string(data.presses.size() - clear.size()) + " beside a click left out");
            const double attack = instrumentAttack(data.rate);
            if (attack >= 0.0) {
                std::vector<double> keyToStart;
                for (double latency : keyToSound)
                    keyToStart.push_back(latency - attack);
                char measure[120];
                std::snprintf(measure, sizeof measure, "key to note start, built-in synth (onset less %.2f ms attack)",
                              attack * 1e3);
                row(measure, ms(figuresOf(keyToStart)));
            } else {
                std::printf("  the instrument's attack could not be measured offline\n");
            }
            dumpPresses(bench.folder + "/" + spec->name + ".presses.txt", clear, sounds);
        } else if (spec->pressKeys) {
            const auto captured = noteOns(data, kClickChannel, kClickNote, from, playEnd + 2.0);
            if (!reportSpeedSteps(spec->song, captured, data.presses))
                status = 1;
        } else {
            const auto captured = noteOns(data, kClickChannel, kClickNote, from, playEnd);
            if (!reportClicks("JACK MIDI port", "on the MIDI port", "note-ons", spec->song, captured, from, playEnd,
                              clicks)) {
                status = 1;
                continue;
            }
            std::size_t missed = 0;
            const auto played = noteOns(data, kPartChannel, kPartNote, from, playEnd);
            const auto latency = latencies(data.presses, played, 0.1, &missed);
            dumpPresses(bench.folder + "/" + spec->name + ".presses.txt", data.presses, played);
            if (!spec->midiInterface && !data.keyEvents.empty()) {
                std::size_t unseen = 0;
                const auto delivered = latencies(data.presses, data.keyEvents, 0.1, &unseen);
                row("key press (XTest) to the play window's key event", ms(figuresOf(delivered)) + ", "
                                                                            + std::to_string(unseen) + " not seen");
            }
            row(spec->midiInterface ? "MIDI note in to MIDI out (JACK loopback)" : "key to MIDI out",
                ms(figuresOf(latency)) + ", " + std::to_string(missed) + " without a note");
        }

        // The play window's frames while the song plays.
        std::vector<double> frames;
        for (double t : data.frames)
            if (t >= data.songStartGuess && t <= data.songStartGuess + spec->song.length)
                frames.push_back(t);
        if (frames.size() > 2) {
            std::vector<double> intervals;
            for (std::size_t i = 1; i < frames.size(); ++i)
                intervals.push_back(frames[i] - frames[i - 1]);
            char rate[40];
            std::snprintf(rate, sizeof rate, "%.1f fps; interval ",
                          static_cast<double>(frames.size() - 1) / (frames.back() - frames.front()));
            row("play view frame rate (" + spec->name + " run)", rate + ms(figuresOf(intervals)));
        } else {
            std::printf("  play view: %zu window updates seen\n", frames.size());
        }
        // How old each frame is once swapped, and how near the moment it was drawn for
        // comes to the swap's end (a program that draws for the moment it records a
        // frame is off by the whole age).
        std::vector<double> ages, misses;
        for (const auto& f : data.framesShown) {
            if (f.swapped < data.songStartGuess || f.swapped > data.songStartGuess + spec->song.length)
                continue;
            ages.push_back(f.swapped - f.recorded);
            misses.push_back(std::fabs(f.meant - f.swapped));
        }
        if (!ages.empty()) {
            row("play view frame age at its swap's end (" + spec->name + " run)", ms(figuresOf(ages)));
            row("play view frame's moment vs its swap's end (" + spec->name + " run)", ms(figuresOf(misses)));
        }

        if (spec->replay && data.replayPressed > 0) {
            // The recording against the song: each press's song time in the play
            // (through the click fit) and its replayed note's song time in the replay.
            const double replayEnd = data.replayPressed + 2.0 + spec->song.length + 3.0;
            const auto replayClicks = noteOns(data, kClickChannel, kClickNote, data.replayPressed, replayEnd);
            const ClickFit replayFit = fitClicks(spec->song, replayClicks, data.replayPressed, replayEnd);
            const auto replayed = noteOns(data, kPartChannel, kPartNote, data.replayPressed, replayEnd);
            if (!replayFit.ok || replayed.size() != data.presses.size()) {
                std::printf("  replay: %zu clicks, %zu notes replayed for %zu presses: not compared\n",
                            replayClicks.size(), replayed.size(), data.presses.size());
            } else {
                std::vector<double> errors;
                for (std::size_t i = 0; i < replayed.size(); ++i)
                    errors.push_back(std::fabs(songTimeOf(spec->song, replayFit, replayed[i])
                                               - songTimeOf(spec->song, clicks, data.presses[i])));
                row("recorded note vs key press (replayed, song time)", ms(figuresOf(errors)));
            }
        }
        std::fflush(stdout);
    }

    if (("," + runs + ",").find(",metronome,") != std::string::npos)
        measureMetronome(bench, tempos, shortSeconds, status);

    endProcess(jackd, 30, false);
    std::printf("\n| measure | median / p99 / max |\n|---|---|\n");
    for (const auto& [measure, value] : summary())
        std::printf("| %s | %s |\n", measure.c_str(), value.c_str());
    std::printf("\nlogs: %s\n", bench.folder.c_str());
    return status;
}
