#pragma once

// The built-in texts under which notes and keys are shown: note names, General MIDI
// drum names, Windows virtual-key names, and the rows of the two-row piano layout.
// The tables are constant and not localised.

// The name of note 0-127: pitch class, octave (-1 to 9), then "#" for a sharp
// ("C-1", "C4", "C4#", "G9"). Empty outside 0-127.
const wchar_t* noteName(int note);

// The same as ASCII, for the mapping file. Empty outside 0-127.
const char* noteNameAscii(int note);

// The drum name on channel index 9 (the General MIDI percussion channel) for notes
// 35 to 81, otherwise noteName.
const wchar_t* noteLabel(int note, int channel);

// The name of a Windows virtual-key code 0-223; empty for codes without a name and
// for any code outside 0-223 (a mapping file can hold any number as a key).
const wchar_t* keyName(int key);

// Black keys by pitch class (note % 12): the sharps 1, 3, 6, 8 and 10.
inline constexpr bool kBlackKey[12] = {false, true, false, true, false, false,
                                       true, false, true, false, true, false};

inline constexpr bool isBlackNote(int note)
{
    return note >= 0 && kBlackKey[note % 12];
}

// The two keyboard rows of the piano layout, 11 characters each: white notes take
// the home row, black notes the row above it.
inline constexpr const wchar_t* kHomeRow = L"ASDFGHJKL;'";
inline constexpr const wchar_t* kUpperRow = L"QWERTYUIOP[";
inline constexpr int kKeyboardRowLength = 11;

// The lowest virtual-key code whose name is exactly the one character c; 0 for none.
int keyForCharacter(wchar_t c);
