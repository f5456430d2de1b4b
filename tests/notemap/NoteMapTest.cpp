/*
 * Checks how a part's notes become lanes, how keys, buttons and MIDI input notes are bound to
 * them, and how those bindings are looked up. Most tests load a part first, which fills the lane
 * order, the marks and the piano-style key layout, then run commands by lane number and read the
 * results from arrays indexed by note. Lane and note are thus different indexes: lane 0 may stand
 * for note 60 or, after a swap, note 64. The last test covers the shared instance, which outlives
 * a single test unless it is destroyed.
 */
#include "NoteMap.h"
#include "NoteNames.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Gives every listed note the count 3, so the order of the arguments and duplicates make no
// difference: lanes come out in ascending note order. Notes must be 0 to 127, as they index the
// array directly.
NoteMap mapForPart(std::initializer_list<int> notes)
{
    int counts[128] = {};
    for (int n : notes)
        counts[n] = 3;
    NoteMap map;
    map.loadPart(counts);
    return map;
}

// Copies just the first listedCount entries, since the rest of laneOrder stands for no lane.
std::vector<int> lanes(const NoteMap& map)
{
    return std::vector<int>(map.laneOrder, map.laneOrder + map.listedCount);
}

// The key of each lane as its name, "" for none.
std::vector<std::wstring> laneKeys(const NoteMap& map)
{
    std::vector<std::wstring> out;
    for (int lane = 0; lane < map.listedCount; ++lane)
        out.push_back(keyName(map.keyBinding[map.laneOrder[lane]]));
    return out;
}

// Both ends are included, so 48 to 71 gives 24 notes.
std::vector<int> notesFrom(int first, int last)
{
    std::vector<int> out;
    for (int n = first; n <= last; ++n)
        out.push_back(n);
    return out;
}

TEST(NoteMap, ChoosingAPartListsUsedNotesAndLaysOutThePianoRows)
{
    int counts[128] = {};
    counts[64] = 5;
    counts[60] = 1;
    counts[62] = 2;
    NoteMap map;
    map.loadPart(counts);
    EXPECT_EQ(lanes(map), (std::vector<int>{60, 62, 64}));
    EXPECT_EQ(map.occurrences[64], 5);
    EXPECT_EQ(laneKeys(map), (std::vector<std::wstring>{L"A", L"S", L"D"}));
    EXPECT_TRUE(map.use[60] && map.use[62] && map.use[64]);
    // A freshly loaded note answers to its own MIDI number and has no button, which is stored as
    // 255.
    EXPECT_EQ(map.midiBinding[60], 60);
    EXPECT_EQ(map.buttonBinding[60], 255);
}

// White notes take the home row and black notes the upper row, skipping upper keys so that a sharp
// sits between its white neighbours. From C4, note 60 takes A, 61 skips Q for W, and 66 skips R
// for T because E and F have no sharp between them.
TEST(NoteMap, PianoLayoutKeepsTheRowsInStep)
{
    // The eleven white notes from 48 to 65 use up the home row from A to the apostrophe, so the
    // six notes from 66 to 71 get no key.
    const std::vector<std::wstring> full = {L"A", L"W", L"S", L"E", L"D", L"F", L"T", L"G",
                                            L"Y", L"H", L"U", L"J", L"K", L"O", L"L", L"P",
                                            L";", L"'", L"",  L"",  L"",  L"",  L"",  L""};
    struct Case {
        const char* name;
        std::vector<int> notes;
        std::vector<std::wstring> keys;
    } cases[] = {
        {"white notes", {60, 62, 64}, {L"A", L"S", L"D"}},
        {"two black notes start the upper row at Q", {61, 63}, {L"Q", L"W"}},
        {"C4 to G4", {60, 61, 62, 63, 64, 65, 66, 67},
         {L"A", L"W", L"S", L"E", L"D", L"F", L"T", L"G"}},
        {"both rows used up", notesFrom(48, 71), full},
        {"two sharps in a row share nothing", {61, 66, 68}, {L"Q", L"W", L"E"}},
    };
    for (const Case& c : cases) {
        int counts[128] = {};
        for (int n : c.notes)
            counts[n] = 1;
        NoteMap map;
        map.loadPart(counts);
        EXPECT_EQ(laneKeys(map), c.keys) << c.name;
        for (int lane = 0; lane < map.listedCount; ++lane) {
            int note = map.laneOrder[lane];
            // Loading a part marks a listed note exactly when the layout found a key for it, so
            // notes beyond the rows start unmarked.
            EXPECT_EQ(map.use[note], map.keyBinding[note] != 0) << c.name << ", note " << note;
        }
    }
}

