#pragma once

// A play-through on the real Qt window and OpenGL, with fake MIDI devices and
// gamepad (they are not what these tests look at). The test's body runs inside
// the play's own message loop.

#include "FakeGamepad.h"
#include "FakeMidiPorts.h"
#include "MIDIFile.h"
#include "MessageRecorder.h"
#include "NoteMap.h"
#include "PlayGLWindow.h"
#include "PlayOptions.h"
#include "PlayState.h"
#include "PlayWindow.h"
#include "QtPlayWindow.h"
#include "SmfBuilder.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

// The application object every test of this program shares. Without a display the
// offscreen platform is used, on which Qt makes no GL context.
inline QGuiApplication& testApplication()
{
    static QGuiApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
            && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        configureDefaultSurfaceFormat();
        static int argc = 1;
        static char name[] = "play_gl_test";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

inline bool realDevicesRequired()
{
    const char* value = std::getenv("TONELANE_REQUIRE_REAL_DEVICES");
    return value && std::string(value) == "1";
}

inline bool glContextAvailable()
{
    testApplication();
    QOpenGLContext context;
    return context.create();
}

// Skips the test when this machine cannot make a GL context, unless real devices
// are required (CI runs these under Xvfb with Mesa).
#define REQUIRE_GL_CONTEXT()                                                                        \
    do {                                                                                            \
        if (!glContextAvailable()) {                                                                \
            if (realDevicesRequired())                                                              \
                FAIL() << "no OpenGL context can be made, and TONELANE_REQUIRE_REAL_DEVICES=1";     \
            GTEST_SKIP() << "no OpenGL context can be made here (run under xvfb-run with Mesa)";   \
        }                                                                                           \
    } while (0)

// Division 1000 at one beat per second: one tick is one millisecond.
inline SmfBytes songOfChords(const std::vector<std::vector<int>>& chords, std::uint32_t stepMs,
                             std::uint32_t microsPerQuarter = 1000000)
{
    SmfTrack conductor;
    conductor.name(0, "Conductor").tempo(0, microsPerQuarter).end();
    // 1000 ticks a quarter note.
    const std::uint32_t stepTicks = static_cast<std::uint32_t>(std::uint64_t{stepMs} * 1000000 / microsPerQuarter);
    SmfTrack part;
    part.name(0, "Part");
    for (const auto& chord : chords) {
        for (int note : chord)
            part.noteOn(0, 0, note, 100);
        for (std::size_t i = 0; i < chord.size(); ++i)
            part.noteOff(i == 0 ? stepTicks : 0, 0, chord[i]);
    }
    part.end();
    return SmfBuilder(1, 1000).track(conductor).track(part).build();
}

inline PlayGLWindow* findPlayWindow()
{
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->title() == QStringLiteral("Tonelane") && window->isVisible())
            return dynamic_cast<PlayGLWindow*>(window);
    }
    return nullptr;
}

struct RealPlay {
    MessageRecorder messages;
    FakeMidiSetup midi{{L"Synth"}, {L"Keys"}};
    FakeGamepadSetup gamepad;
    MIDIFile song;
    PlayOptions options;

    RealPlay()
    {
        testApplication();
        NoteMap::destroy();
        PlayWindow::destroy();
        PlayWindow::setPlatformFactory(&makeQtPlayWindowPlatform);
    }
    ~RealPlay()
    {
        PlayWindow::destroy();
        PlayWindow::setPlatformFactory(nullptr);
        NoteMap::destroy();
    }
    RealPlay(const RealPlay&) = delete;
    RealPlay& operator=(const RealPlay&) = delete;

    void load(const SmfBytes& image)
    {
        ASSERT_TRUE(song.load(image.data(), image.size()));
        song.selectedTrack = 1;
        song.selectedChannel = 0;
        int counts[128];
        song.tracks[1]->countNoteOns(0, counts);
        NoteMap::instance()->loadPart(counts);
        NoteMap::instance()->setAllMarks(true);
    }

    // Runs the play as the Play command does; body runs once the play's loop is up.
    // afterPlay sees the holder before it is deleted.
    void run(std::function<void(PlayState&)> body, std::function<void(PlayWindow&)> afterPlay = {})
    {
        if (body)
            QTimer::singleShot(0, [body] { body(*PlayState::instance()); });
        PlayState::instance()->play(&song, options);
        if (afterPlay)
            afterPlay(*PlayWindow::instance());
        PlayWindow::instance()->releaseDevice();
        PlayWindow::destroy();
        PlayState::finish();
    }
};
