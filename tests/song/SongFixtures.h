#pragma once

#include "MIDIFile.h"
#include "SmfBuilder.h"
#include "SongClock.h"
#include "SteadyTime.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

// Loads from a heap copy of exactly the image's size, so that a read past its
// end is caught by the address sanitizer.
inline bool loadImage(MIDIFile& song, const SmfBytes& image)
{
    auto copy = std::make_unique<std::uint8_t[]>(image.size());
    std::copy(image.begin(), image.end(), copy.get());
    return song.load(copy.get(), image.size());
}

// Division 1000 at 60 beats per minute: one tick is one millisecond, so event
// times read as plain seconds.
inline SmfBytes millisecondSong(SmfTrack first, const std::vector<SmfTrack>& more = {}, int format = 1)
{
    SmfTrack head;
    head.tempo(0, 1000000);
    head.raw(first.bytes);
    SmfBuilder builder(format, 1000);
    builder.track(head);
    for (const auto& t : more)
        builder.track(t);
    return builder.build();
}

// A song clock at song time 0 now, at the song's own speed, for handing the song
// over as a play does (MIDIFile::advanceTo).
inline SongClock clockFromNow(double factor = 1.0)
{
    SongClock clock;
    clock.start(0.0, steadytime::now(), factor);
    return clock;
}

// A lane-of-note table: the listed notes get lanes 0, 1, ...; the rest 255.
struct LaneTable {
    std::uint8_t lanes[128];
    explicit LaneTable(std::initializer_list<int> notes = {})
    {
        std::fill(std::begin(lanes), std::end(lanes), std::uint8_t{255});
        std::uint8_t lane = 0;
        for (int n : notes)
            lanes[n] = lane++;
    }
};
