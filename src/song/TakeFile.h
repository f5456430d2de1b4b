#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class MIDIFile;
struct TimedNote;

// What a saved take holds: the player's recording of one part of the song.
struct TakeContent {
    const TimedNote* notes = nullptr; // the recording, note-on order
    int count = 0;
    // Where notes still held are closed: the end of the recording.
    double recordingEnd = 0.0;
    std::wstring trackName;           // the part's label with " (take)" added
    bool withSongTracks = false;      // the song's own tracks follow the take
    // The part the take was played on (track index and channel); -1 for none.
    int partTrack = -1;
    int partChannel = 0;
};

// A Standard MIDI File of format 1 that keeps the song's frame: the song's division;
// in track 1 its tempo map with the time and key signatures of every track, each at
// its tick; in track 2 the part's bank, program and controllers from before its
// first note, at tick 0, then the take's notes (times brought back to ticks through
// the song's tempo map); and with withSongTracks every track of the song as it was
// read, except that the part's own notes are left out of its track so that the part
// is heard once, in the take.
std::vector<std::uint8_t> buildTakeImage(const MIDIFile& song, const TakeContent& take);

// Writes the image to path without ever leaving a half-written file there: the bytes
// go to a temporary file beside it, reach the disk, and then replace it. Failures are
// shown as "Unable to create file %s" (with ": reason" when the system gave one);
// returns whether the file was written.
bool saveTakeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& image);
