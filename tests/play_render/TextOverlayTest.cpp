/*
 * Draws single frames through a faked play window and checks the text the scene received: string,
 * font, place and colour. A test sets options, loads a few notes, adjusts the note map and calls
 * run; inside the callback it sets the play state and calls frame, which hands back the log of
 * what was drawn. The log keeps drawing order, so the clock is read at index 0 and the banner at
 * index 1, while the smaller lines are picked out by font.
 */
#include "NoteNames.h"
#include "RenderFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kWhite = 0xFFFFFFFF;

// The result points into log.texts, so it holds only while that vector stays unchanged, and it
// keeps drawing order, which the tests match against lane order. The lines under the banner after
// a song use the same font and would be picked up too.
std::vector<const FakeSceneLog::Text*> labels(const FakeSceneLog& log)
{
    std::vector<const FakeSceneLog::Text*> out;
    for (const FakeSceneLog::Text& t : log.texts)
        if (t.font == SceneFont::Label)
            out.push_back(&t);
    return out;
}

// The clock cuts to whole hundredths and does not round: 3599.999 s stays at 59:59.99. Times below
// zero show as zero. Once songOver is set, viewTime replaces songTime, so the last row expects
// 2:05.50 from 125.5 and not 3:20.00 from 200.
TEST(TextOverlay, ClockShowsMinutesSecondsAndHundredths)
{
    struct Case {
        double songTime;
        bool over;
        double viewTime;
        const wchar_t* text;
    };
    const Case cases[] = {
        {75.256, false, 0.0, L"1:15.25"},
        {-1.5, false, 0.0, L"0:00.00"}, // the lead-in before the song
        {0.999, false, 0.0, L"0:00.99"},
        {3599.999, false, 0.0, L"59:59.99"},
        {200.0, true, 125.5, L"2:05.50"}, // after the song: the scrolled view time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.songTime);
        RenderFixture f;
        f.load({60});
        f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
            f.song.songTime = c.songTime;
            s.songOver = c.over;
            s.viewTime = c.viewTime;
            const FakeSceneLog& log = f.frame(w);
            ASSERT_FALSE(log.texts.empty());
            const FakeSceneLog::Text& clock = log.texts[0];
            EXPECT_EQ(clock.text, c.text);
            EXPECT_EQ(clock.font, SceneFont::Banner);
            EXPECT_EQ(clock.x, 0);
            EXPECT_EQ(clock.y, 20);
            EXPECT_EQ(clock.argb, kWhite);
        });
    }
}

// The text starts a fixed distance left of half the client width: outer 800 gives client 784 and
// half 392, so 392 - 110 = 282 for INSTANT REPLAY and 392 - 90 = 302 for the others. At outer 417
// it is 200 - 90 = 110.
TEST(TextOverlay, BannerNamesTheStateLeftOfTheCentre)
{
    struct Case {
        bool replaying, over;
        double countdown;
        int outerWidth; // the client is 16 narrower
        const wchar_t* text;
        int x;
    };
    const Case cases[] = {
        {true, false, 0.0, 800, L"INSTANT REPLAY", 282},
        {false, true, 0.0, 800, L"SONG OVER", 302},
        {false, false, 1.5, 800, L"GET READY", 302},
        {false, false, 0.0, 800, L"PLAY NOTES!", 302},
        {false, false, 0.0, 417, L"PLAY NOTES!", 110}, // 401 halves to 200
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        RenderFixture f;
        f.load({60});
        f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
            w.resize(c.outerWidth, 600);
            s.replaying = c.replaying;
            s.songOver = c.over;
            s.transport.countdown = c.countdown;
            const FakeSceneLog& log = f.frame(w);
            ASSERT_GE(log.texts.size(), 2u);
            const FakeSceneLog::Text& banner = log.texts[1];
            EXPECT_EQ(banner.text, c.text);
            EXPECT_EQ(banner.font, SceneFont::Banner);
            EXPECT_EQ(banner.x, c.x);
            EXPECT_EQ(banner.y, 20);
            EXPECT_EQ(banner.argb, kWhite);
        });
    }
}

