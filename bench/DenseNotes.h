#pragma once

#include "MIDIFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// A dense part for the frame benchmarks: in note-on order, the lanes in turn;
// each note lasts a quarter of a second.
inline std::unique_ptr<TimedNote[]> denseNotes(int lanes, int notesPerSecond, double seconds, int& count)
{
    count = static_cast<int>(seconds * notesPerSecond);
    auto notes = std::make_unique<TimedNote[]>(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        TimedNote& n = notes[static_cast<std::size_t>(i)];
        n.start = static_cast<double>(i) / notesPerSecond;
        n.end = n.start + 0.25;
        n.onStatus = 0x90;
        n.onNote = static_cast<std::uint8_t>(i % lanes);
        n.onVelocity = 100;
    }
    return notes;
}
