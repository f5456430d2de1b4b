/*
 * Turns note numbers and virtual-key codes into display text, and a character back into a key
 * code. Two tables, one for notes and one for keys, are each filled once on first use and then
 * only read, so the returned pointers stay valid while the program runs and callers must not free
 * them. The public functions check their range before indexing and answer an empty string outside
 * it. The piano layout depends on the key table, because keyForCharacter() searches the same names
 * that keyName() shows.
 */
#include "NoteNames.h"

#include <cstdio>
#include <cwchar>

namespace {

// A sharp repeats the letter of the note below it; the "#" is added when the name is built.
constexpr const char* kPitchClasses[12] = {"C", "C", "D", "D", "E", "F",
                                           "F", "G", "G", "A", "A", "B"};

// Longest name: a letter, "-1" and "#", plus the terminator.
struct NoteNameTable {
    char ascii[128][5];
    wchar_t wide[128][5];

    NoteNameTable()
    {
        for (int n = 0; n < 128; ++n) {
            // Note 61 gives 61 % 12 = 1, so "C", then 61 / 12 - 1 = 4 and a "#": "C4#". Note 1
            // gives "C-1#", which fills all five bytes.
            std::snprintf(ascii[n], sizeof ascii[n], "%s%d%s", kPitchClasses[n % 12], n / 12 - 1,
                          isBlackNote(n) ? "#" : "");
            // Declared outside the loop so that the terminator can be placed just after the last
            // copied character.
            int i = 0;
            for (; ascii[n][i] != '\0'; ++i)
                wide[n][i] = static_cast<wchar_t>(ascii[n][i]);
            wide[n][i] = L'\0';
        }
    }
};

const NoteNameTable& noteNames()
{
    static const NoteNameTable table;
    return table;
}

constexpr int kFirstDrum = 35;
// Indexed by note minus kFirstDrum, so the order matters: note 38 is entry 3, "Acoustic Snare".
constexpr const wchar_t* kDrumNames[] = {
    L"Acoustic Bass Drum", L"Bass Drum 1",    L"Side Stick",     L"Acoustic Snare",
    L"Hand Clap",          L"Electric Snare", L"Low Floor Tom",  L"Closed Hi-Hat",
    L"High Floor Tom",     L"Pedal Hi-Hat",   L"Low Tom",        L"Open Hi-Hat",
    L"Low-Mid Tom",        L"Hi-Mid Tom",     L"Crash Cymbal 1", L"High Tom",
    L"Ride Cymbal 1",      L"Chinese Cymbal", L"Ride Bell",      L"Tambourine",
    L"Splash Cymbal",      L"Cowbell",        L"Crash Cymbal 2", L"Vibraslap",
    L"Ride Cymbal 2",      L"Hi Bongo",       L"Low Bongo",      L"Mute Hi Conga",
    L"Open Hi Conga",      L"Low Conga",      L"High Timbale",   L"Low Timbale",
    L"High Agogo",         L"Low Agogo",      L"Cabasa",         L"Maracas",
    L"Short Whistle",      L"Long Whistle",   L"Short Guiro",    L"Long Guiro",
    L"Claves",             L"Hi Wood Block",  L"Low Wood Block", L"Mute Cuica",
    L"Open Cuica",         L"Mute Triangle",  L"Open Triangle",
};
constexpr int kDrumCount = static_cast<int>(sizeof kDrumNames / sizeof kDrumNames[0]);
// Stops the build when a name is added or dropped without adjusting the range of notes 35 to 81.
static_assert(kDrumCount == 81 - 35 + 1);

constexpr int kKeyCodeCount = 224;

// Names of the generated runs (digits, letters, numeric pad, function keys) are
// written into fixed slots so every entry can hand out a plain pointer.
struct KeyNameTable {
    // Some entries point into this object's own generated array. A copied table would still point
    // into the source object, so keyNames() hands out a reference.
    const wchar_t* names[kKeyCodeCount];
    wchar_t generated[kKeyCodeCount][8];

