// How soon a gamepad button is sounded and at what time it is recorded, on the
// play's real parts: the Qt play window and its timers (run it under xvfb-run),
// SDL's joystick layer with a virtual controller that a thread of this program
// presses at random moments, and the product's SDL backend reading it. The MIDI
// output is a logging fake that notes the moment of each message it is given (what
// happens after that is the output devices' own latency, measured by the other
// benchmarks).
//
// Two plays of the same presses' kind: the first with the gamepad polled only at
// the play's 17.2 ms steps, the second as the game plays, with the poll timer
// between them. For each: press to the note's message, release to its note-off,
// and the recorded time against the press, each as median / p99 / max.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/ci/bench/gamepad/tonelane_gamepad_bench [presses]

#include "FakeMidiPorts.h"
#include "Figures.h"
#include "GamepadInput.h"
#include "MIDIFile.h"
#include "NoteMap.h"
#include "PlayOptions.h"
#include "PlayState.h"
#include "PlayWindow.h"
#include "QtPlayWindow.h"
#include "SdlGamepad.h"
#include "SmfBuilder.h"
#include "SteadyTime.h"

#include <QGuiApplication>
#include <QWindow>
#include <QMetaObject>
#include <QTimer>
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kNote = 60;
constexpr int kButton = 0;

struct Press {
    SteadyTime down;
    SteadyTime up;
};

void printRow(const char* what, const std::vector<double>& seconds)
{
    const Figures f = figuresOf(seconds);
    std::printf("| %s | %.2f / %.2f / %.2f ms (n=%zu) |\n", what, f.median * 1e3, f.p99 * 1e3, f.max * 1e3, f.count);
}

double secondsBetween(SteadyTime from, SteadyTime to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Division 1000 at one beat per second: one tick is one millisecond. The part is
// one note, so the play has one lane, bound to the button.
SmfBytes songOfOneNote(int seconds)
{
    SmfTrack conductor;
    conductor.name(0, "Conductor").tempo(0, 1000000).end();
    SmfTrack part;
    part.name(0, "Part");
    for (int i = 0; i < seconds * 2; ++i)
        part.noteOn(i == 0 ? 0 : 250, 0, kNote, 100).noteOff(250, 0, kNote);
    part.end();
    return SmfBuilder(1, 1000).track(conductor).track(part).build();
}

QWindow* playWindow()
{
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->title() == QStringLiteral("Tonelane") && window->isVisible())
            return window;
    return nullptr;
}

struct PlayResult {
    std::vector<double> pressToSound, releaseToSound, recordedLate;
    int missed = 0;
    double cpuShare = 0; // the process's processor time over the play's real time
};

