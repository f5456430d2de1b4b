#include "PlayHarness.h"

#include "GamepadInput.h"
#include "PlayTake.h"
#include "TapTest.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

SteadyTime after(SteadyTime moment, double seconds)
{
    return moment + std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(seconds));
}

// The input is started half a millisecond before the test, so that an entry stamped
// n ms after the input's start arrives exactly n ms after the test's start.
struct TapRig {
    PlayHarness h;
    TestClock& clock = h.window.clock;
    TapTest test;
    int boundKey = 0;

    TapRig()
    {
        h.load(fixtureSong());
        boundKey = static_cast<int>(h.map().keyBinding[60]);
        MIDIDevices& devices = *MIDIDevices::instance();
        devices.openOutput(0);
        EXPECT_TRUE(devices.openInput(0, nullptr));
        devices.startInput();
        clock.advance(0.0005);
    }
    ~TapRig()
    {
        MIDIDevices& devices = *MIDIDevices::instance();
        devices.closeInput();
        devices.closeOutput();
    }
    SteadyTime clickMoment(int beat) const
    {
        return after(test.startMoment(), TapTest::kLeadIn + beat * TapTest::kBeatSeconds);
    }
    void midiTap(SteadyTime arrival)
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            arrival - MIDIDevices::instance()->inputStartedAt - std::chrono::microseconds(500));
        h.midi.inputs->last->deliver(noteOnMsg(40, 90), static_cast<std::uint32_t>(ms.count()));
        h.midi.inputs->last->deliver(noteOffMsg(40), static_cast<std::uint32_t>(ms.count()));
    }
};

} // namespace

// The clicks go out as the play's accompaniment does: handed ahead, each to sound at
// its own moment on the grid; the taps, 30 ms after each click in turn from a key
// (delivered 15 ms after it arrived), a MIDI note and a gamepad button, count at
// their arrival, so the offset is exactly 30 ms.
TEST(TapTest, ClicksSoundAtTheirMomentsAndTapsFromKeysMidiAndButtonsGiveTheOffset)
{
    TapRig r;
    auto pad = r.h.gamepad.backend->add(L"Pad");
    GamepadInput::instance()->enumerate();
    r.h.map().bindButton(0, 3);
    r.test.start(r.clock.now());
    int nextTap = 0;
    SteadyTime releaseAt{};
    while (r.test.step(r.clock.now())) {
        const SteadyTime now = r.clock.now();
        if (releaseAt != SteadyTime{} && now >= releaseAt) {
            pad->down[3] = pad->down[7] = false;
            releaseAt = {};
        }
        if (nextTap < TapTest::kBeats) {
            const SteadyTime tap = after(r.clickMoment(nextTap), 0.030);
            switch (nextTap % 3) {
            case 0:
                if (now >= after(tap, 0.015)) {
                    r.test.keyDown(r.boundKey, tap);
                    r.test.keyDown(0x70, tap); // F1: bound to nothing
                    ++nextTap;
                }
                break;
            case 1:
                if (now >= tap) {
                    r.midiTap(tap);
                    ++nextTap;
                }
                break;
            case 2:
                // Pressed just before the poll that is 30 ms after the click.
                if (now >= after(tap, -0.002)) {
                    pad->down[3] = pad->down[7] = true; // 7 is bound to nothing
                    releaseAt = after(now, 0.1);
                    ++nextTap;
                }
                break;
            }
        }
        r.clock.advance(0.002);
    }
    EXPECT_FALSE(r.test.running());

    const auto clickOn = packShort(0x99, 76, 120);
    const auto clickOff = packShort(0x89, 76, 0);
    std::vector<FakeMidiOutputLog::Scheduled> expected;
    for (int beat = 0; beat < TapTest::kBeats; ++beat) {
        expected.push_back({clickOn, r.clickMoment(beat)});
        expected.push_back({clickOff, after(r.clickMoment(beat), TapTest::kClickLength)});
    }
    const auto& log = *r.h.midi.outputs->log;
    const auto scheduled = log.scheduled();
    ASSERT_EQ(scheduled.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(scheduled[i].packed, expected[i].packed) << i;
        EXPECT_EQ(scheduled[i].at, expected[i].at) << i;
    }
    for (const auto& entry : log.entries) {
        ASSERT_TRUE(entry.at.has_value()) << "nothing is sent at once";
        EXPECT_GT(*entry.at, entry.handed);
        EXPECT_LE(*entry.at - entry.handed, std::chrono::milliseconds(100) + TapTest::kClickLength * std::chrono::seconds(1));
    }
    EXPECT_EQ(r.test.taps.size(), 16u);
    int offset = 0;
    int used = 0;
    ASSERT_TRUE(r.test.result(offset, used));
    EXPECT_EQ(used, 16 - kTapWarmUp);
    EXPECT_EQ(offset, 30);
}

// Taps at known distances from their clicks, taken long after they arrived (the
// window was busy): the offset is the distance, to the millisecond.
TEST(TapTest, TapsCountAtTheMomentTheyArrived)
{
    const struct {
        const char* name;
        bool midi;
        double offset; // seconds from each click
        int expectedMs;
    } cases[] = {
        {"KeyOnTime", false, 0.0, 0}, {"KeyLate", false, 0.035, 35},  {"KeyEarly", false, -0.020, -20},
        {"MidiLate", true, 0.120, 120}, {"MidiEarly", true, -0.045, -45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TapRig r;
        r.test.start(r.clock.now());
        int nextTap = 0;
        while (r.test.step(r.clock.now())) {
            const SteadyTime tap = after(r.clickMoment(nextTap), c.offset);
            if (nextTap < TapTest::kBeats && r.clock.now() >= after(tap, 0.040)) {
                if (c.midi)
                    r.midiTap(tap);
                else
                    r.test.keyDown(r.boundKey, tap);
                ++nextTap;
            }
            r.clock.advance(0.002);
        }
        int offset = 0;
        int used = 0;
        ASSERT_TRUE(r.test.result(offset, used));
        EXPECT_EQ(used, 16 - kTapWarmUp);
        EXPECT_EQ(offset, c.expectedMs);
    }
}

// A press seen once is one tap: polls that fail while the gamepad is lost still show
// that press, and taking it again would tap on every step until it comes back.
TEST(TapTest, ALostGamepadTapsNoMore)
{
    PlayHarness h;
    auto pad = h.gamepad.backend->add(L"Pad");
    GamepadInput::instance()->enumerate();
    h.load(fixtureSong());
    h.map().bindButton(0, 3);

    TapTest test;
    const SteadyTime start = h.window.clock.now();
    test.start(start);
    pad->down[3] = true;
    test.step(after(start, 0.002));
    ASSERT_EQ(test.taps.size(), 1u);
    for (bool unplug : {true, false}) {
        SCOPED_TRACE(unplug ? "unplugged" : "read fails");
        if (unplug)
            pad->attached = false;
        else
            pad->readFails = true;
        for (int i = 0; i < 5; ++i)
            test.step(after(start, 0.004 + 0.002 * i));
        EXPECT_EQ(test.taps.size(), 1u);
        pad->attached = true;
        pad->readFails = false;
    }
    // Back again with the button held: no new press either.
    test.step(after(start, 0.020));
    EXPECT_EQ(test.taps.size(), 1u);
    test.stop();
}
