/*
 * Builds small MIDI songs in memory, turns recorded notes into a take file with buildTakeImage,
 * and checks the result in two ways. MIDIFile loads the image back, showing what the game would
 * hear, while walkTake reads the raw bytes, showing what was written. The take's image opens with
 * a tempo track and the take's own track, so the take is track 1 and a copied song track i becomes
 * track i + 2. Other tests save images to temporary folders through saveTakeFile, with recorders
 * catching its messages and syncs, and check the tempo lookups on a hand-made map.
 */
#include "MIDIFile.h"
#include "MessageRecorder.h"
#include "SmfBuilder.h"
#include "SyncRecorder.h"
#include "TakeFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <regex>
#include <unistd.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Songs whose tempo maps the take must follow: changes of tempo, the default tempo and
// SMPTE time.
struct TempoCase {
    const char* name;
    SmfBytes image;
};

// Delta times count from the event before, so the tempo changes fall on ticks 960 and 1920. At 480
// ticks a quarter that is 1.0 s and then 3.0 s, since the middle 960 ticks are two quarters of one
// second each.
SmfBytes changingTempo()
{
    SmfTrack conductor;
    conductor.tempo(0, 500000).tempo(960, 1000000).tempo(960, 461538).end();
    SmfTrack part;
    part.name(0, "Lead").noteOn(0, 2, 60, 90).noteOff(2880, 2, 60).end();
    return SmfBuilder(1, 480).track(conductor).track(part).build();
}

// With no tempo event the standard's 500000 us a quarter applies: 96 ticks take half a second, so
// there are 192 ticks a second and the note lasts 5 s.
SmfBytes defaultTempo()
{
    SmfTrack part;
    part.noteOn(0, 0, 60, 90).noteOff(960, 0, 60).end();
    return SmfBuilder(0, 96).track(part).build();
}

// 25 frames of 40 ticks make 1000 ticks a second, so a tick is one millisecond. In SMPTE time the
// division alone fixes the length of a tick, whatever the tempo event says.
SmfBytes smpteTime()
{
    SmfTrack part;
    part.tempo(0, 250000).noteOn(0, 0, 60, 90).noteOff(400, 0, 60).end();
    return SmfBuilder(1, 0xE728).track(part).build(); // -25 frames, 40 ticks a frame
}

std::vector<TempoCase> tempoCases()
{
    return {{"ChangingTempo", changingTempo()}, {"DefaultTempo", defaultTempo()}, {"Smpte", smpteTime()}};
}

// EXPECT_TRUE is used because ASSERT_TRUE returns without a value and cannot stand in a function
// that returns one. After a failed load the caller therefore still gets its song and goes on.
std::unique_ptr<MIDIFile> loaded(const SmfBytes& image)
{
    auto song = std::make_unique<MIDIFile>();
    EXPECT_TRUE(song->load(image.data(), image.size()));
    return song;
}

// The status bytes are whole ones, kind and channel together: channel 2 gives 0x92 and 0x82. An
// end of 0.0 marks a key still held when the recording stopped.
TimedNote played(double start, double end, int note, int velocity, int channel = 2, int offVelocity = 0)
{
    return TimedNote{start, end, static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(note),
                     static_cast<std::uint8_t>(velocity), static_cast<std::uint8_t>(0x80 | channel),
                     static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(offVelocity)};
}

// The take track of a written file, read back as the game reads a part.
std::vector<TimedNote> readBack(MIDIFile& file, int channel)
{
    // Track 0 of a take carries the tempo map, so the notes are read from track 1.
    file.selectedTrack = 1;
    file.selectedChannel = channel;
    std::uint8_t lanes[128];
    for (int n = 0; n < 128; ++n)
        lanes[n] = 0;
    int count = 0;
    double length = 0.0;
    auto notes = file.buildTimedNotes(lanes, count, length);
    // The notes are copied out because the array belongs to the pointer, which goes away on
    // return; count says how many of its entries are filled.
    return std::vector<TimedNote>(notes.get(), notes.get() + count);
}

// The length of one tick at the given time of the song.
double tickAt(const MIDIFile& song, double seconds)
{
    const std::int32_t tick = song.secondsToTicks(seconds);
    return song.ticksToSeconds(tick + 1) - song.ticksToSeconds(tick);
}

