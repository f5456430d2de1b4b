#include "TapTest.h"

#include "GamepadInput.h"
#include "MIDIDevices.h"
#include "NoteMap.h"
#include "PlayTake.h"

void TapTest::start(double now)
{
    clicks.clear();
    taps.clear();
    origin = now + kLeadIn;
    clickOffDue = -1.0;
    active = true;
    // Buttons already down are no taps.
    GamepadInput& gamepad = *GamepadInput::instance();
    if (gamepad.device)
        gamepad.poll();
}

bool TapTest::step(double now)
{
    if (!active)
        return false;
    MIDIDevices& devices = *MIDIDevices::instance();
    if (clickOffDue >= 0.0 && now >= clickOffDue) {
        devices.sendShort(kClickStatus & 0x8F, kClickNote, 0);
        clickOffDue = -1.0;
    }
    // One click per step at most: after a stall the late clicks are not crammed
    // together, each is heard and timed where it really sounded.
    if (clicksSent() < kBeats && now >= origin + clicksSent() * kBeatSeconds) {
        if (clickOffDue >= 0.0)
            devices.sendShort(kClickStatus & 0x8F, kClickNote, 0);
        devices.sendShort(kClickStatus, kClickNote, kClickVelocity);
        clicks.push_back(now);
        clickOffDue = now + kClickLength;
    }
    pollMidi(now);
    pollGamepad(now);
    if (clicksSent() == kBeats && now >= clicks.back() + kBeatSeconds) {
        stop();
        return false;
    }
    return true;
}

void TapTest::stop()
{
    if (active && clickOffDue >= 0.0)
        MIDIDevices::instance()->sendShort(kClickStatus & 0x8F, kClickNote, 0);
    clickOffDue = -1.0;
    active = false;
}

void TapTest::keyDown(int virtualKey, double now)
{
    if (!active || virtualKey == 0)
        return;
    const NoteMap& map = *NoteMap::instance();
    for (int note = 0; note < NoteMap::kNoteCount; ++note) {
        if (map.keyBinding[note] == virtualKey) {
            taps.push_back(now);
            return;
        }
    }
}

void TapTest::pollMidi(double now)
{
    // Any note played on the input is a tap: a MIDI note is bound to every note.
    MIDIDevices& devices = *MIDIDevices::instance();
    while (const std::optional<MIDIInEntry> entry = devices.peekInput()) {
        if ((entry->status & 0xF0) == 0x90 && entry->data2 != 0)
            taps.push_back(now);
        devices.popInput();
    }
}

void TapTest::pollGamepad(double now)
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
            taps.push_back(now);
            return; // buttons struck together are one tap
        }
    }
}

bool TapTest::result(int& offsetMs, int& usedTaps) const
{
    return estimateTapOffset(clicks, taps, offsetMs, &usedTaps);
}
