#pragma once

#include "NoneValue.h"

#include <cstdint>
#include <filesystem>
#include <string>

// The values NoteMap::summarize computes over the marked lanes.
struct NoteSummary {
    int usedCount = 0;
    int lowestUsed = 127;
    int highestUsed = 0;
    bool usedAscending = true;
};

// The process-wide table of the 128 notes as they concern the player: occurrences in
// the chosen part, the lane order, marks, and the key, MIDI and gamepad bindings.
// Per-note tables are indexed by note number; lane arguments are positions in
// laneOrder. Lookups answer kNone (255) when nothing matches. Calls with a lane
// outside 0 to listedCount - 1 or a note outside 0-127 change nothing.
class NoteMap {
public:
    static constexpr int kNoteCount = 128;

    // Creates the map on first use (every note reset, all counts 0).
    static NoteMap* instance();
    // Frees the map; the next instance() makes a fresh one.
    static void destroy();

    bool use[kNoteCount];                   // marked for play
    std::int32_t keyBinding[kNoteCount];    // virtual-key code, 0 for no key
    std::uint8_t midiBinding[kNoteCount];   // MIDI input note; its own number when unmapped
    std::uint8_t buttonBinding[kNoteCount]; // gamepad button, 255 for none
    std::int32_t occurrences[kNoteCount];   // note-ons in the chosen part
    std::uint8_t laneOrder[kNoteCount];     // note numbers of the lanes, lane 0 first
    std::uint8_t listedCount;               // valid entries of laneOrder, 0 to 128
    std::int32_t lowestUsed;                // the summary written by summarize()
    std::int32_t highestUsed;
    std::int32_t usedCount;
    bool usedAscending;

    // Every note unmarked, no key, MIDI identity, no button; no lanes.
    void reset();
    // The map of a newly chosen part: the notes with a count above 0 become the lanes
    // in ascending order, then the piano layout binds and marks them.
    void loadPart(const int (&counts)[128]);

    // The two-row piano layout over every lane; each lane that gets a key is marked.
    void assignInitialKeys();
    // Clears every key, then lays the piano layout over the marked lanes; marks stay.
    void autoMapUsed();

    void swapLanes(int laneA, int laneB);
    void setMark(int lane, bool on);
    void setAllMarks(bool on);

    // Gives the lane's note the key, taking it from the lane that held it.
    void bindKey(int lane, int key);
    // Gives the lane's note MIDI input note m; the notes that answered to m take the
    // lane's old input note, so a permutation stays a permutation.
    void remapMidi(int lane, std::uint8_t midiNote);
    // Gives the lane's note the button, taking it from the lane that held it.
    void bindButton(int lane, std::uint8_t button);

    // Key 0 ("no key") and button 255 ("no button") are never found: they would
    // otherwise match the first unbound note.
    std::uint8_t laneForKey(int key) const;
    std::uint8_t laneForMidi(std::uint8_t midiNote) const;
    std::uint8_t laneForButton(std::uint8_t button) const;
    // Searches all 128 notes, listed as lanes or not.
    std::uint8_t noteForKey(int key) const;

    // The note at a lane position, kNone outside the listed lanes.
    std::uint8_t laneNote(int lane) const;

    // Stores the summary of the marked lanes in the members and returns it.
    NoteSummary summarize();
    // The lane's button in decimal, empty when the note has no button.
    std::wstring buttonLabel(int lane) const;

    // The mapping file: 128 note lines and the lane-order line. Both show their own
    // failures ("Error") and return false; the map is kept consistent either way.
    bool saveFile(const std::filesystem::path& path) const;
    bool loadFile(const std::filesystem::path& path);

    // The program uses the one instance(); separate maps are for tests and tools.
    NoteMap();

private:
    void applyPianoLayout(bool assignAll);
};