// A file that cannot be opened gives an empty vector, so a comparison with a non-empty image fails
// instead of throwing.
SmfBytes fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return SmfBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The process id keeps test runs going on at the same time apart, and the name keeps tests of one
// run apart. Whatever an earlier run left under the same name is removed first, since the tests
// count and compare what the folder holds.
fs::path freshFolder(const char* name)
{
    const fs::path folder = fs::temp_directory_path() / (std::string("tonelane-take-") + name + "-" +
                                                         std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

} // namespace

TEST(TakeFile, SecondsGoBackToTheirOwnTickThroughEveryTempoMap)
{
    for (const TempoCase& c : tempoCases()) {
        SCOPED_TRACE(c.name);
        const auto owned = loaded(c.image);
        const MIDIFile& song = *owned;
        // The range runs past both tempo changes of changingTempo. Equality is exact on purpose: a
        // conversion that merely cut off the fraction could land one tick low when the product
        // comes out just under a whole number.
        for (std::int32_t tick = 0; tick <= 5000; ++tick)
            ASSERT_EQ(song.secondsToTicks(song.ticksToSeconds(tick)), tick) << tick;
        EXPECT_EQ(song.secondsToTicks(-1.5), 0); // the lead-in before the song
    }
}

TEST(TakeFile, TakeReadsBackWithItsNotesTimesNameAndTheSongsTempoMap)
{
    for (const TempoCase& c : tempoCases()) {
        SCOPED_TRACE(c.name);
        const auto owned = loaded(c.image);
        const MIDIFile& song = *owned;
        // Off the tick grid on purpose, across the tempo changes; the last one is still
        // held when the recording ends.
        const std::vector<TimedNote> take = {
            played(0.1234, 0.6011, 60, 100, 2, 64), played(0.9, 1.2, 62, 70),
            played(1.0003, 2.5, 64, 1), played(2.3, 0.0, 67, 127)};
        const double recordingEnd = 4.25;
        // The fields go by position: the notes and their count, the end of the recording, the
        // track name, and whether the song's tracks are copied in. The notes are handed over as a
        // bare pointer, so the vector has to outlive the call.
        const SmfBytes image =
            buildTakeImage(song, {take.data(), static_cast<int>(take.size()), recordingEnd, L"Lead Channel 3 (take)", false});

        MIDIFile back;
        ASSERT_TRUE(back.load(image.data(), image.size()));
        EXPECT_EQ(back.format, 1u);
        EXPECT_EQ(back.division, song.division);
        ASSERT_EQ(back.trackCount, 2);
        EXPECT_EQ(back.tracks[1]->name, L"Lead Channel 3 (take)");
        // The sizes must agree before the loop, which uses one index for both maps.
        ASSERT_EQ(back.tempoMap.size(), song.tempoMap.size());
        for (std::size_t i = 0; i < song.tempoMap.size(); ++i) {
            EXPECT_EQ(back.tempoMap[i].tick, song.tempoMap[i].tick);
            EXPECT_EQ(back.tempoMap[i].bpm, song.tempoMap[i].bpm);
            EXPECT_EQ(back.tempoMap[i].microsPerQuarter, song.tempoMap[i].microsPerQuarter);
            EXPECT_DOUBLE_EQ(back.tempoMap[i].seconds, song.tempoMap[i].seconds);
        }

        const std::vector<TimedNote> notes = readBack(back, 2);
        ASSERT_EQ(notes.size(), take.size());
        for (std::size_t i = 0; i < take.size(); ++i) {
            SCOPED_TRACE(i);
            // The held note has no end of its own, so it is expected to stop with the recording,
            // at 4.25 s.
            const double end = take[i].end != 0.0 ? take[i].end : recordingEnd;
            EXPECT_EQ(notes[i].onNote, take[i].onNote);
            EXPECT_EQ(notes[i].onVelocity, take[i].onVelocity);
            EXPECT_EQ(notes[i].onStatus, 0x92);
            EXPECT_EQ(notes[i].offStatus, 0x82);
            EXPECT_EQ(notes[i].offVelocity, take[i].offVelocity);
            // Notes can only start on whole ticks, so a time may shift, but by no more than one
            // tick. In changingTempo 0.1234 s is 118.46 ticks; tick 118 lies at about 0.1229 s,
            // half a millisecond off and within the 1.04 ms allowed.
            EXPECT_LE(std::abs(notes[i].start - take[i].start), tickAt(song, take[i].start));
            EXPECT_LE(std::abs(notes[i].end - end), tickAt(song, end));
        }
    }
}

TEST(TakeFile, EdgesOfTheRecordingStayPlayable)
{
    const auto owned = loaded(changingTempo());
    const MIDIFile& song = *owned;
    // At 480 ticks a quarter, 0.5 and 0.5001 s both fall on tick 480. Past 1.0 s a tick lasts
    // about 2.08 ms, so 1.5009 and 1.5005 s both fall on tick 1200, although the first note's end
    // comes after the second one's start.
    const std::vector<TimedNote> take = {
        played(-1.2, -0.8, 48, 90),      // during the lead-in: kept, at the song start
        played(0.5, 0.5001, 50, 90),     // shorter than a tick: one tick long
        played(1.0, 1.1, 52, 0),         // velocity 0 would read as a note-off
        played(1.4, 1.5009, 53, 80),     // ends on the tick where the key is struck again
        played(1.5005, 1.9, 53, 81)};
    const SmfBytes image =
        buildTakeImage(song, {take.data(), static_cast<int>(take.size()), 5.0, L"x (take)", false});
    MIDIFile back;
    ASSERT_TRUE(back.load(image.data(), image.size()));
    const std::vector<TimedNote> notes = readBack(back, 2);
    ASSERT_EQ(notes.size(), take.size());
    // Both ends of this note lie before the song, where time maps to tick 0, so it too needs a
    // length given to it.
    EXPECT_EQ(notes[0].start, 0.0);
    EXPECT_GT(notes[0].end, 0.0);
    EXPECT_GT(notes[1].end, notes[1].start);
    EXPECT_EQ(notes[2].onVelocity, 1);
    // The re-struck key: the first note ends where the second begins, which keeps
    // sounding to its own end.
    EXPECT_EQ(notes[3].onVelocity, 80);
    EXPECT_EQ(notes[4].onVelocity, 81);
    // If the first note's off were read after the second note's on, it would end the second note
    // at once and this end would come out near 1.5 s.
    EXPECT_NEAR(notes[4].end, 1.9, tickAt(song, 1.9));
}

TEST(TakeFile, SongTracksFollowTheTakeAsTheyWereRead)
{
    const auto owned = loaded(changingTempo());
    const MIDIFile& song = *owned;
    const std::vector<TimedNote> take = {played(0.25, 0.5, 60, 100)};
    const SmfBytes image =
        buildTakeImage(song, {take.data(), 1, 3.0, L"Lead Channel 3 (take)", true});
    MIDIFile back;
    ASSERT_TRUE(back.load(image.data(), image.size()));
    // The take's own two tracks come first, then the song's in their order.
    ASSERT_EQ(back.trackCount, 2 + song.trackCount);
    for (int i = 0; i < song.trackCount; ++i) {
        const MIDITrack& original = *song.tracks[static_cast<std::size_t>(i)];
        const MIDITrack& copy = *back.tracks[static_cast<std::size_t>(i + 2)];
        // This has to stop the test on a mismatch, because the comparison below reads
        // original.chunkLength bytes from both chunks.
        ASSERT_EQ(copy.chunkLength, original.chunkLength);
        EXPECT_TRUE(std::equal(original.chunk.get(), original.chunk.get() + original.chunkLength, copy.chunk.get()));
        EXPECT_EQ(copy.name, original.name);
    }
    // The song's own tempo events come again with the copied track; every time stays.
    for (std::int32_t tick : {0, 480, 960, 1500, 1920, 2880})
        EXPECT_DOUBLE_EQ(back.ticksToSeconds(tick), song.ticksToSeconds(tick)) << tick;
    // The copied part has a note on channel 2 as well, but it sits in track 3, so reading track 1
    // finds the take's single note.
    EXPECT_EQ(readBack(back, 2).size(), 1u);
}

TEST(TakeFile, SaveReplacesTheFileWholeAndKeepsALink)
{
    MessageRecorder messages;
    const fs::path folder = freshFolder("save");
    const fs::path real = folder / "real.mid";
    {
        // The stream is a temporary, closed at the end of the statement, so the old contents are
        // on disk before the save starts.
        std::ofstream(real) << "old take";
    }
    fs::create_symlink(real, folder / "link.mid");
    const SmfBytes image = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 0, 0, 96};
    ASSERT_TRUE(saveTakeFile(folder / "link.mid", image));
    EXPECT_TRUE(messages.messages.empty());
    // Renaming a new file onto the link's own path would replace the link with a plain file and
    // leave real.mid with its old contents. The save has to work on the file that the link points
    // to.
    EXPECT_TRUE(fs::is_symlink(folder / "link.mid"));
    EXPECT_EQ(fileBytes(real), image);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++entries;
    EXPECT_EQ(entries, 2); // no temporary file left beside it
    fs::remove_all(folder);
}

