/*
 * Checks the text given to notes, drum sounds and keyboard keys, and the link from a character
 * back to its key code. Tables of cases probe the edges of each range, where out-of-range input
 * must give an empty string. Loops over all notes or key codes then check rules that the piano
 * layout depends on, such as one key per row character.
 */
#include "NoteNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The octave is note / 12 - 1 and the sharp sign follows it: 34 / 12 - 1 is 1 and 34 % 12 is 10,
// which gives A1#.
TEST(NoteNames, NoteNamesFollowPitchClassOctaveAndSharp)
{
    struct Case {
        int note;
        const wchar_t* name;
    } cases[] = {
        {0, L"C-1"}, {1, L"C-1#"}, {11, L"B-1"}, {12, L"C0"},  {34, L"A1#"}, {59, L"B3"},
        {60, L"C4"}, {61, L"C4#"}, {69, L"A4"},  {82, L"A5#"}, {127, L"G9"}, {-1, L""},
        {128, L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::wstring(noteName(c.note)), c.name) << "note " << c.note;
        if (c.note >= 0 && c.note < 128) {
            EXPECT_EQ(std::wstring(noteName(c.note)), std::wstring(noteLabel(c.note, 0)));
        }
    }
    EXPECT_STREQ(noteNameAscii(61), "C4#");
    EXPECT_STREQ(noteNameAscii(128), "");
}

// Channels count from 0, so 9 is the tenth. Notes 34 and 82 lie just outside the drum range and
// fall back to their note names, while 200 is no note and stays blank.
TEST(NoteNames, DrumNamesOnlyOnTheTenthChannelAndOnlyFor35To81)
{
    struct Case {
        int note;
        int channel;
        const wchar_t* label;
    } cases[] = {
        {38, 9, L"Acoustic Snare"}, {38, 0, L"D2"},        {38, 10, L"D2"},
        {35, 9, L"Acoustic Bass Drum"}, {81, 9, L"Open Triangle"}, {34, 9, L"A1#"},
        {82, 9, L"A5#"},            {42, 9, L"Closed Hi-Hat"}, {60, 9, L"Hi Bongo"},
        {47, 9, L"Low-Mid Tom"},    {200, 9, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(noteLabel(c.note, c.channel)), c.label)
            << "note " << c.note << " channel " << c.channel;
}

TEST(NoteNames, KeyNamesByVirtualKeyCode)
{
    struct Case {
        int key;
        const wchar_t* name;
    } cases[] = {
        {0, L""},          {8, L"Backspace"}, {13, L"Return"}, {27, L"Esc"},   {48, L"0"},
        {57, L"9"},        {65, L"A"},        {90, L"Z"},      {0x5E, L""},    {96, L"Num 0"},
        {105, L"Num 9"},   {108, L""},        {111, L"Num /"}, {112, L"F1"},   {135, L"F24"},
        {136, L""},        {145, L"Scrl Lock"}, {165, L"R Menu"}, {0xBA, L";"}, {192, L"`"},
        {219, L"["},       {220, L"\\"},      {0xDE, L"'"},    {223, L""},     {224, L""},
        {300, L""},        {-5, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(keyName(c.key)), c.name) << "key " << c.key;

    // The total catches a name gained or lost at a code that the table above doesn't list. Reading
    // the first character relies on unnamed keys giving an empty string, not null.
    int named = 0;
    for (int key = 0; key < 224; ++key)
        named += keyName(key)[0] != L'\0';
    EXPECT_EQ(named, 122);
}

TEST(NoteNames, EachPianoRowCharacterNamesExactlyOneKey)
{
    for (const wchar_t* row : {kHomeRow, kUpperRow}) {
        // This must stop the test on failure, since the loop below indexes the row up to that
        // length.
        ASSERT_EQ(std::wstring(row).size(), static_cast<std::size_t>(kKeyboardRowLength));
        for (int i = 0; i < kKeyboardRowLength; ++i) {
            // Two keys with the same name would make the character ambiguous, and none would leave
            // a gap in the row.
            int matches = 0;
            for (int key = 0; key < 224; ++key)
                matches += std::wstring(keyName(key)) == std::wstring(1, row[i]);
            EXPECT_EQ(matches, 1) << "character " << static_cast<char>(row[i]);
        }
    }
    EXPECT_EQ(keyForCharacter(L'A'), 0x41);
    EXPECT_EQ(keyForCharacter(L';'), 0xBA);
    EXPECT_EQ(keyForCharacter(L'\''), 0xDE);
    EXPECT_EQ(keyForCharacter(L'['), 0xDB);
    // A character without a key gives 0, the value that also means "no key" in a binding.
    EXPECT_EQ(keyForCharacter(L'~'), 0);
}

TEST(NoteNames, BlackKeysAreTheSharps)
{
    for (int note = 0; note < 128; ++note) {
        // The sharp sign comes after the octave, so the last character decides. Taking it needs a
        // non-empty name, which holds for 0 to 127.
        bool sharp = std::wstring(noteName(note)).back() == L'#';
        EXPECT_EQ(isBlackNote(note), sharp) << "note " << note;
    }
}

} // namespace
