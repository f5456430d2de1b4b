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

// Sections of about sectionSeconds each at the given tempos.
ClickSong makeClickSong(const std::vector<double>& bpms, double sectionSeconds);
