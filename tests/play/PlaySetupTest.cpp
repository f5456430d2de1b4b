/*
 * Checks how a play is set up, from its options and marked notes to the lanes, window, timer and
 * MIDI devices. Each test fills a PlayHarness and calls run(), whose first callback sees the
 * PlayState inside the message loop and whose optional second one sees it after the loop. Song,
 * marks and options therefore have to be set before run(). The parameterised suites keep their
 * cases in tables of structs, one test per row.
 */
#include "PlayHarness.h"

#include <string>
#include <vector>

namespace {

// Lane positions one unit apart and centred on zero: a count of 4 gives -1.5, -0.5, 0.5 and 1.5.
std::vector<float> evenlySpaced(int count)
{
    std::vector<float> x;
    for (int k = 0; k < count; ++k)
        x.push_back(static_cast<float>(k) - (count - 1) * 0.5f);
    return x;
}

// Neighbouring notes going up, so noteRange(40, 40) is 40 to 79.
std::vector<int> noteRange(int first, int count)
{
    std::vector<int> notes;
    for (int i = 0; i < count; ++i)
        notes.push_back(first + i);
    return notes;
}

// One row of the layout table. In the rows below the far depth is four times the near one. The
// near depth is laneSpan times 0.8660254 for spans of 8 and 40, while spans 0 to 3 share
// 4.3301272, which is what a span of 5 would give.
struct GeometryCase {
    const char* name;
    std::vector<int> notes;     // the part's notes, one lane each, all marked
    std::vector<int> unmarked;  // note-map lanes unmarked again
    int spacing;
    // With spacing 0 this is the number of lanes. With spacing 1 it runs from the lowest to the
    // highest marked note inclusive, so 60, 64, 67 gives 67 - 60 + 1 = 8.
    int laneSpan;
    std::vector<float> laneX;
    std::vector<int> mapLane;   // checked when given
    float nearDepth;
    float farDepth;
    // Stays at 30 for the narrow rows. Forty lanes give 40 with spacing 0, but 79 - 40 = 39 with
    // spacing 1.
    int labelFontDivisor;
};

class PlayGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(PlayGeometry, LanesAndDepthsFollowTheMarkedNotes)
{
    const GeometryCase& c = GetParam();
    PlayHarness h;
    h.load(songOfNotes(c.notes));
    // Marking everything comes first; in the other order it would undo the exceptions a row lists.
    h.map().setAllMarks(true);
    for (int lane : c.unmarked)
        h.map().setMark(lane, false);
    h.options.noteSpacing = c.spacing;

