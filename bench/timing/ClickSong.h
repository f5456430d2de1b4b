#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The song the timing benchmark plays: a woodblock click on every beat
// (channel 10, note 76, panned right) through sections of several tempos, the
// fractional ones included, and a part of its own for the player (channel 1,
// note 60, panned left) so that the player's notes and the clicks reach
// separate audio channels of the synthesiser.
struct ClickSection {
    double bpm;                 // as the section is meant
    std::uint32_t microsPerQuarter; // as the file stores it
    int beats;
};

struct Click {
    int section;
    double songTime; // seconds from the start of the song, from the file's tempos
};

struct ClickSong {
    std::vector<ClickSection> sections;
    std::vector<Click> clicks;
    double length = 0.0; // the time of the last event
    std::vector<std::uint8_t> image;
};

inline constexpr int kClickChannel = 9;
inline constexpr int kClickNote = 76;
inline constexpr int kPartChannel = 0;
inline constexpr int kPartNote = 60;

// The heavy scene's part: this many notes a second over partLanes notes from
// kPartNote up, each its own lane once every note is marked.
inline constexpr double kHeavyNotesPerSecond = 20.0;

// Sections of about sectionSeconds each at the given tempos. With one lane the
// part has a note every second beat; with more, kHeavyNotesPerSecond over that
// many notes, so the play view is full of moving notes.
ClickSong makeClickSong(const std::vector<double>& bpms, double sectionSeconds, int partLanes = 1);
