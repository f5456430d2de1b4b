#include "LaneLayout.h"

#include "NoteMap.h"
#include "PlayOptions.h"

#include <algorithm>
#include <cstring>
#include <iterator>

LaneLayout::LaneLayout()
{
    std::memset(laneOfNote, kNone, sizeof laneOfNote);
    std::fill(std::begin(laneX), std::end(laneX), 0.0f);
    std::memset(mapLane, kNone, sizeof mapLane);
    std::memset(laneNote, 0, sizeof laneNote);
    std::fill(std::begin(laneColour), std::end(laneColour), &pitchClassColours[0]);
}

bool LaneLayout::pianoLayout() const
{
    return noteSpacing == playopt::kSpacingPiano;
}

void LaneLayout::layOut(NoteMap& map, int spacing)
{
    noteSpacing = spacing;
    const NoteSummary summary = map.summarize();
    lowestUsed = summary.lowestUsed;
    highestUsed = summary.highestUsed;

    std::memset(laneOfNote, kNone, sizeof laneOfNote);
    int lanes = 0;
    for (int position = 0; position < map.listedCount; ++position) {
        const std::uint8_t note = map.laneOrder[position];
        if (note >= 128 || !map.use[note] || laneOfNote[note] != kNone)
            continue;
        laneOfNote[note] = static_cast<std::uint8_t>(lanes);
        mapLane[lanes] = static_cast<std::uint8_t>(position);
        laneNote[lanes] = note;
        laneColour[lanes] = &pitchClassColours[note % 12];
        ++lanes;
    }
    // Equal to the summary's count while laneOrder holds distinct notes; counting the
    // lanes actually given out keeps every lane table filled up to usedCount.
    usedCount = lanes;

    if (usedCount == 0)
        laneSpan = 0;
    else
        laneSpan = pianoLayout() ? highestUsed - lowestUsed + 1 : usedCount;

    // The tangent of the float angle, rounded once to float: the C library's
    // single-precision tan may land one unit off here, and every depth with it.
    const float tan30 = static_cast<float>(std::tan(static_cast<double>(30.0f * degreesToRadians)));
    const float columns = static_cast<float>(std::max(laneSpan, 5));
    nearDepth = columns * 0.5f / tan30;
    farDepth = 4.0f * nearDepth;

    const float centre = static_cast<float>(laneSpan - 1) * 0.5f;
    for (int k = 0; k < usedCount; ++k)
        laneX[k] = static_cast<float>(laneColumn(k)) - centre;
}
