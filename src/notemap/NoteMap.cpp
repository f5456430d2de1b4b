/*
 * Keeps marks and bindings by note number, apart from the order in which notes stand as lanes, so
 * moving a lane carries its key, MIDI input, button and mark along. Choosing a part resets the
 * tables, lists the notes that occur and lays piano keys over them. Later edits turn a lane into
 * its note through laneNote() and stop on kNone; lookups go from an input back to a lane or note.
 * The summary members are a snapshot that the edits here do not refresh, so summarize() has to run
 * after marks or lane order change.
 */
#include "NoteMap.h"

#include "NoteNames.h"

#include <memory>
#include <string>

namespace {
std::unique_ptr<NoteMap>& holder()
{
    static std::unique_ptr<NoteMap> map;
    return map;
}
} // namespace

NoteMap* NoteMap::instance()
{
    std::unique_ptr<NoteMap>& map = holder();
    if (!map)
        map = std::make_unique<NoteMap>();
    return map.get();
}

// Pointers obtained from instance() dangle after this call; holders must ask instance() again.
void NoteMap::destroy()
{
    holder().reset();
}

NoteMap::NoteMap()
    : listedCount(0), lowestUsed(127), highestUsed(0), usedCount(0), usedAscending(true)
{
    // reset() leaves these two tables alone, so they get their first values here.
    for (int n = 0; n < kNoteCount; ++n) {
        occurrences[n] = 0;
        laneOrder[n] = 0;
    }
    reset();
}

void NoteMap::reset()
{
    for (int n = 0; n < kNoteCount; ++n) {
        use[n] = false;
        keyBinding[n] = 0;
        midiBinding[n] = static_cast<std::uint8_t>(n);
        buttonBinding[n] = kNone;
    }
    // Old laneOrder entries may stay behind: with a count of 0, laneNote() and the lane loops no
    // longer reach them.
    listedCount = 0;
}

void NoteMap::loadPart(const int (&counts)[128])
{
    // Must come first, because the loop below uses listedCount as the next free lane position and
    // needs it to start at 0.
    reset();
    for (int n = 0; n < kNoteCount; ++n) {
        occurrences[n] = counts[n];
        if (counts[n] > 0)
            laneOrder[listedCount++] = static_cast<std::uint8_t>(n);
    }
    assignInitialKeys();
}

// Walks the lanes once, holding the next free column of each keyboard row. Lanes 60, 61, 62 get A,
// W, S: the white 60 takes column 0 and moves both rows to 1, the black 61 takes W there, and 62
// takes S below it.
void NoteMap::applyPianoLayout(bool assignAll)
{
    int white = 0;
    int black = 0;
    for (int lane = 0; lane < listedCount; ++lane) {
        int note = laneOrder[lane];
        if (!assignAll && !use[note])
            continue;
        if (isBlackNote(note)) {
            // Skips the lane instead of ending the loop, since the home row can still have its
            // last column free.
            if (black >= kKeyboardRowLength)
                continue;
            int key = keyForCharacter(kUpperRow[black]);
            if (key == 0)
                continue;
            keyBinding[note] = key;
            if (assignAll)
                use[note] = true;
            // Read before black advances: the next white note takes the column of this black one.
            white = black;
            black = black + 1;
        } else {
            if (white >= kKeyboardRowLength)
                continue;
            int key = keyForCharacter(kHomeRow[white]);
            if (key == 0)
                continue;
            keyBinding[note] = key;
            if (assignAll)
                use[note] = true;
            // The black row moves on even when no black note follows, as between E and F. With
            // notes 60 to 66 all laid out, 65 gets F and 66 gets T, leaving R unused.
            black = white + 1;
            white = white + 1;
        }
    }
}

void NoteMap::assignInitialKeys()
{
    applyPianoLayout(true);
}

// Replaces hand-made key bindings too, and a marked lane that finds its row full ends up without a
// key.
void NoteMap::autoMapUsed()
{
    for (int n = 0; n < kNoteCount; ++n)
        keyBinding[n] = 0;
    applyPianoLayout(false);
}

std::uint8_t NoteMap::laneNote(int lane) const
{
    if (lane < 0 || lane >= listedCount)
        return kNone;
    return laneOrder[lane];
}

