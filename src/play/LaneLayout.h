#pragma once

#include "NoneValue.h"

#include <cmath>
#include <cstdint>

class NoteMap;

// An RGB colour of three floats, 0 to 1.
struct LaneColour {
    float r, g, b;
};

// Lane colours by pitch class (note % 12, C first), red through yellow and green to blue.
inline constexpr LaneColour pitchClassColours[12] = {
    {1.0f, 0.0f, 0.0f}, {1.0f, 0.4f, 0.0f}, {1.0f, 0.7f, 0.0f}, {0.7f, 0.7f, 0.0f},
    {0.7f, 1.0f, 0.0f}, {0.4f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.4f},
    {0.0f, 1.0f, 0.7f}, {0.0f, 0.7f, 0.7f}, {0.0f, 0.7f, 1.0f}, {0.0f, 0.0f, 1.0f},
};

// Every angle of the scene goes through this single-precision factor (pi / 180 as a
// float), so the geometry matches to the last bit wherever it is computed.
inline const float degreesToRadians = static_cast<float>(std::acos(0.0) / 90.0);

// The lanes of a play: which note has which lane, where each lane stands and in
// which colour, and the depths of the plane they lie on. Fixed once the play is set
// up; the MIDI input's thread reads laneOfNote during the play.
struct LaneLayout {
    LaneLayout();

    // The marked note-map lanes become the lanes of the play, in lane order, laid
    // out in the given note spacing.
    void layOut(NoteMap& map, int spacing);

    // Piano spacing places lanes at their semitone distances; every other value,
    // including the multi-trigger value 2 that the options never offer, is laid out as
    // Game spacing.
    bool pianoLayout() const;
    // The layout column of a lane: its semitone distance from the lowest marked note in
    // Piano spacing, its lane number otherwise. The strips and the labels both stand on it.
    int laneColumn(int lane) const { return pianoLayout() ? laneNote[lane] - lowestUsed : lane; }
    bool hasLane(std::uint8_t note) const { return note < 128 && laneOfNote[note] != kNone; }

    int lowestUsed = 127;
    int highestUsed = 0;
    int usedCount = 0;            // marked notes = lanes of the play
    int laneSpan = 0;             // lane columns of the layout
    int noteSpacing = 0;
    std::uint8_t laneOfNote[128]; // lane of each note, 255 for none
    float laneX[128];             // by lane: x of the lane centre
    std::uint8_t mapLane[128];    // by lane: its position in the note map's laneOrder
    std::uint8_t laneNote[128];   // by lane: its note
    const LaneColour* laneColour[128]; // by lane: its entry of pitchClassColours
    float nearDepth = 0.0f;       // depth of the near and far edges of the lane strips
    float farDepth = 0.0f;
};