// The take is synced under a name of its own before it replaces the file, then the
// folder. A folder that cannot be synced still leaves the take in place, and a take
// in place is a saved take.
TEST(TakeFile, SaveSyncsTheTakeThenTheFolderAndKeepsATakeWhoseFolderFailsToSync)
{
    const fs::path folder = freshFolder("sync");
    const SmfBytes image = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 0, 0, 96};
    // Zero lets the folder sync succeed; EIO makes it fail. Both rounds expect the same result,
    // including no message to the player.
    for (int folderError : {0, EIO}) {
        SCOPED_TRACE(folderError);
        MessageRecorder messages;
        {
            std::ofstream(folder / "take.mid") << "old take";
        }
        // The record is shared by the whole program, so what the round before left in it would
        // upset the count of two.
        syncs().clear();
        failFolderSyncs(folderError);
        const bool saved = saveTakeFile(folder / "take.mid", image);
        // Switched off before the checks, because an ASSERT may leave the test early and the
        // failure would then carry over into later tests.
        failFolderSyncs(0);
        EXPECT_TRUE(saved);
        EXPECT_TRUE(messages.messages.empty());
        EXPECT_EQ(fileBytes(folder / "take.mid"), image);
        // The indexing below relies on both records being there.
        ASSERT_EQ(syncs().size(), 2u);
        EXPECT_TRUE(std::regex_match(syncs()[0].path.filename().string(),
                                     std::regex(R"(\.tonelane-take-[0-9]+\.tmp)")))
            << syncs()[0].path;
        // The recorded path is compared in its resolved form, since the system's temporary folder
        // may itself be reached through a link.
        EXPECT_EQ(syncs()[1].path, fs::canonical(folder));
        // The new name must already be in place when the folder is synced: it is the folder's sync
        // that makes a rename last through a crash, so syncing it earlier would not cover the
        // take.
        EXPECT_EQ(syncs()[1].names, std::vector<std::string>{"take.mid"});
    }
    fs::remove_all(folder);
}

