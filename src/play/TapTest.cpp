#include "TapTest.h"

#include "GamepadInput.h"
#include "MIDIDevices.h"
#include "NoteMap.h"
#include "PlayState.h"
#include "PlayTake.h"

#include <algorithm>
#include <chrono>

namespace {
constexpr std::uint8_t kClickOffStatus = TapTest::kClickStatus & 0x8F;

SteadyTime::duration lasting(double seconds)
{
    return std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(seconds));
}
} // namespace

double TapTest::secondsAt(SteadyTime moment) const
{
    return std::chrono::duration<double>(moment - begun).count();
}

SteadyTime TapTest::momentAt(double seconds) const
{
    return begun + lasting(seconds);
}

void TapTest::start(SteadyTime now)
{
    clicks.clear();
    taps.clear();
    begun = now;
    active = true;
    // Buttons already down are no taps.
    GamepadInput& gamepad = *GamepadInput::instance();
    if (gamepad.device)
        gamepad.poll();
}

bool TapTest::step(SteadyTime now)
{
    if (!active)
        return false;
    MIDIDevices& devices = *MIDIDevices::instance();
    const double at = secondsAt(now);
    while (clicksHanded() < kBeats) {
        const double due = kLeadIn + clicksHanded() * kBeatSeconds;
        if (due > at + std::chrono::duration<double>(PlayState::kHandAhead).count())
            break;
        // A click whose moment a stall let pass sounds now and is timed now; one per
        // step, so late clicks are not crammed together.
        const double click = std::max(due, at);
        const SteadyTime sounds = momentAt(click);
        devices.sendShortAt(sounds, kClickStatus, kClickNote, kClickVelocity);
        devices.sendShortAt(sounds + lasting(kClickLength), kClickOffStatus, kClickNote, 0);
        clicks.push_back(click);
        if (due < at)
            break;
    }
    takeMidiTaps();
    pollGamepad(now);
    if (clicksHanded() == kBeats && at >= clicks.back() + kBeatSeconds) {
        active = false;
        return false;
    }
    return true;
}

int TapTest::clicksSounded(SteadyTime now) const
{
    const double at = secondsAt(now);
    return static_cast<int>(std::upper_bound(clicks.begin(), clicks.end(), at) - clicks.begin());
}

void TapTest::stop()
{
    if (!active)
        return;
    MIDIDevices& devices = *MIDIDevices::instance();
    devices.cancelScheduled();
    // The note-off of a click that has sounded may have been among what was dropped.
    devices.sendShort(kClickOffStatus, kClickNote, 0);
    active = false;
}

void TapTest::keyDown(int virtualKey, SteadyTime arrival)
{
    if (!active || virtualKey == 0)
        return;
    const NoteMap& map = *NoteMap::instance();
    for (int note = 0; note < NoteMap::kNoteCount; ++note) {
        if (map.keyBinding[note] == virtualKey) {
            taps.push_back(secondsAt(arrival));
            return;
        }
    }
}

void TapTest::takeMidiTaps()
{
    // Any note played on the input is a tap: a MIDI note is bound to every note.
    MIDIDevices& devices = *MIDIDevices::instance();
    while (const std::optional<MIDIInEntry> entry = devices.peekInput()) {
        if ((entry->status & 0xF0) == 0x90 && entry->data2 != 0)
            taps.push_back(secondsAt(devices.arrivalOf(*entry)));
        devices.popInput();
    }
}

void TapTest::pollGamepad(SteadyTime now)
{
    GamepadInput& gamepad = *GamepadInput::instance();
    if (!gamepad.pollSucceeded())
        return;
    const NoteMap& map = *NoteMap::instance();
    bool bound[128] = {};
    for (int note = 0; note < NoteMap::kNoteCount; ++note)
        if (map.buttonBinding[note] < 128)
            bound[map.buttonBinding[note]] = true;
    for (int button = 0; button < 128; ++button) {
        if (bound[button] && gamepad.buttons[button] && !gamepad.previousButtons[button]) {
            // A change is known to have happened by the poll that saw it.
            taps.push_back(secondsAt(now));
            return; // buttons struck together are one tap
        }
    }
}

bool TapTest::result(int& offsetMs, int& usedTaps) const
{
    return estimateTapOffset(clicks, taps, offsetMs, &usedTaps);
}
