#pragma once

#include "MIDIFile.h"
#include "NoteMap.h"
#include "PlayState.h"

#include <algorithm>
#include <cmath>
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

// A playing state with Game-spaced lanes for notes 0 to lanes - 1, all marked, the
// song's part and the player's recording both as dense as given, set up directly
// (no window), so a benchmark measures the frame alone.
inline PlayState& setUpDensePlay(MIDIFile& song, double shownTime, int lanes, int notesPerSecond, double seconds)
{
    int counts[128] = {};
    for (int k = 0; k < lanes; ++k)
        counts[k] = 1;
    NoteMap::instance()->loadPart(counts);
    NoteMap::instance()->setAllMarks(true);

    song.songTime = shownTime;
    PlayState& s = *PlayState::instance();
    s.song = &song;
    s.lanes.usedCount = lanes;
    s.lanes.laneSpan = lanes;
    s.lanes.lowestUsed = 0;
    s.lanes.highestUsed = lanes - 1;
    s.noteDisplay = 1;
    s.transport.countdown = 0.0;
    const float columns = static_cast<float>(std::max(lanes, 5));
    s.lanes.nearDepth = columns * 0.5f / std::tan(30.0f * degreesToRadians);
    s.lanes.farDepth = 4.0f * s.lanes.nearDepth;
    for (int k = 0; k < lanes; ++k) {
        s.lanes.laneOfNote[k] = static_cast<std::uint8_t>(k);
        s.lanes.laneNote[k] = static_cast<std::uint8_t>(k);
        s.lanes.mapLane[k] = static_cast<std::uint8_t>(k);
        s.lanes.laneColour[k] = &pitchClassColours[k % 12];
        s.lanes.laneX[k] = static_cast<float>(k) - (lanes - 1) * 0.5f;
    }
    s.songNotes = denseNotes(lanes, notesPerSecond, seconds, s.noteCount);
    s.input.recording = denseNotes(lanes, notesPerSecond, seconds, s.input.recordCount);
    return s;
}