TEST(NoteMap, AutoMapUsedLaysKeysOverMarkedLanesOnlyInLaneOrder)
{
    NoteMap map = mapForPart({60, 62, 64});
    map.keyBinding[100] = 0x5A; // a key held by a note outside the part is cleared too
    map.setMark(1, false);
    map.autoMapUsed();
    // The unmarked lane 1 uses up no key: S goes to lane 2 instead of being left out.
    EXPECT_EQ(laneKeys(map), (std::vector<std::wstring>{L"A", L"", L"S"}));
    EXPECT_FALSE(map.use[62]);
    EXPECT_TRUE(map.use[60] && map.use[64]);
    EXPECT_EQ(map.keyBinding[100], 0);

    map.setMark(1, true);
    map.swapLanes(0, 2);
    map.autoMapUsed();
    // Keys now follow the lanes and not the pitch, so note 64 in lane 0 gets A.
    EXPECT_EQ(lanes(map), (std::vector<int>{64, 62, 60}));
    EXPECT_EQ(laneKeys(map), (std::vector<std::wstring>{L"A", L"S", L"D"}));
}

TEST(NoteMap, LaneCommandsPermuteAndMarkAndIgnoreLanesOutsideTheList)
{
    NoteMap map = mapForPart({60, 62, 64});
    map.swapLanes(0, 2);
    EXPECT_EQ(lanes(map), (std::vector<int>{64, 62, 60}));
    // Lane 3 is the first past the three listed, and -1 lies before them; either one makes the
    // whole swap a no-op.
    map.swapLanes(1, 3);
    map.swapLanes(-1, 0);
    EXPECT_EQ(lanes(map), (std::vector<int>{64, 62, 60}));

    map.setAllMarks(false);
    EXPECT_FALSE(map.use[60] || map.use[62] || map.use[64]);
    // After the swap lane 2 holds note 60, so the mark lands on 60 and not on 64.
    map.setMark(2, true);
    EXPECT_TRUE(map.use[60]);
    map.setMark(3, true);
    map.bindKey(3, 0x41);
    map.bindButton(200, 1);
    map.remapMidi(-1, 10);
    // The unused entry laneOrder[3] is 0, so a command that accepted lane 3 would change note 0.
    // That is why note 0 is inspected here.
    EXPECT_EQ(map.laneOrder[3], 0);
    EXPECT_FALSE(map.use[0]);
    EXPECT_EQ(map.keyBinding[0], 0);
    EXPECT_EQ(map.buttonBinding[0], 255);
    EXPECT_EQ(map.midiBinding[10], 10);
}

TEST(NoteMap, BindingAKeyOrButtonTakesItFromTheLaneThatHeldIt)
{
    NoteMap map = mapForPart({60, 62, 64});
    map.bindKey(2, 0x41); // A, held by note 60
    EXPECT_EQ(map.keyBinding[60], 0);
    EXPECT_EQ(map.keyBinding[64], 0x41);
    EXPECT_EQ(map.laneForKey(0x41), 2);

    map.bindButton(2, 3);
    EXPECT_EQ(map.buttonLabel(2), L"3");
    // Button 3 moves from lane 2 to lane 0, which leaves note 64 at 255 and its label blank.
    map.bindButton(0, 3);
    EXPECT_EQ(map.buttonBinding[64], 255);
    EXPECT_EQ(map.buttonLabel(2), L"");
    EXPECT_EQ(map.buttonLabel(0), L"3");
    EXPECT_EQ(map.laneForButton(3), 0);
    EXPECT_EQ(map.buttonLabel(9), L"");
}

TEST(NoteMap, RemapMidiExchangesTheInputNotes)
{
    NoteMap map = mapForPart({60, 62, 64});
    EXPECT_EQ(map.laneForMidi(62), 1);
    // Lane 0 asks for input 62, which note 62 holds, so note 62 receives the old input 60 in
    // return.
    map.remapMidi(0, 62);
    EXPECT_EQ(map.midiBinding[60], 62);
    EXPECT_EQ(map.midiBinding[62], 60);
    EXPECT_EQ(map.laneForMidi(62), 0);
    EXPECT_EQ(map.laneForMidi(60), 1);

    // An input note held by a note outside the lanes is exchanged all the same.
    map.remapMidi(2, 100);
    EXPECT_EQ(map.midiBinding[64], 100);
    EXPECT_EQ(map.midiBinding[100], 64);
    // Exchanging instead of overwriting keeps midiBinding a permutation: every input note from 0
    // to 127 has exactly one holder, even after several remaps.
    for (int n = 0; n < 128; ++n) {
        int holders = 0;
        for (int k = 0; k < 128; ++k)
            holders += map.midiBinding[k] == n;
        EXPECT_EQ(holders, 1) << "input note " << n;
    }
}