    void generate(int code, const wchar_t* format, int value)
    {
        // The 8 is a count of wide characters, not bytes; "Num 9", the longest text made here,
        // needs 6 with its terminator.
        std::swprintf(generated[code], 8, format, value);
        names[code] = generated[code];
    }

    void single(int code)
    {
        generated[code][0] = static_cast<wchar_t>(code);
        generated[code][1] = L'\0';
        names[code] = generated[code];
    }

    KeyNameTable()
    {
        // Gives every code an empty name first, so codes that nothing below fills in still have a
        // valid pointer.
        for (int code = 0; code < kKeyCodeCount; ++code) {
            names[code] = L"";
            generated[code][0] = L'\0';
        }
        struct Fixed {
            int code;
            const wchar_t* name;
        };
        static constexpr Fixed fixed[] = {
            {8, L"Backspace"}, {9, L"Tab"},      {12, L"Clear"},    {13, L"Return"},
            {16, L"Shift"},    {17, L"Ctrl"},    {18, L"Alt"},      {19, L"Pause"},
            {20, L"Caps"},     {27, L"Esc"},     {32, L"Space"},    {33, L"PgUp"},
            {34, L"PgDn"},     {35, L"End"},     {36, L"Home"},     {37, L"Left"},
            {38, L"Up"},       {39, L"Right"},   {40, L"Down"},     {41, L"Select"},
            {42, L"Print"},    {43, L"Exec"},    {44, L"PrtScrn"},  {45, L"Ins"},
            {46, L"Del"},      {91, L"L Win"},   {92, L"R Win"},    {93, L"Apps"},
            {106, L"Num *"},   {107, L"Num +"},  {109, L"Num -"},   {110, L"Num ."},
            {111, L"Num /"},   {144, L"Num Lock"}, {145, L"Scrl Lock"},
            {160, L"L Shift"}, {161, L"R Shift"}, {162, L"L Ctrl"}, {163, L"R Ctrl"},
            {164, L"L Menu"},  {165, L"R Menu"}, {186, L";"},       {187, L"="},
            {188, L","},       {189, L"-"},      {190, L"."},       {191, L"/"},
            {192, L"`"},       {219, L"["},      {220, L"\\"},      {221, L"]"},
            {222, L"'"},
        };
        for (const Fixed& entry : fixed)
            names[entry.code] = entry.name;
        // Digits and capital letters are named by the character whose code is the key code.
        for (int code = '0'; code <= '9'; ++code)
            single(code);
        for (int code = 'A'; code <= 'Z'; ++code)
            single(code);
        // Code 103 becomes "Num 7". Below, the function keys run from 112 ("F1") to 135 ("F24"),
        // starting just after the fixed entry 111, "Num /".
        for (int digit = 0; digit <= 9; ++digit)
            generate(96 + digit, L"Num %d", digit);
        for (int f = 1; f <= 24; ++f)
            generate(111 + f, L"F%d", f);
    }
};

const KeyNameTable& keyNames()
{
    static const KeyNameTable table;
    return table;
}

} // namespace

const wchar_t* noteName(int note)
{
    if (note < 0 || note > 127)
        return L"";
    return noteNames().wide[note];
}

const char* noteNameAscii(int note)
{
    if (note < 0 || note > 127)
        return "";
    return noteNames().ascii[note];
}

const wchar_t* noteLabel(int note, int channel)
{
    // Percussion notes outside the drum range fall through to the ordinary note name.
    if (channel == 9 && note >= kFirstDrum && note < kFirstDrum + kDrumCount)
        return kDrumNames[note - kFirstDrum];
    return noteName(note);
}

const wchar_t* keyName(int key)
{
    if (key < 0 || key >= kKeyCodeCount)
        return L"";
    return keyNames().names[key];
}

// Matches the whole name and its case: L'A' gives 65, but L'a' gives 0 because only capitals are
// named. L'-' gives 189, as "Num -" is longer than one character.
int keyForCharacter(wchar_t c)
{
    const KeyNameTable& table = keyNames();
    for (int code = 0; code < kKeyCodeCount; ++code) {
        const wchar_t* name = table.names[code];
        if (name[0] == c && name[1] == L'\0' && c != L'\0')
            return code;
    }
    return 0;
}
