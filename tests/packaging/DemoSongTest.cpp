#include "RunCommand.h"

#include "MIDIFile.h"
#include "NoteMap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path kCommittedSong = fs::path(TONELANE_SOURCE_DIR) / "examples" / "first-light.mid";

std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// The committed song is what the generator writes, so editing the generator
// without regenerating the song (or the other way round) is caught.
TEST(DemoSong, CommittedFileIsTheGeneratorsOutput) {
    const fs::path fresh = fs::temp_directory_path() / ("tonelane-demo-" + std::to_string(getpid()) + ".mid");
    const CommandResult made = runCommand(shellQuoted(TONELANE_DEMO_GENERATOR) + " " + shellQuoted(fresh.string()));
    ASSERT_EQ(made.status, 0) << made.output;
    const auto generated = readBytes(fresh);
    fs::remove(fresh);
    const auto committed = readBytes(kCommittedSong);
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(generated == committed) << "regenerate examples/first-light.mid with make_demo_song";
}

// What a newcomer gets from the song: its parts named by track, a tempo change,
// about a minute of music, and a melody whose every note gets a key and a lane
// from the automatic layout.
TEST(DemoSong, OpensWithAMelodyReadyToPlay) {
    const auto image = readBytes(kCommittedSong);
    MIDIFile song;
    ASSERT_TRUE(song.load(image.data(), image.size()));

    std::vector<std::wstring> labels;
    for (const SongPart& part : song.listParts()) labels.push_back(part.label);
    const std::vector<std::wstring> expected = {L"Melody Channel 1", L"Bass Channel 2", L"Chords Channel 3",
                                                L"Drums Channel 10"};
    EXPECT_EQ(labels, expected);

    std::set<std::uint32_t> tempos;
    for (const TempoChange& t : song.tempoMap) tempos.insert(t.bpm);
    EXPECT_GE(tempos.size(), 2u) << "the song changes tempo";

    int counts[128] = {};
    song.tracks[1]->countNoteOns(0, counts);
    NoteMap::destroy();
    NoteMap* map = NoteMap::instance();
    map->loadPart(counts);
    EXPECT_GE(map->listedCount, 8);
    EXPECT_LE(map->listedCount, 18);
    std::uint8_t laneOfNote[128];
    std::fill(std::begin(laneOfNote), std::end(laneOfNote), std::uint8_t{255});
    for (int lane = 0; lane < map->listedCount; ++lane) {
        const int note = map->laneOrder[lane];
        EXPECT_TRUE(map->use[note]) << "note " << note << " has no key";
        laneOfNote[note] = static_cast<std::uint8_t>(lane);
    }
    NoteMap::destroy();

    song.selectedTrack = 1;
    song.selectedChannel = 0;
    int noteCount = 0;
    double length = 0.0;
    song.buildTimedNotes(laneOfNote, noteCount, length);
    int melodyNotes = 0;
    for (int n : counts) melodyNotes += n;
    EXPECT_EQ(noteCount, melodyNotes);
    EXPECT_GT(length, 50.0);
    EXPECT_LT(length, 75.0);
}
