#pragma once

#include "SteadyTime.h"

#include <bitset>
#include <cstdint>

struct TimedNote;

// "Wait for my notes": the song runs up to the player's next note and stands there
// until it is played. This keeps which of the song's notes is wanted next (a chord:
// the part's notes that start within the re-strike window of the first), which of
// them are still to come, and how long and how often the song stood.
class NoteWait {
public:
    // The chord at or after song time `from` becomes the wanted one.
    void wantFrom(const TimedNote* notes, int count, double from);
    // The wanted chord was played: the one after it is wanted.
    void wantNext(const TimedNote* notes, int count);
    // The player struck `note`; true when that was the last note of the wanted chord.
    bool strike(std::uint8_t note);
    bool wants() const { return first < chordEnd; }
    double wantedAt() const { return at; }

    // A new take: nothing wanted, nothing counted.
    void clear()
    {
        const bool on = enabled;
        *this = NoteWait{};
        enabled = on;
    }

    // The song stood from `from` to `to` (real time) at the wanted chord; a stand
    // cut by a pause and taken up again at the same chord counts once.
    void stood(SteadyTime from, SteadyTime to);

    bool enabled = false;
    int waits = 0;         // how many chords the song stood at
    double waited = 0.0;   // real seconds it stood in all

private:
    void want(const TimedNote* notes, int count, int index);
    int first = -1;        // the wanted chord's notes in the song's note list: [first, chordEnd)
    int chordEnd = 0;
    double at = 0.0;       // its song time
    std::bitset<128> toPlay;
    bool counted = false;  // the wanted chord's stand is counted already
};
