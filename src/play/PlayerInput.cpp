#include "PlayerInput.h"

#include "NoneValue.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kNoteOff = 0x80;
} // namespace

PlayerInput::PlayerInput()
{
    std::fill(std::begin(held), std::end(held), false);
    std::memset(midiInputNote, kNone, sizeof midiInputNote);
}

void PlayerInput::startRecording(int songNotes)
{
    recording.reset();
    recordCapacity = kRecordRoomPerNote * std::max(songNotes, 0);
    recording = std::make_unique<TimedNote[]>(static_cast<std::size_t>(recordCapacity));
    recordCount = 0;
    passFirst = 0;
}

void PlayerInput::clearRecording()
{
    std::fill(std::begin(held), std::end(held), false);
    recordCount = 0;
    passFirst = 0;
}

double PlayerInput::record(std::uint8_t status, std::uint8_t note, std::uint8_t velocity, double meant)
{
    // The recording stays in time order (the replay walks it so): an input whose
    // own time stamp is a little older than the last record counts as its time.
    // Each pass is in time order of its own; the pass before it may lie later in the song.
    const double t = recordCount > passFirst ? std::max(meant, recording[recordCount - 1].start) : meant;
    const bool noteOn = (status & kNoteOn) == kNoteOn;
    held[note] = noteOn;
    if (noteOn) {
        if (recordCount >= recordCapacity)
            return t;
        recording[recordCount] = TimedNote{t, 0.0, status, note, velocity, 0, 0, 0};
        ++recordCount;
        for (int i = recordCount - 2; i >= passFirst; --i) {
            TimedNote& earlier = recording[i];
            if (earlier.onNote != note)
                continue;
            if (earlier.end == 0.0) {
                // Closed one re-strike window before the new strike.
                earlier.end = restrikeEnd(earlier.start, t, kRestrikeWindow);
                earlier.offStatus = static_cast<std::uint8_t>(kNoteOff | (status & 0x0F));
                earlier.offNote = note;
                earlier.offVelocity = 0;
            }
            break;
        }
        return t;
    }
    for (int i = recordCount - 1; i >= passFirst; --i) {
        TimedNote& record = recording[i];
        if (record.onNote != note)
            continue;
        if (record.end == 0.0)
            record.end = t;
        record.offStatus = status;
        record.offNote = note;
        record.offVelocity = velocity;
        break;
    }
    return t;
}

void PlayerInput::closeOpenNotes(int last, double end)
{
    // Notes still open end with their pass: the jump or the pause ended their sound.
    for (int i = passFirst; i < last; ++i) {
        TimedNote& record = recording[i];
        if (record.end != 0.0)
            continue;
        record.end = std::max(end, record.start);
        record.offStatus = static_cast<std::uint8_t>(kNoteOff | (record.onStatus & 0x0F));
        record.offNote = record.onNote;
        record.offVelocity = 0;
    }
}

void PlayerInput::makeRoom(int room)
{
    if (recordCapacity - recordCount >= room)
        return;
    auto grown = std::make_unique<TimedNote[]>(static_cast<std::size_t>(recordCount + room));
    std::copy(recording.get(), recording.get() + recordCount, grown.get());
    recording = std::move(grown);
    recordCapacity = recordCount + room;
}
