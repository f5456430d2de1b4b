/*
 * Checks that messages arrive with their caption and formatted text, cut to a limit, and that wide
 * text survives the trip to UTF-8 and back. The ShowMessage tests set up a recorder before the
 * call and then read what it collected. The others compare return values directly.
 */
#include "Message.h"
#include "MessageRecorder.h"
#include "TextFormat.h"

#include <gtest/gtest.h>

TEST(ShowMessage, DeliversCaptionAndFormattedText)
{
    MessageRecorder recorder;
    showMessage(kCaptionError, L"Unknown System Event: %d\n", 8);
    // Stops the test here on an empty list, since indexing it below would be undefined.
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].caption, L"Error");
    EXPECT_EQ(recorder.messages[0].text, L"Unknown System Event: 8\n");
}

TEST(ShowMessage, CutsLongTextsAt1022Characters)
{
    MessageRecorder recorder;
    std::wstring path(3000, L'x');
    showMessage(kCaptionError, L"Unable to open file %ls", path.c_str());
    ASSERT_EQ(recorder.messages.size(), 1u);
    // The prefix takes 20 characters, so 1002 of the 3000 x's remain.
    EXPECT_EQ(recorder.messages[0].text.size(), 1022u);
    EXPECT_EQ(recorder.messages[0].text.substr(0, 20), L"Unable to open file ");
}

TEST(ShowMessage, OutsideTextIsNeverAFormat)
{
    MessageRecorder recorder;
    std::wstring name = L"%s%n%d";
    showMessage(kCaptionMessage, L"%ls", name.c_str());
    EXPECT_EQ(recorder.messages.at(0).text, L"%s%n%d");
}

TEST(FormatText, KeepsNonAsciiWideArgumentsAndCutsAtTheLimit)
{
    EXPECT_EQ(formatText(L"%ls Channel %d", L"B\u00e4ss", 3), L"B\u00e4ss Channel 3");
    EXPECT_EQ(formatText(L"%ls", std::wstring(2000, L'a').c_str()).size(), kMaxFormattedChars);
}

TEST(TextFormat, Utf8BothWays)
{
    // Port and file names: one row for each length of a UTF-8 sequence.
    struct Case {
        const char* name;
        std::wstring text;
        std::string bytes;
    };
    // A hex escape takes in every hex digit after it: "\xa9t" ends at the t, but a following a to
    // f would be swallowed.
    const Case cases[] = {
        {"ascii", L"/tmp/a.mid", "/tmp/a.mid"},
        {"two bytes", L"/tmp/\u00e9t\u00e9.mid", "/tmp/\xc3\xa9t\xc3\xa9.mid"},
        {"three bytes", L"/tmp/\u266b.mid", "/tmp/\xe2\x99\xab.mid"},
        // Beyond the 16-bit range: U+1F3B9, the musical keyboard, one wchar_t here.
        {"four bytes", L"Keys \U0001F3B9 1", "Keys \xf0\x9f\x8e\xb9 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toUtf8(c.text), c.bytes);
        EXPECT_EQ(fromUtf8(c.bytes), c.text);
    }
}