double processorSeconds()
{
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

PlayResult playOnce(MIDIFile& song, SDL_Joystick* pad, int presses, bool pollBetweenSteps, unsigned seed)
{
    FakeMidiSetup midi{{L"Logger"}, {}};
    PlayOptions options;
    options.interfaceKind = playopt::kInterfaceGamepad;
    options.tempoChoice = 0; // Hard: the song at its own speed
    options.midiOutChoice = 1; // the logging port

    std::vector<Press> pressed;
    std::thread presser;
    QTimer::singleShot(0, [&] {
        if (!pollBetweenSteps)
            PlayWindow::instance()->killTimer(PlayState::kGamepadPollTimerId);
        presser = std::thread([&] {
            std::mt19937 random(seed);
            // Holds and gaps longer than a step, so the steps alone see every press.
            std::uniform_int_distribution<int> hold(25, 40), gap(25, 60);
            std::this_thread::sleep_for(3500ms); // the start-up wait is over
            for (int i = 0; i < presses; ++i) {
                Press p;
                p.down = steadytime::now();
                SDL_JoystickSetVirtualButton(pad, kButton, SDL_PRESSED);
                std::this_thread::sleep_for(std::chrono::milliseconds(hold(random)));
                p.up = steadytime::now();
                SDL_JoystickSetVirtualButton(pad, kButton, SDL_RELEASED);
                pressed.push_back(p);
                std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
            }
            std::this_thread::sleep_for(100ms);
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    if (QWindow* window = playWindow())
                        window->close();
                },
                Qt::QueuedConnection);
        });
    });

    PlayResult result;
    PlayState& state = *PlayState::instance();
    const double cpuBefore = processorSeconds();
    const SteadyTime started = steadytime::now();
    state.play(&song, options);
    result.cpuShare = (processorSeconds() - cpuBefore) / secondsBetween(started, steadytime::now());
    if (presser.joinable())
        presser.join();

    // The player's note-ons and note-offs in the order they were given to the output.
    std::vector<SteadyTime> ons, offs;
    for (const auto& entry : midi.outputs->log->entries) {
        if (entry.kind != FakeMidiOutputLog::Kind::Short || entry.at || ((entry.packed >> 8) & 0x7F) != kNote)
            continue;
        const std::uint32_t status = entry.packed & 0xF0;
        const std::uint32_t velocity = (entry.packed >> 16) & 0x7F;
        (status == 0x90 && velocity > 0 ? ons : offs).push_back(entry.handed);
    }
    const double factor = state.transport.clock.factor();
    const std::size_t matched = std::min({pressed.size(), ons.size(), offs.size(),
                                          static_cast<std::size_t>(std::max(state.input.recordCount, 0))});
    result.missed = static_cast<int>(pressed.size() - matched);
    for (std::size_t i = 0; i < matched; ++i) {
        result.pressToSound.push_back(secondsBetween(pressed[i].down, ons[i]));
        result.releaseToSound.push_back(secondsBetween(pressed[i].up, offs[i]));
        const double wanted = state.transport.clock.songTimeAt(pressed[i].down);
        result.recordedLate.push_back((state.input.recording[i].start - wanted) / factor);
    }
    PlayWindow::instance()->releaseDevice();
    PlayWindow::destroy();
    PlayState::finish();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const int presses = argc > 1 ? std::max(10, std::atoi(argv[1])) : 150;
    configureDefaultSurfaceFormat();
    QGuiApplication app(argc, argv);
    PlayWindow::setPlatformFactory(&makeQtPlayWindowPlatform);

    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        std::fprintf(stderr, "SDL's joysticks do not start: %s\n", SDL_GetError());
        return 1;
    }
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.nbuttons = 16;
    desc.name = "Benchmark Pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    SDL_Joystick* pad = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    GamepadInput::setBackend(makeSdlGamepadBackend());
    GamepadInput::instance()->enumerate();
    if (!pad || !GamepadInput::instance()->device) {
        std::fprintf(stderr, "no virtual controller: %s\n", SDL_GetError());
        return 1;
    }

    MIDIFile song;
    const SmfBytes image = songOfOneNote(presses / 10 + 10);
    if (!song.load(image.data(), image.size()))
        return 1;
    song.selectedTrack = 1;
    song.selectedChannel = 0;
    int counts[128];
    song.tracks[1]->countNoteOns(0, counts);
    NoteMap& map = *NoteMap::instance();
    map.loadPart(counts);
    map.setAllMarks(true);
    map.bindButton(0, kButton);

    std::printf("%d presses of a virtual SDL controller, held 25-40 ms, 25-60 ms apart\n", presses);
    std::printf("\n| measure | median / p99 / max |\n|---|---|\n");
    for (const bool between : {false, true}) {
        const PlayResult r = playOnce(song, pad, presses, between, 20261222u);
        const char* how = between ? "polled every 1 ms" : "polled at the steps only";
        char label[160];
        std::snprintf(label, sizeof label, "press to note-on, %s", how);
        printRow(label, r.pressToSound);
        std::snprintf(label, sizeof label, "release to note-off, %s", how);
        printRow(label, r.releaseToSound);
        std::snprintf(label, sizeof label, "recorded time after the press, %s", how);
        printRow(label, r.recordedLate);
        std::printf("| processor time of the whole process during the play, %s | %.1f %% |\n", how,
                    r.cpuShare * 100.0);
        if (r.missed > 0)
            std::printf("| presses not heard, %s | %d |\n", how, r.missed);
    }

    GamepadInput::destroy();
    GamepadInput::setBackend(nullptr);
    NoteMap::destroy();
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(index);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    return 0;
}