TEST(TextOverlay, LabelsStartAThirdIntoTheirColumns)
{
    struct Case {
        const char* name;
        int spacing;
        std::vector<int> notes;
        std::vector<int> xs;
    };
    const Case cases[] = {
        // Client 784 x 562: five columns, the three lanes centred (p = 784).
        {"three game lanes", playopt::kSpacingGame, {60, 64, 67}, {209, 365, 522}},
        // Eight semitone columns from 60: the labels follow the notes, none for 61 to 63 and so on.
        {"piano columns", playopt::kSpacingPiano, {60, 64, 67}, {32, 424, 718}},
        {"six game lanes", playopt::kSpacingGame, {40, 41, 42, 43, 44, 45}, {43, 174, 304, 435, 566, 696}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderFixture f;
        f.options.noteSpacing = c.spacing;
        f.load(c.notes);
        f.run([&](FakePlayWindowPlatform& w, PlayState&) {
            const auto found = labels(f.frame(w));
            ASSERT_EQ(found.size(), c.xs.size());
            for (std::size_t k = 0; k < found.size(); ++k) {
                EXPECT_EQ(found[k]->x, c.xs[k]) << k;
                EXPECT_EQ(found[k]->y, 473) << k;
            }
        });
    }
}

// In notes display the text is the drum name on channel 9 where there is one, else the note name,
// with note / 12 - 1 as the octave and the sharp sign last, so 34 is A1#. In mappings display it
// is the bound key or button, but with the MIDI interface the name is shown even when a key is
// bound.
TEST(TextOverlay, LabelTextFollowsTheDisplayAndTheInterface)
{
    constexpr std::uint8_t kNoButton = kNone;
    struct Case {
        const char* name;
        int display, interfaceKind, channel, note, key;
        std::uint8_t button;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"note name", playopt::kDisplayNotes, playopt::kInterfaceKeyboard, 0, 38, 0, kNoButton, L"D2"},
        {"drum name on channel 9", playopt::kDisplayNotes, playopt::kInterfaceGamepad, 9, 38, 0, kNoButton,
         L"Acoustic Snare"},
        {"no drum name outside the drum map", playopt::kDisplayNotes, playopt::kInterfaceKeyboard, 9, 34, 0,
         kNoButton, L"A1#"},
        {"key of the note", playopt::kDisplayMappings, playopt::kInterfaceKeyboard, 0, 38, 0xBA, kNoButton,
         L";"},
        {"MIDI play shows the name", playopt::kDisplayMappings, playopt::kInterfaceMidi, 9, 38, 0xBA,
         kNoButton, L"Acoustic Snare"},
        {"gamepad button", playopt::kDisplayMappings, playopt::kInterfaceGamepad, 0, 38, 0, 3, L"3"},
        {"no gamepad button", playopt::kDisplayMappings, playopt::kInterfaceGamepad, 0, 38, 0, kNoButton,
         L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderFixture f;
        f.options.noteDisplay = c.display;
        f.options.interfaceKind = c.interfaceKind;
        f.load({c.note}, c.channel);
        NoteMap& map = *NoteMap::instance();
        // A zero key, or kNoButton below, leaves the binding as load made it; the last row relies
        // on this for its empty label.
        if (c.key != 0)
            map.bindKey(0, c.key);
        if (c.button != kNoButton)
            map.bindButton(0, c.button);
        f.run([&](FakePlayWindowPlatform& w, PlayState&) {
            const auto found = labels(f.frame(w));
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0]->text, c.text);
        });
    }
}

TEST(TextOverlay, LabelsComeFromTheLanesOwnNoteMapEntries)
{
    // The unmarked middle entry of the note map takes no lane; the second lane's label is
    // that of the map's third entry, in its text and its binding.
    RenderFixture f;
    f.options.noteDisplay = playopt::kDisplayMappings;
    f.options.interfaceKind = playopt::kInterfaceGamepad;
    f.load({60, 62, 64});
    NoteMap& map = *NoteMap::instance();
    // Lane number and map index part ways here: lane 1 belongs to entry 2. Three different buttons
    // make a mix-up visible, as looking up the map by lane number would show 6 instead of 7.
    map.setMark(1, false);
    map.bindButton(0, 5);
    map.bindButton(1, 6);
    map.bindButton(2, 7);
    f.run([&](FakePlayWindowPlatform& w, PlayState&) {
        const auto found = labels(f.frame(w));
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0]->text, L"5");
        EXPECT_EQ(found[1]->text, L"7");
        // Two lanes centred in five columns: p = (3 x 784) / 2.
        EXPECT_EQ(found[0]->x, 287);
        EXPECT_EQ(found[1]->x, 444);
        EXPECT_EQ(found[1]->argb, 0xFFB3FF00u); // E's colour, not D's
    });
}