TEST(TakeFile, FailedSaveShowsTheReasonAndChangesNothing)
{
    const fs::path folder = freshFolder("fail");
    {
        std::ofstream(folder / "plain") << "a file, not a folder";
    }
    // A folder stands where the take should go, so its parent is usable and it is putting the file
    // in place that must fail.
    fs::create_directories(folder / "folder.mid");
    struct Case {
        fs::path path;
        std::wstring reason; // after the path; empty for none
    };
    const Case cases[] = {
        {folder / "missing" / "take.mid", L": No such file or directory"},
        {folder / "plain" / "take.mid", L": Not a directory"},
        {folder / "folder.mid", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        MessageRecorder messages;
        EXPECT_FALSE(saveTakeFile(c.path, SmfBytes{1, 2, 3}));
        ASSERT_EQ(messages.messages.size(), 1u);
        EXPECT_EQ(messages.messages[0].caption, L"Error");
        const std::string narrow = c.path.string();
        // Each byte becomes one wide character, which gives the shown text as long as the path is
        // plain ASCII.
        const std::wstring shown(narrow.begin(), narrow.end());
        EXPECT_EQ(messages.messages[0].text, L"Unable to create file " + shown + c.reason);
    }
    EXPECT_EQ(fileBytes(folder / "plain"), (SmfBytes{'a', ' ', 'f', 'i', 'l', 'e', ',', ' ', 'n', 'o', 't', ' ',
                                                      'a', ' ', 'f', 'o', 'l', 'd', 'e', 'r'}));
    EXPECT_TRUE(fs::is_directory(folder / "folder.mid"));
    fs::remove_all(folder);
}

namespace {

// For a channel event data1 is also the first byte of data: a program change C2 18 gives data1
// 0x18 and data {0x18}. For a meta event data leaves out both type and length. Ticks are 64 bits
// wide so that adding up deltas cannot wrap round before a test compares them with the 32-bit
// limit.
struct WalkedEvent {
    std::int64_t tick;
    std::uint8_t status;
    std::uint8_t data1; // the meta type of a meta event
    SmfBytes data;      // a meta event's contents, a channel event's data bytes
};

// The events of one track chunk as a strict reader sees them: a delta of more than
// four bytes, or a track that does not end where its chunk does, fails the test.
// Only the take's own tracks are walked, and they use no running status.
std::vector<WalkedEvent> walkTrack(const SmfBytes& image, std::size_t chunk, std::size_t length)
{
    std::vector<WalkedEvent> events;
    const std::size_t end = chunk + length;
    // Reads a variable-length quantity and moves pos past it. Each byte adds seven bits, highest
    // first, and a set top bit means that another follows: 0x87 0x40 gives 7 * 128 + 64 = 960.
    auto quantity = [&](std::size_t& pos) {
        std::uint32_t value = 0;
        for (int bytes = 1;; ++bytes) {
            EXPECT_LE(bytes, 4) << "a quantity of more than four bytes at " << pos;
            EXPECT_LT(pos, end);
            // The expectations above don't stop the function, so this return keeps a bad quantity
            // from being read past the chunk or without end.
            if (bytes > 4 || pos >= end)
                return value;
            const std::uint8_t b = image[pos++];
            value = (value << 7) | (b & 0x7Fu);
            if ((b & 0x80) == 0)
                return value;
        }
    };
    std::int64_t tick = 0;
    // HasFailure covers the whole test so far, so an earlier failed check also ends the walk.
    for (std::size_t pos = chunk; pos < end && !testing::Test::HasFailure();) {
        tick += quantity(pos);
        if (testing::Test::HasFailure())
            break; // the rest of the track would read as noise
        const std::uint8_t status = image[pos++];
        const std::uint8_t data1 = image[pos];
        std::size_t dataStart = pos;
        // After the type comes a quantity with the length, then the contents: FF 51 03 07 A1 20
        // gives data1 0x51 and data {07, A1, 20}.
        if (status == 0xFF) {
            ++pos;
            const std::uint32_t length = quantity(pos);
            dataStart = pos;
            pos += length;
        } else {
            const int kind = status >> 4;
            EXPECT_TRUE(kind == 0x8 || kind == 0x9 || kind == 0xB || kind == 0xC)
                << "only notes, controllers, programs and meta events are written";
            // A program change has one data byte, the other three kinds two. A wrong size here
            // would make the next delta start in the wrong place.
            pos += (status & 0xF0) == 0xC0 ? 1 : 2;
        }
        EXPECT_LE(pos, end);
        events.push_back({tick, status, data1, SmfBytes(image.begin() + static_cast<std::ptrdiff_t>(dataStart),
                                                        image.begin() + static_cast<std::ptrdiff_t>(std::min(pos, end)))});
    }
    EXPECT_FALSE(events.empty());
    // The check above lets the function go on, and back() on an empty vector is undefined.
    if (!events.empty()) {
        EXPECT_EQ(events.back().status, 0xFF);
        EXPECT_EQ(events.back().data1, 0x2F) << "the track ends with its end-of-track event";
    }
    return events;
}

// The take's two tracks, walked.
std::vector<std::vector<WalkedEvent>> walkTake(const SmfBytes& image)
{
    std::vector<std::vector<WalkedEvent>> tracks;
    // The header chunk takes 14 bytes: a four-byte id, a four-byte length and six bytes of data.
    std::size_t pos = 14;
    // Stops after two tracks, because copied song tracks may use running status, which walkTrack
    // does not follow.
    for (int i = 0; i < 2 && pos + 8 <= image.size(); ++i) {
        // The length stands big-endian after the chunk's four-byte id, so 0, 0, 1, 4 means 260
        // bytes.
        const std::size_t length = (std::size_t{image[pos + 4]} << 24) | (std::size_t{image[pos + 5]} << 16) |
                                   (std::size_t{image[pos + 6]} << 8) | image[pos + 7];
        EXPECT_LE(pos + 8 + length, image.size());
        tracks.push_back(walkTrack(image, pos + 8, length));
        pos += 8 + length;
    }
    EXPECT_EQ(tracks.size(), 2u);
    return tracks;
}

// Only meta events are dropped, so controllers and program changes would pass too. The callers use
// it on takes built without a part to copy set-up from, where just the notes are left.
std::vector<WalkedEvent> notesOf(const std::vector<WalkedEvent>& track)
{
    std::vector<WalkedEvent> notes;
    for (const WalkedEvent& event : track)
        if (event.status != 0xFF)
            notes.push_back(event);
    return notes;
}

} // namespace

// A wait longer than four bytes of delta hold is split over several events, and
// every tempo change and note still comes at its own tick.
TEST(TakeFile, EveryDeltaFitsInFourBytesHoweverLongTheWait)
{
    // Four bytes of seven bits hold 28 bits, so the longest delta is 268435455 ticks.
    constexpr std::uint32_t kLongest = 0x0FFFFFFF;
    SmfTrack quickest;
    quickest.tempo(0, 1).end(); // 1 us per quarter note: 480 million ticks a second
    SmfTrack longPause;
    // The empty text event is a stepping stone, since this file can hold no longer delta either.
    // The song's tempo changes come 536870910 ticks apart at first, twice what one delta holds, so
    // a take that writes only the tempo events has to split the wait itself.
    longPause.tempo(0, 500000).meta(kLongest, 0x01, {}).tempo(kLongest, 1000000).tempo(kLongest, 1).end();
    // In the first case the second note starts at 2.0e6 * 192 = 384 million ticks. In the second,
    // the wait from 0.2 to 1.0 s is also 384 million ticks, and the note after it lasts 960
    // million.
    const struct {
        const char* name;
        SmfBytes song;
        std::vector<TimedNote> take;
    } cases[] = {
        {"weeks between two notes", defaultTempo(), {played(0.0, 0.5, 60, 90), played(2.0e6, 2.0e6 + 1, 62, 90)}},
        {"seconds at 1 us per quarter note", SmfBuilder(1, 480).track(quickest).build(),
         {played(0.1, 0.2, 60, 90), played(1.0, 3.0, 62, 90)}},
        {"long stretches between tempo changes", SmfBuilder(1, 480).track(longPause).build(),
         {played(0.5, 1.0, 60, 90)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto owned = loaded(c.song);
        const MIDIFile& song = *owned;
        const SmfBytes image =
            buildTakeImage(song, {c.take.data(), static_cast<int>(c.take.size()), 0.0, L"x (take)", false});
        const auto tracks = walkTake(image);
        ASSERT_EQ(tracks.size(), 2u);

        std::vector<std::int64_t> tempoTicks;
        for (const WalkedEvent& event : tracks[0])
            if (event.data1 == 0x51)
                tempoTicks.push_back(event.tick);
        // The song's map is expected to open with an entry that no written event stands for, so
        // event i matches entry i + 1. For defaultTempo that means no events and one entry.
        ASSERT_EQ(tempoTicks.size() + 1, song.tempoMap.size());
        for (std::size_t i = 0; i < tempoTicks.size(); ++i)
            EXPECT_EQ(tempoTicks[i], song.tempoMap[i + 1].tick) << i;

        const std::vector<WalkedEvent> notes = notesOf(tracks[1]);
        ASSERT_EQ(notes.size(), 2 * c.take.size());
        std::size_t onIndex = 0;
        for (const WalkedEvent& note : notes) {
            if ((note.status & 0xF0) != 0x90)
                continue;
            // Note-ons come in the order of the take, whose starts rise, so counting them is
            // enough to pair them up.
            const TimedNote& wanted = c.take[onIndex++];
            EXPECT_EQ(note.data1, wanted.onNote);
            EXPECT_EQ(note.tick, song.secondsToTicks(wanted.start)) << wanted.start;
        }

        MIDIFile back;
        ASSERT_TRUE(back.load(image.data(), image.size()));
        ASSERT_EQ(back.tempoMap.size(), song.tempoMap.size());
        EXPECT_EQ(readBack(back, 2).size(), c.take.size());
    }
}

// No tick can pass the last one a song can have (the game's reader refuses a track
// that does), yet a note played later than that still ends after it starts.
TEST(TakeFile, ANoteAfterTheLastTickStillEndsAfterItStarts)
{
    const auto owned = loaded(defaultTempo());
    const MIDIFile& song = *owned;
    constexpr std::int64_t kLastTick = std::numeric_limits<std::int32_t>::max();
    ASSERT_EQ(song.secondsToTicks(1.0e9), kLastTick) << "the note must come past the last tick";
    // At 192 ticks a second the last tick comes after about 11.2 million seconds, so the later two
    // notes start and end far beyond it. Their offs cannot move past tick 2147483647, so their ons
    // have to come earlier than that.
    const std::vector<TimedNote> take = {played(1.0, 2.0, 60, 90), played(1.0e9, 1.0e9 + 1.0, 62, 90),
                                         played(1.0e9 + 5.0, 0.0, 64, 90)}; // still held at the end
    const SmfBytes image = buildTakeImage(song, {take.data(), 3, 1.0e9 + 9.0, L"x (take)", false});

    const auto tracks = walkTake(image);
    ASSERT_EQ(tracks.size(), 2u);
    const std::vector<WalkedEvent> notes = notesOf(tracks[1]);
    ASSERT_EQ(notes.size(), 6u);
    for (const WalkedEvent& note : notes)
        EXPECT_LE(note.tick, kLastTick);
    for (std::uint8_t key : {62, 64}) {
        SCOPED_TRACE(static_cast<int>(key));
        auto on = std::find_if(notes.begin(), notes.end(),
                               [&](const WalkedEvent& e) { return e.data1 == key && (e.status & 0xF0) == 0x90; });
        auto off = std::find_if(notes.begin(), notes.end(),
                                [&](const WalkedEvent& e) { return e.data1 == key && (e.status & 0xF0) == 0x80; });
        // Both searches must have found something before the iterators are read.
        ASSERT_NE(on, notes.end());
        ASSERT_NE(off, notes.end());
        EXPECT_LT(on->tick, off->tick);
    }

    MIDIFile back;
    ASSERT_TRUE(back.load(image.data(), image.size()));
    const std::vector<TimedNote> read = readBack(back, 2);
    ASSERT_EQ(read.size(), 3u);
    for (const TimedNote& note : read)
        EXPECT_GT(note.end, note.start) << static_cast<int>(note.onNote);
}

TEST(TakeFile, TempoLookupTakesTheLaterOfOneTickAndTheFirstBeforeAll)
{
    // Entries are sorted by tick and by time, and the two at tick 480 also share their time. Only
    // their place in the map tells which one is in force.
    const std::vector<TempoChange> map = {
        {0, 120, 0.0, 500000}, {480, 60, 0.5, 1000000}, {480, 240, 0.5, 250000}, {960, 120, 0.625, 500000}};
    struct Case {
        const char* name;
        double tick, seconds;
        std::size_t expected;
    };
    const Case cases[] = {
        {"before the first entry", -10.0, -1.0, 0},
        {"on the first entry", 0.0, 0.0, 0},
        {"two entries on one tick: the later", 480.0, 0.5, 2},
        {"between two entries", 700.0, 0.6, 2},
        {"past the last entry", 5000.0, 9.0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing addresses tells apart entries on the same tick and requires a pointer into the
        // caller's own map. An empty map has nothing to point to and gives null.
        EXPECT_EQ(tempoAtTick(map, c.tick), &map[c.expected]);
        EXPECT_EQ(tempoAtSeconds(map, c.seconds), &map[c.expected]);
    }
    EXPECT_EQ(tempoAtTick({}, 0.0), nullptr);
    EXPECT_EQ(tempoAtSeconds({}, 0.0), nullptr);
}

namespace {

// A waltz: 3/4 in F major, then 6/8 written in the part's own track. The part (track
// 1, channel 2) sets its bank, program and two controllers before its first note,
// and changes program later; channel 5 shares its track.
SmfBytes waltz()
{
    SmfTrack conductor;
    // In a time signature the second byte is a power of two, so {3, 2} is 3/4 and {6, 3} is 6/8.
    // In the key signature 0xFF is -1, one flat, and 0 is major.
    conductor.tempo(0, 600000).meta(0, 0x58, {3, 2, 24, 8}).meta(0, 0x59, {0xFF, 0}).tempo(1440, 500000).end();
    SmfTrack part;
    // The part's times are deltas as well: the later program change falls on tick 480 and the 6/8
    // on 480 + 960 = 1440. That is the end of the first 3/4 bar and the tick of the conductor's
    // second tempo.
    part.name(0, "Waltz")
        .controller(0, 5, 7, 20)
        .controller(0, 2, 0, 1)
        .controller(0, 2, 32, 3)
        .program(0, 2, 24)
        .controller(0, 2, 7, 100)
        .controller(0, 2, 10, 30)
        .noteOn(0, 2, 60, 90)
        .event(0, {62, 90}) // running status
        .noteOff(480, 2, 60)
        .noteOff(0, 2, 62)
        .program(0, 2, 40)
        .meta(960, 0x58, {6, 3, 24, 8})
        .noteOn(0, 5, 40, 70)
        .event(0, {0x92, 64, 80})
        .event(480, {0x85, 40, 0})
        .event(0, {0x82, 64, 0})
        .controller(0, 2, 64, 0)
        .end();
    SmfTrack bass;
    bass.program(0, 1, 33).noteOn(0, 1, 36, 70).noteOff(1440, 1, 36).end();
    return SmfBuilder(1, 480).track(conductor).track(part).track(bass).build();
}

const std::vector<TimedNote> kWaltzTake = {played(0.1, 0.5, 60, 100), played(1.0, 1.3, 64, 90)};

// The last two values name the song track and channel that the take was played for. They make the
// take copy that part's set-up and, when the song's tracks come along, leave out that part's
// notes.
SmfBytes waltzTake(const MIDIFile& song, bool withSongTracks)
{
    return buildTakeImage(song, {kWaltzTake.data(), static_cast<int>(kWaltzTake.size()), 2.0, L"Waltz Channel 3 (take)",
                                 withSongTracks, 1, 2});
}

// Here status is only the kind of a channel event, such as 9 for a note-on, with the channel kept
// apart, unlike the whole byte in WalkedEvent. Times are compared exactly, which works because
// equal ticks pass through equal tempo maps.
struct Heard {
    double time;
    std::uint8_t status, channel, data1;
    bool operator==(const Heard&) const = default;
};

std::vector<Heard> eventsOf(const MIDITrack& track)
{
    std::vector<Heard> events;
    for (const MIDIEvent* event : track.events) {
        std::uint8_t data1 = 0;
        if (const auto* note = dynamic_cast<const MIDINote*>(event))
            data1 = note->data1;
        else if (const auto* controller = dynamic_cast<const MIDIChanDouble*>(event))
            data1 = controller->data1;
        else if (const auto* program = dynamic_cast<const MIDIChanSingle*>(event))
            data1 = program->data1;
        events.push_back({event->time, event->status, event->getChannel(), data1});
    }
    return events;
}

// Goes through every track, so a part that sounds both in the take and in a copied track is
// counted twice.
int noteOnsOn(const MIDIFile& file, int channel)
{
    int count = 0;
    for (const auto& track : file.tracks)
        for (const MIDIEvent* event : track->events)
            count += event->isNote() && event->status == 9 && event->getChannel() == channel ? 1 : 0;
    return count;
}

} // namespace

TEST(TakeFile, TakeKeepsTheSongsMetreKeyAndThePartsInstrument)
{
    const auto owned = loaded(waltz());
    const MIDIFile& song = *owned;
    const SmfBytes image = waltzTake(song, false);

    const auto tracks = walkTake(image);
    ASSERT_EQ(tracks.size(), 2u);
    struct Meta {
        std::int64_t tick;
        std::uint8_t type;
        SmfBytes data;
        bool operator==(const Meta&) const = default;
    };
    std::vector<Meta> frame;
    for (const WalkedEvent& event : tracks[0])
        if (event.data1 != 0x2F)
            frame.push_back({event.tick, event.data1, event.data});
    // The tempos are three big-endian bytes: 09 27 C0 is 600000 and 07 A1 20 is 500000. The 6/8
    // stands in the part's track in the song, yet belongs in the take's first track, so metre has
    // to be gathered from all the song's tracks.
    const std::vector<Meta> expectedFrame = {{0, 0x51, {0x09, 0x27, 0xC0}},
                                             {0, 0x58, {3, 2, 24, 8}},
                                             {0, 0x59, {0xFF, 0}},
                                             {1440, 0x51, {0x07, 0xA1, 0x20}},
                                             {1440, 0x58, {6, 3, 24, 8}}};
    EXPECT_EQ(frame, expectedFrame);

    // The part's set-up at tick 0, before the take's first note; neither channel 5's
    // controller nor the later program change.
    std::vector<SmfBytes> setUp;
    for (const WalkedEvent& event : tracks[1]) {
        if (event.status == 0xFF)
            continue;
        if ((event.status & 0xF0) == 0x90)
            break;
        EXPECT_EQ(event.tick, 0);
        SmfBytes bytes = {event.status};
        bytes.insert(bytes.end(), event.data.begin(), event.data.end());
        setUp.push_back(bytes);
    }
    // The order matters as much as the values: a bank select takes effect with the next program
    // change, so controllers 0 and 32 have to stay ahead of it.
    const std::vector<SmfBytes> expectedSetUp = {{0xB2, 0, 1}, {0xB2, 32, 3}, {0xC2, 24}, {0xB2, 7, 100}, {0xB2, 10, 30}};
    EXPECT_EQ(setUp, expectedSetUp);

    // The game's own reader: the take alone has the song's bars and the part's start.
    MIDIFile back;
    ASSERT_TRUE(back.load(image.data(), image.size()));
    // A 3/4 bar at 0.6 s a quarter lasts 1.8 s; a 6/8 bar is three quarters of 0.5 s, so the third
    // bar starts at 1.8 + 1.5 = 3.3 s. The limit of 3.4 leaves out the next one, at 4.8 s.
    const std::vector<double> bars = back.barTimes(3.4);
    EXPECT_EQ(bars, song.barTimes(3.4));
    const double expectedBars[] = {0.0, 1.8, 3.3}; // 3/4 at 100 bpm, then 6/8 at 120
    ASSERT_EQ(bars.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(bars[i], expectedBars[i], 1e-9) << i;
    const std::vector<Heard> takeTrack = eventsOf(*back.tracks[1]);
    // Seven are needed because the checks below read the first six events and then the one at
    // index 6.
    ASSERT_GE(takeTrack.size(), 7u);
    // The first entry is the track name, a meta event of type 3, for which the channel reads as
    // 255.
    const std::vector<Heard> expectedStart = {{0.0, 0x03, 255, 0}, {0.0, 0xB, 2, 0},  {0.0, 0xB, 2, 32},
                                              {0.0, 0xC, 2, 24},   {0.0, 0xB, 2, 7},  {0.0, 0xB, 2, 10}};
    EXPECT_EQ(std::vector<Heard>(takeTrack.begin(), takeTrack.begin() + 6), expectedStart);
    EXPECT_EQ(takeTrack[6].status, 9);
    EXPECT_EQ(readBack(back, 2).size(), kWaltzTake.size());
}

TEST(TakeFile, WithTheSongsTracksThePartIsHeardOnceInTheTake)
{
    const auto owned = loaded(waltz());
    const MIDIFile& song = *owned;
    const SmfBytes image = waltzTake(song, true);
    MIDIFile back;
    ASSERT_TRUE(back.load(image.data(), image.size()));
    ASSERT_EQ(back.trackCount, 2 + song.trackCount);
    // The song has three note-ons of its own on channel 2, so copying them along would give five
    // here instead of two.
    EXPECT_EQ(noteOnsOn(back, 2), static_cast<int>(kWaltzTake.size()));
    EXPECT_EQ(readBack(back, 2).size(), kWaltzTake.size());

    // The part's own track keeps everything but the part's notes, each at its time:
    // channel 5's notes, the controllers, the later program change, the 6/8.
    std::vector<Heard> kept;
    for (const Heard& event : eventsOf(*song.tracks[1]))
        if (!(event.channel == 2 && (event.status == 8 || event.status == 9)))
            kept.push_back(event);
    // Leaving out a note must not lose the wait before it. The note-off at tick 480 goes, so its
    // 480 ticks have to pass to the program change that follows, or everything after it would come
    // too early.
    EXPECT_EQ(eventsOf(*back.tracks[3]), kept);
    EXPECT_EQ(back.tracks[3]->name, L"Waltz");
    // Tracks without the part have nothing to leave out and are copied byte for byte.
    for (int i : {0, 2}) {
        const MIDITrack& original = *song.tracks[static_cast<std::size_t>(i)];
        const MIDITrack& copy = *back.tracks[static_cast<std::size_t>(i + 2)];
        ASSERT_EQ(copy.chunkLength, original.chunkLength);
        EXPECT_TRUE(std::equal(original.chunk.get(), original.chunk.get() + original.chunkLength, copy.chunk.get()));
    }
}
