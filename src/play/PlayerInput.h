#pragma once

#include "MIDIFile.h"
#include "SteadyTime.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

// The player's side of a play: the keys and notes held now and the recording of
// every note played, in passes (a practice loop starts a new pass at each jump).
// Song times throughout; the recording stays in time order within each pass.
class PlayerInput {
public:
    static constexpr int kRecordRoomPerNote = 8;

    PlayerInput();

    // Room for a play of `songNotes` notes, nothing recorded.
    void startRecording(int songNotes);
    // Forgets the recording for a new play of the same song.
    void clearRecording();
    // Records a note-on or note-off of the player at song time `meant` (where the
    // player meant it, the input offset taken off); returns the time it was kept at,
    // which is never before the pass's last record. A strike closes the same note's
    // open record one re-strike window before it; a release closes the latest.
    double record(std::uint8_t status, std::uint8_t note, std::uint8_t velocity, double meant);
    // Closes the records from the pass's first up to `last` that are still open at `end`.
    void closeOpenNotes(int last, double end);
    // Makes sure the recording can take `room` more records.
    void makeRoom(int room);

    bool keyIsDown(int virtualKey) const
    {
        return virtualKey > 0 && virtualKey < 256 && keysDown.test(static_cast<std::size_t>(virtualKey));
    }
    void setKeyDown(int virtualKey, bool down)
    {
        if (virtualKey > 0 && virtualKey < 256)
            keysDown.set(static_cast<std::size_t>(virtualKey), down);
    }

    bool held[128];               // the player holds the note now
    // The player's latest strike of each note, for its lane's foot to answer: the
    // moment it came and whether a song note of the lane starts within kMeetWindow of it.
    struct Press {
        std::optional<SteadyTime> at;
        bool met = false;
    };
    static constexpr double kMeetWindow = 0.05; // real seconds
    Press lastPress[128];
    // The keys down in the play window, by virtual-key code, from their key-down to
    // their key-up; kept across restarts, since the player's hands stay where they are.
    std::bitset<256> keysDown;
    bool controlDown = false;     // a Control key is down in the play window
    std::unique_ptr<TimedNote[]> recording; // the player's notes, room for 8 per song note
    int recordCount = 0;
    int recordCapacity = 0;
    int passFirst = 0;            // the first record of the pass being recorded
    double inputOffset = 0.0;     // real seconds the player's notes arrive late
    std::uint8_t midiInputNote[128]; // the note each MIDI input note plays, 255 for none
};