TEST(NoteMap, LookupsAnswerNoneWhenNothingMatches)
{
    NoteMap map = mapForPart({60, 62, 64});
    map.keyBinding[100] = 0x5A; // Z on a note that is not a lane
    // The lane lookup searches listed notes alone and answers 255, while the note lookup covers
    // the unlisted note 100 as well.
    EXPECT_EQ(map.laneForKey(0x5A), 255);
    EXPECT_EQ(map.noteForKey(0x5A), 100);
    EXPECT_EQ(map.noteForKey(0x53), 62);
    EXPECT_EQ(map.noteForKey(0x51), 255);
    // Note 100 still has its default input 100, but it is not a lane.
    EXPECT_EQ(map.laneForMidi(100), 255);
    EXPECT_EQ(map.laneForButton(7), 255);
    // "No key" and "no button" are not bindings: they never find an unbound note.
    EXPECT_EQ(map.laneForKey(0), 255);
    EXPECT_EQ(map.noteForKey(0), 255);
    EXPECT_EQ(map.laneForButton(255), 255);
    EXPECT_EQ(map.laneNote(3), 255);
}

TEST(NoteMap, SummaryOfTheMarkedLanes)
{
    // The expected values are count, lowest, highest and ascending. With nothing marked, lowest is
    // 127 and highest 0, so lowest exceeds highest and the count must be checked before using them
    // as a range.
    struct Case {
        const char* name;
        std::vector<int> order;
        std::vector<int> marked;
        NoteSummary expected;
    } cases[] = {
        {"all marked, not ascending", {64, 60, 67}, {64, 60, 67}, {3, 60, 67, false}},
        {"one marked", {64, 60, 67}, {64}, {1, 64, 64, true}},
        {"none marked", {64, 60, 67}, {}, {0, 127, 0, true}},
        {"ascending ignores unmarked lanes", {60, 70, 64}, {60, 64}, {2, 60, 64, true}},
        {"no lanes", {}, {}, {0, 127, 0, true}},
    };
    for (const Case& c : cases) {
        // Fills the lanes and marks directly, because loading a part would sort the notes and set
        // marks of its own.
        NoteMap map;
        for (int n : c.order)
            map.laneOrder[map.listedCount++] = static_cast<std::uint8_t>(n);
        for (int n : c.marked)
            map.use[n] = true;
        NoteSummary s = map.summarize();
        EXPECT_EQ(s.usedCount, c.expected.usedCount) << c.name;
        EXPECT_EQ(s.lowestUsed, c.expected.lowestUsed) << c.name;
        EXPECT_EQ(s.highestUsed, c.expected.highestUsed) << c.name;
        EXPECT_EQ(s.usedAscending, c.expected.usedAscending) << c.name;
        // The summary is also stored in the map's own fields, which must agree with the returned
        // copy.
        EXPECT_EQ(map.usedCount, s.usedCount) << c.name;
        EXPECT_EQ(map.lowestUsed, s.lowestUsed) << c.name;
        EXPECT_EQ(map.highestUsed, s.highestUsed) << c.name;
        EXPECT_EQ(map.usedAscending, s.usedAscending) << c.name;
    }
}

TEST(NoteMap, TheProcessWideMapStartsEmptyAndIsMadeAfreshAfterDestroy)
{
    NoteMap* map = NoteMap::instance();
    EXPECT_EQ(map, NoteMap::instance());
    EXPECT_EQ(map->listedCount, 0);
    EXPECT_EQ(map->occurrences[60], 0);
    EXPECT_EQ(map->midiBinding[5], 5);
    map->keyBinding[7] = 0x41;
    NoteMap::destroy();
    // The pointer has to be fetched again, as destroy ends the life of the old map. The final
    // destroy keeps this test's state from reaching later ones.
    map = NoteMap::instance();
    EXPECT_EQ(map->keyBinding[7], 0);
    NoteMap::destroy();
}

} // namespace
