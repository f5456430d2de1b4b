#pragma once

// The settings of a play-through. The play options dialog edits one record and keeps
// it for the program's run, so choices carry over from one play to the next; nothing
// here is saved.
struct PlayOptions {
    int noteSpacing = 0;       // 0 Game, 1 Piano, 2 Multi-trigger Notes (never offered)
    int interfaceKind = 0;     // 0 Keyboard, 1 MIDI Device, 2 Gamepad
    int noteDisplay = 0;       // 1 Notes, 0 Mappings
    int tempoChoice = 0;       // 0 "Hard", 1 "Normal", 2 "Easy", 3 "Super Easy"
    int muteAccompaniment = 0; // 0 or 1
    int midiOutChoice = 0;     // MIDI Out list index: 0 "MIDI Mapper", k = output device k - 1
    int playUnmarked = 0;      // 0 or 1
    int useMidiVelocity = 0;   // 0 or 1
    int midiInChoice = 0;      // MIDI In list index = input device number; -1 none
    // How late the player's notes arrive, in ms (-200 to 200): subtracted where they are
    // recorded and drawn, never from when anything sounds.
    int inputOffsetMs = 0;
    int countInBars = 0;       // 0 "Off", 1 "One bar", 2 "Two bars"
    int metronome = 0;         // 0 or 1
    // 0 or 1: the song stands at each of the player's notes until it is played.
    int waitForNotes = 0;
};

// Named values of the option fields.
namespace playopt {
inline constexpr int kSpacingGame = 0;
inline constexpr int kSpacingPiano = 1;
inline constexpr int kSpacingMultiTrigger = 2;

inline constexpr int kInterfaceKeyboard = 0;
inline constexpr int kInterfaceMidi = 1;
inline constexpr int kInterfaceGamepad = 2;

inline constexpr int kDisplayMappings = 0;
inline constexpr int kDisplayNotes = 1;

inline constexpr int kInputOffsetLimitMs = 200;
}