    h.run([&](FakePlayWindowPlatform&, PlayState& s) {
        // A wrong count has to stop the callback here, since the loop below indexes c.laneX by
        // usedCount.
        ASSERT_EQ(s.lanes.usedCount, static_cast<int>(c.laneX.size()));
        EXPECT_EQ(s.lanes.laneSpan, c.laneSpan);
        for (int k = 0; k < s.lanes.usedCount; ++k) {
            EXPECT_FLOAT_EQ(s.lanes.laneX[k], c.laneX[static_cast<std::size_t>(k)]) << "lane " << k;
            // For a used lane, laneNote and laneOfNote must be inverses, and mapLane must lead
            // back to the same note through the note map's laneOrder.
            const int note = s.lanes.laneNote[k];
            EXPECT_EQ(s.lanes.laneOfNote[note], k);
            // Compared as addresses: a lane points into the shared colour table, so note 62 uses
            // entry 62 % 12 = 2.
            EXPECT_EQ(s.lanes.laneColour[k], &pitchClassColours[note % 12]);
            EXPECT_EQ(h.map().laneOrder[s.lanes.mapLane[k]], note);
        }
        for (std::size_t k = 0; k < c.mapLane.size(); ++k)
            EXPECT_EQ(s.lanes.mapLane[k], c.mapLane[k]);
        // 255 stands for a note without a lane.
        for (int lane : c.unmarked)
            EXPECT_EQ(s.lanes.laneOfNote[h.map().laneOrder[lane]], 255);
        // To the last bit: the depths are single-precision values the scene is built on.
        EXPECT_EQ(s.lanes.nearDepth, c.nearDepth);
        EXPECT_EQ(s.lanes.farDepth, c.farDepth);
        EXPECT_EQ(PlayWindow::instance()->labelFontDivisor, c.labelFontDivisor);
    });
}

// With spacing 1 the notes 60, 64 and 67 sit at note - 60 - 3.5, hence -3.5, 0.5 and 3.5. With
// spacing 0 an unmarked lane leaves no gap: 60 and 64 close up to -0.5 and 0.5, and mapLane skips
// 1. The row names become test names, so they must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PlayGeometry,
    ::testing::Values(
        GeometryCase{"ThreeGameLanes", {60, 62, 64}, {}, 0, 3, {-1, 0, 1}, {0, 1, 2},
                     4.3301272f, 17.320509f, 30},
        GeometryCase{"PianoAtSemitoneDistances", {60, 64, 67}, {}, 1, 8, {-3.5f, 0.5f, 3.5f}, {},
                     6.9282036f, 27.712814f, 30},
        GeometryCase{"UnmarkedLaneTakesNoLane", {60, 62, 64}, {1}, 0, 2, {-0.5f, 0.5f}, {0, 2},
                     4.3301272f, 17.320509f, 30},
        GeometryCase{"EightGameLanes", noteRange(60, 8), {}, 0, 8, evenlySpaced(8), {},
                     6.9282036f, 27.712814f, 30},
        GeometryCase{"FortyGameLanes", noteRange(40, 40), {}, 0, 40, evenlySpaced(40), {},
                     34.641018f, 138.56407f, 40},
        GeometryCase{"PianoDivisorIsTheNoteDistance", noteRange(40, 40), {}, 1, 40, evenlySpaced(40), {},
                     34.641018f, 138.56407f, 39},
        GeometryCase{"NothingMarked", {60, 62}, {0, 1}, 1, 0, {}, {}, 4.3301272f, 17.320509f, 30},
        // The multi-trigger value is never offered; it is laid out as Game spacing.
        GeometryCase{"MultiTriggerLaidOutAsGame", {60, 64, 67}, {}, 2, 3, {-1, 0, 1}, {},
                     4.3301272f, 17.320509f, 30}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlaySetup, FreshOptionsAreGameKeyboardMappingsHardAudibleMapperInputZero)
{
    const PlayOptions o;
    EXPECT_EQ(o.noteSpacing, playopt::kSpacingGame);
    EXPECT_EQ(o.interfaceKind, playopt::kInterfaceKeyboard);
    EXPECT_EQ(o.noteDisplay, playopt::kDisplayMappings);
    EXPECT_EQ(o.tempoChoice, 0);
    EXPECT_EQ(o.muteAccompaniment, 0);
    EXPECT_EQ(o.midiOutChoice, 0);
    EXPECT_EQ(o.playUnmarked, 0);
    EXPECT_EQ(o.useMidiVelocity, 0);
    EXPECT_EQ(o.midiInChoice, 0);
}

TEST(PlaySetup, OpensOutputWindowTimerAndInputInOrder)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.options.interfaceKind = playopt::kInterfaceMidi;
    h.options.tempoChoice = 2;
    h.options.muteAccompaniment = 1;
    // What had happened when the window was made and when the timer started.
    std::vector<std::string> order;
    // Each call appends the step's name and three facts true at that moment, so the list grows by
    // four strings a step.
    h.window.onStep = [&](const std::string& step) {
        order.push_back(step);
        order.push_back(MIDIDevices::instance()->outputOpen() ? "output open" : "no output");
        order.push_back(h.song.songTime == -2.0 ? "at -2" : "not rewound");
        order.push_back(h.midi.inputs->steps.empty() ? "no input" : "input open");
    };