void NoteMap::swapLanes(int laneA, int laneB)
{
    if (laneNote(laneA) == kNone || laneNote(laneB) == kNone)
        return;
    std::uint8_t held = laneOrder[laneA];
    laneOrder[laneA] = laneOrder[laneB];
    laneOrder[laneB] = held;
}

void NoteMap::setMark(int lane, bool on)
{
    std::uint8_t note = laneNote(lane);
    if (note != kNone)
        use[note] = on;
}

void NoteMap::setAllMarks(bool on)
{
    for (int lane = 0; lane < listedCount; ++lane)
        setMark(lane, on);
}

void NoteMap::bindKey(int lane, int key)
{
    std::uint8_t note = laneNote(lane);
    if (note == kNone)
        return;
    // Key 0 finds no holder, so binding it simply unbinds this lane. A key the lane already has is
    // cleared and then set again.
    std::uint8_t holderLane = laneForKey(key);
    if (holderLane != kNone)
        keyBinding[laneOrder[holderLane]] = 0;
    keyBinding[note] = key;
}

void NoteMap::remapMidi(int lane, std::uint8_t midiNote)
{
    std::uint8_t target = laneNote(lane);
    if (target == kNone)
        return;
    // Saved before the loop, which hands it to the notes that answered to midiNote. From the
    // identity map, giving note 60 input 62 leaves note 62 with input 60.
    std::uint8_t old = midiBinding[target];
    for (int n = 0; n < kNoteCount; ++n) {
        if (midiBinding[n] == midiNote)
            midiBinding[n] = old;
    }
    midiBinding[target] = midiNote;
}

void NoteMap::bindButton(int lane, std::uint8_t button)
{
    std::uint8_t note = laneNote(lane);
    if (note == kNone)
        return;
    std::uint8_t holderLane = laneForButton(button);
    if (holderLane != kNone)
        buttonBinding[laneOrder[holderLane]] = kNone;
    buttonBinding[note] = button;
}

// Key 0 and button 255 are the "nothing bound" values: asking for them must not
// find the first unbound note, or an untranslated key would sound a note.
std::uint8_t NoteMap::laneForKey(int key) const
{
    if (key == 0)
        return kNone;
    for (int lane = 0; lane < listedCount; ++lane) {
        if (keyBinding[laneOrder[lane]] == key)
            return static_cast<std::uint8_t>(lane);
    }
    return kNone;
}

// When several listed notes share an input note, the first in lane order answers.
std::uint8_t NoteMap::laneForMidi(std::uint8_t midiNote) const
{
    for (int lane = 0; lane < listedCount; ++lane) {
        if (midiBinding[laneOrder[lane]] == midiNote)
            return static_cast<std::uint8_t>(lane);
    }
    return kNone;
}

std::uint8_t NoteMap::laneForButton(std::uint8_t button) const
{
    if (button == kNone)
        return kNone;
    for (int lane = 0; lane < listedCount; ++lane) {
        if (buttonBinding[laneOrder[lane]] == button)
            return static_cast<std::uint8_t>(lane);
    }
    return kNone;
}

std::uint8_t NoteMap::noteForKey(int key) const
{
    if (key == 0)
        return kNone;
    for (int n = 0; n < kNoteCount; ++n) {
        if (keyBinding[n] == key)
            return static_cast<std::uint8_t>(n);
    }
    return kNone;
}

NoteSummary NoteMap::summarize()
{
    NoteSummary summary;
    int previous = -1;
    for (int lane = 0; lane < listedCount; ++lane) {
        int note = laneOrder[lane];
        if (!use[note])
            continue;
        ++summary.usedCount;
        if (note < summary.lowestUsed)
            summary.lowestUsed = note;
        if (note > summary.highestUsed)
            summary.highestUsed = note;
        // Lanes can be reordered, so 60, 64, 62 clears the flag at 62, while the lowest and
        // highest stay 60 and 64. With nothing marked, the defaults 127 and 0 remain.
        if (previous >= 0 && note <= previous)
            summary.usedAscending = false;
        previous = note;
    }
    usedCount = summary.usedCount;
    lowestUsed = summary.lowestUsed;
    highestUsed = summary.highestUsed;
    usedAscending = summary.usedAscending;
    return summary;
}

std::wstring NoteMap::buttonLabel(int lane) const
{
    std::uint8_t note = laneNote(lane);
    if (note == kNone || buttonBinding[note] == kNone)
        return std::wstring();
    return std::to_wstring(buttonBinding[note]);
}