TEST(TextOverlay, HeldNoteLabelTurnsWhiteUntilReleased)
{
    RenderFixture f;
    f.load({60, 64, 67});
    f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        s.transport.countdown = 0.0; // notes are taken once the start-up wait is over
        // Draws a new frame per call, so a reading shows the key state of that moment.
        const auto colours = [&] {
            std::vector<std::uint32_t> out;
            for (const FakeSceneLog::Text* t : labels(f.frame(w)))
                out.push_back(t->argb);
            return out;
        };
        // Text colours round: E (0.7, 1, 0) gives red 179, G (0, 1, 0.4) blue 102.
        const std::vector<std::uint32_t> own = {0xFFFF0000, 0xFFB3FF00, 0xFF00FF66};
        EXPECT_EQ(colours(), own);

        const int key = NoteMap::instance()->keyBinding[64];
        ASSERT_NE(key, 0);
        w.keyDown(key);
        EXPECT_EQ(colours(), (std::vector<std::uint32_t>{0xFFFF0000, kWhite, 0xFF00FF66}));
        w.keyUp(key);
        EXPECT_EQ(colours(), own);
    });
}

} // namespace

TEST(TextOverlay, SongOverShowsTheTakesTimingAndKeysUnderTheBanner)
{
    RenderFixture f;
    f.load({60, 62});
    f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        // The strings are copied, so the lines of one frame can be kept while later frames are
        // drawn.
        const auto linesUnderTheBanner = [&](const FakeSceneLog& log) {
            std::vector<std::wstring> out;
            for (const FakeSceneLog::Text& t : log.texts)
                if (t.font == SceneFont::Label && t.y < 300) // above the lane labels
                    out.push_back(t.text);
            return out;
        };
        // The part's notes at 0.0 and 0.1 s (one of them played 70 ms late), and a take.
        s.transport.countdown = 0.0;
        // The recorded note answers 60, due at 0.0, with a start at 0.07 s: 70 ms is beyond the 50
        // ms limit, so it counts as late and is by itself the median. Nothing was played for 62 at
        // 0.1 s, which makes the one missed note.
        setNotes(s.input.recording, s.input.recordCount, {timedNote(0.07, 0.09, 60)});
        EXPECT_TRUE(linesUnderTheBanner(f.frame(w)).empty()); // while playing: nothing

        s.songOver = true;
        const FakeSceneLog& over = f.frame(w);
        const std::vector<std::wstring> lines = linesUnderTheBanner(over);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], L"Within 50 ms: 0   Early: 0   Late: 1 (median 70 ms)   Missed: 1   Extra: 0");
        EXPECT_EQ(lines[1], L"R replay   Space restart   Ctrl+S save the take   Esc close");
        EXPECT_EQ(lines[2], L"drag to scroll   Left/Right bar   [ ] loop   \\ no loop");
        const PlayWindow& window = *PlayWindow::instance();
        // The line is looked up by its text, so its place in the log does not matter. Its y is
        // built from the window's own banner font height, which the test does not fix; 784 / 10 is
        // integer division and gives 78.
        for (const FakeSceneLog::Text& t : over.texts) {
            if (t.text == lines[0]) {
                EXPECT_EQ(t.x, 784 / 10);
                EXPECT_EQ(t.y, 20 + window.bannerFontHeight + 6);
                EXPECT_EQ(t.argb, kWhite);
            }
        }

        s.takeNotice = L"Take saved: take.mid";
        EXPECT_EQ(linesUnderTheBanner(f.frame(w)).size(), 4u);
        s.songOver = false;
        s.replaying = true; // the replay keeps only the confirmation
        EXPECT_EQ(linesUnderTheBanner(f.frame(w)), std::vector<std::wstring>{L"Take saved: take.mid"});
    });
}