    h.run(
        [&](FakePlayWindowPlatform&, PlayState& s) {
            EXPECT_DOUBLE_EQ(h.song.songTime, -2.0);
            EXPECT_EQ(h.song.tempoChoice, 2);
            EXPECT_TRUE(h.song.muteAccompaniment);
            EXPECT_DOUBLE_EQ(s.transport.countdown, 3.0);
            EXPECT_FALSE(s.songOver);
            EXPECT_FALSE(s.replaying);
            EXPECT_EQ(s.noteCount, 4);
            EXPECT_EQ(s.input.recordCapacity, 32);
            EXPECT_EQ(s.input.recordCount, 0);
            EXPECT_DOUBLE_EQ(s.songEnd, 2.0);
            EXPECT_EQ(s.timerId, 1u);

            const FakeWindowLog& w = *h.window.window;
            EXPECT_EQ(w.title, L"Tonelane");
            EXPECT_EQ(w.x, 100);
            EXPECT_EQ(w.y, 100);
            EXPECT_EQ(w.width, 800);
            EXPECT_EQ(w.height, 600);
            EXPECT_EQ(w.shows, 1);
            EXPECT_EQ(w.timersStarted, (std::vector<std::pair<unsigned, unsigned>>{{1, 5}}));

            PlayWindow& pw = *PlayWindow::instance();
            EXPECT_TRUE(pw.deviceReady);
            EXPECT_EQ(pw.vertexBufferBytes, 1600u);
            EXPECT_NE(pw.staging, nullptr);
            // Client 784 x 562: label font 562 / 30, banner font 562 / 15.
            EXPECT_EQ(h.window.scene->resets,
                      (std::vector<FakeSceneLog::Reset>{{1600, 18, 37}}));

            EXPECT_EQ(h.midi.outputs->openedDevices, std::vector<int>{-1});
            EXPECT_EQ(h.midi.inputs->steps, (std::vector<std::string>{"open 0", "start 0"}));
            // The output is open and the song rewound before the window exists, and the input
            // opens between window and timer, so the first timer step finds both devices open.
            EXPECT_EQ(order, (std::vector<std::string>{"createWindow", "output open", "at -2", "no input",
                                                       "startTimer", "output open", "at -2", "input open"}));
        },
        [&](PlayState& s) {
            // After the loop the timer and window are already gone, but the output is still open;
            // it is closed by the time run() returns.
            EXPECT_EQ(s.timerId, 0u);
            EXPECT_EQ(h.window.window->timersStopped, std::vector<unsigned>{1});
            EXPECT_EQ(h.window.window->destroys, 1);
            // The input is closed as soon as the loop ends, while its notify window lives.
            EXPECT_EQ(h.midi.inputs->steps.back(), "close 0");
            EXPECT_EQ(h.midi.outputs->log->closed, 0);
        });
    EXPECT_EQ(h.midi.outputs->log->closed, 1);
    EXPECT_TRUE(h.messages.messages.empty());
}

struct OutputCase {
    const char* name;
    // 0 opens device -1, the mapper, and n above 0 opens device n - 1. If the list has no such
    // device, as with 5, none is opened and a message is shown.
    int midiOutChoice;
    std::vector<int> opened;
    std::vector<std::wstring> messages;
};

class PlayOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(PlayOutput, ChoiceOpensItsDeviceOrPlaysSilently)
{
    const OutputCase& c = GetParam();
    PlayHarness h;
    h.load(fixtureSong());
    h.options.midiOutChoice = c.midiOutChoice;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        w.keyDown('A');
        EXPECT_EQ(s.input.recordCount, 1); // recorded and drawn even when nothing sounds
    });
    EXPECT_EQ(h.midi.outputs->openedDevices, c.opened);
    EXPECT_EQ(h.messages.texts(), c.messages);
    for (const auto& m : h.messages.messages)
        EXPECT_EQ(m.caption, L"Error");
    // The silent case must send nothing at all, the other two at least something.
    EXPECT_EQ(h.sent().empty(), c.opened.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Choices, PlayOutput,
    ::testing::Values(OutputCase{"MapperWithNoDevices", 0, {-1}, {}},
                      OutputCase{"FirstDevice", 1, {0}, {}},
                      OutputCase{"BeyondTheList", 5, {}, {L"Invalid MIDI selection"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct InputFailure {
    const char* name;
    std::vector<std::wstring> inputs;
    int midiInDevice;
    // The first makes opening fail, the second lets the device open and then fails its start.
    bool refuseOpen, refuseStart;
    std::wstring message;
};

class PlayInputFailure : public ::testing::TestWithParam<InputFailure> {};

// The message box of a failed input runs a loop of its own that delivers the play
// window's messages, as the real one does: it must find no step to run, and the
// play then goes on without MIDI notes, its wait and clock counted from its start.
TEST_P(PlayInputFailure, IsReportedBeforeAnyStepAndThePlayRunsFromItsStart)
{
    const InputFailure& c = GetParam();
    PlayHarness h;
    h.load(fixtureSong());
    h.options.interfaceKind = playopt::kInterfaceMidi;
    h.midi.inputs->names = c.inputs;
    h.midi.inputs->refuseOpen = c.refuseOpen;
    h.midi.inputs->refuseStart = c.refuseStart;
    h.midiInDevice = c.midiInDevice;

    std::vector<std::wstring> shown;
    // Zero is also the expected result, so it is the check on shown that proves the sink ran.
    std::size_t timersAtMessage = 0;
    // setMessageSink returns the sink it replaces. That one is put back after run(), because this
    // lambda refers to locals of the test.
    const MessageSink recorder = setMessageSink([&](const std::wstring&, const std::wstring& text) {
        shown.push_back(text);
        timersAtMessage = h.window.window->timersStarted.size();
        // With a timer already running, these ticks would eat into the three-second countdown, and
        // the checks at the start of the loop would fail.
        if (FakePlayWindowPlatform* w = h.window.current; w && timersAtMessage > 0)
            w->ticks(200); // the box stays up for a few seconds
    });
    bool ran = false;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        ran = true;
        // Read before any tick, this is the moment the loop began; the song's clock must start
        // exactly three seconds later.
        const SteadyTime loopStart = steadytime::now();
        EXPECT_FALSE(s.songOver);
        EXPECT_FALSE(s.transport.clock.running());
        EXPECT_DOUBLE_EQ(s.transport.countdown, 3.0);
        skipWait(w);
        ASSERT_TRUE(s.transport.clock.running());
        EXPECT_EQ(s.transport.clock.startMoment(), loopStart + std::chrono::seconds(3));
        // The tolerance covers the tick that ends the wait, which may fall slightly after the
        // clock's start.
        EXPECT_NEAR(s.songTimeAt(steadytime::now()), -2.0, 0.02);
    });
    setMessageSink(recorder);
    EXPECT_TRUE(ran);
    EXPECT_EQ(shown, std::vector<std::wstring>{c.message});
    EXPECT_EQ(timersAtMessage, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PlayInputFailure,
    ::testing::Values(InputFailure{"NoInputDevice", {}, -1, false, false, L"Invalid MIDI selection"},
                      InputFailure{"NoSelection", {L"Keys"}, -1, false, false, L"Invalid MIDI selection"},
                      InputFailure{"RefusedOpen", {L"Keys"}, 0, true, false, L"Cannot open MIDI device"},
                      InputFailure{"RefusedStart", {L"Keys"}, 0, false, true, L"Cannot start MIDI device"}),
    [](const auto& info) { return std::string(info.param.name); });

// With the device refused, the first callback is not called but the second still is, so the state
// can be checked after the cleanup.
TEST(PlaySetup, FailedDeviceEndsThePlayAtOnceAndDestroysTheHiddenWindow)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.window.refuseDevice = true;
    bool ran = false;
    h.run([&](FakePlayWindowPlatform&, PlayState&) { ran = true; },
          [&](PlayState& s) {
              EXPECT_FALSE(PlayWindow::instance()->deviceReady);
              EXPECT_EQ(s.timerId, 0u);
          });
    EXPECT_FALSE(ran);
    const FakeWindowLog& w = *h.window.window;
    EXPECT_EQ(w.windowsCreated, 1);
    EXPECT_EQ(w.shows, 0);
    EXPECT_EQ(w.loopsRun, 0);
    EXPECT_EQ(w.destroys, 1);
    EXPECT_EQ(w.timersStopped.size(), w.timersStarted.size()); // any timer started is killed
    EXPECT_TRUE(h.messages.messages.empty());
}

// The first play leaves a recorded note, an A key that is not released and a finished song. The
// second reuses the harness with lane 0, note 60, unmarked, so leftovers of the state and of the
// lane layout would both show. Three of the fixture's four notes remain.
TEST(PlaySetup, EachPlayStartsFromAFreshState)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        w.keyDown('A');
        tickToEnd(w, s);
    });
    h.map().setMark(0, false);
    h.run([&](FakePlayWindowPlatform&, PlayState& s) {
        EXPECT_EQ(s.input.recordCount, 0);
        EXPECT_FALSE(s.songOver);
        EXPECT_FALSE(s.input.held[60]);
        EXPECT_EQ(s.lanes.laneOfNote[60], 255);
        EXPECT_EQ(s.lanes.usedCount, 3);
        EXPECT_EQ(s.noteCount, 3);
    });
}

} // namespace
