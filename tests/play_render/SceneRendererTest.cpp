#include "D3DMatrix.h"
#include "RenderFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

constexpr float kTolerance = 1e-4f;

void expectVertex(const SceneVertex& v, float x, float y, float z, std::uint32_t colour)
{
    EXPECT_NEAR(v.x, x, kTolerance);
    EXPECT_NEAR(v.y, y, kTolerance);
    EXPECT_NEAR(v.z, z, kTolerance);
    EXPECT_EQ(v.colour, colour) << std::hex << v.colour;
}

// Left edge near, left edge far, right edge near, right edge far.
void expectQuad(const Quad& q, float left, float right, float y, float nearZ, std::uint32_t nearColour,
                float farZ, std::uint32_t farColour)
{
    expectVertex(q[0], left, y, nearZ, nearColour);
    expectVertex(q[1], left, y, farZ, farColour);
    expectVertex(q[2], right, y, nearZ, nearColour);
    expectVertex(q[3], right, y, farZ, farColour);
}

TEST(SceneRenderer, StripsAreDimLaneColoursUnderTheNowBar)
{
    RenderFixture f;
    f.load({60, 64, 67}); // C red (1, 0, 0), E (0.7, 1, 0), G (0, 1, 0.4)
    f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        const FakeSceneLog& log = f.frame(w); // the clock reads -2 s: no note is in view
        const std::vector<Quad> quads = drawnQuads(log);
        ASSERT_EQ(log.uploads.size(), 1u);
        ASSERT_EQ(quads.size(), 4u);

        const float n = s.lanes.nearDepth;
        const float far = s.lanes.farDepth;
        const std::uint32_t nearColours[] = {0xFF400000, 0xFF2C4000, 0xFF004019};
        const std::uint32_t farColours[] = {0xFF7D0000, 0xFF577D00, 0xFF007D32};
        const float centres[] = {-1.0f, 0.0f, 1.0f};
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            expectQuad(quads[static_cast<std::size_t>(k)], centres[k] - 0.35f, centres[k] + 0.35f, -n, n,
                       nearColours[k], far, farColours[k]);
        }
        // The present lies between the bar's sides, at 1/16 of the strip depth.
        expectQuad(quads[3], -2.0f, 2.0f, 0.3f - n, n + (far - n) / 17.0f, 0xFF808080,
                   n + (far - n) / 15.0f, 0xFFC0C0C0);
        EXPECT_FALSE(s.paintPending);
    });
}

TEST(SceneRenderer, NotesShowTheVisibleSpanCutAtBothEdges)
{
    struct Case {
        const char* name;
        int tempoChoice;
        double songTime;
        bool over;
        double viewTime;
        double start, end;
        bool drawn;
        float a, b; // start and end side as fractions of the strip depth
    };
    const Case cases[] = {
        // "Hard" at 10.0 s shows 9.875 s to 11.875 s.
        {"starts at the present", 0, 10.0, false, 0.0, 10.0, 10.5, true, 0.0625f, 0.3125f},
        {"cut at the near edge", 0, 10.0, false, 0.0, 9.0, 10.0, true, 0.0f, 0.0625f},
        {"cut at the far edge", 0, 10.0, false, 0.0, 11.0, 13.0, true, 0.5625f, 1.0f},
        {"open note grows to the present", 0, 10.0, false, 0.0, 9.5, 0.0, true, 0.0f, 0.0625f},
        {"over before the near edge", 0, 10.0, false, 0.0, 9.0, 9.8, false, 0, 0},
        {"beyond the far edge", 0, 10.0, false, 0.0, 12.0, 12.5, false, 0, 0},
        // Only a note that ended before lo is over, only one that starts after hi is beyond.
        {"ends exactly at the near edge", 0, 10.0, false, 0.0, 9.5, 9.875, true, 0.0f, 0.0f},
        {"starts exactly at the far edge", 0, 10.0, false, 0.0, 11.875, 12.5, true, 1.0f, 1.0f},
        // "Easy" halves the span: 9.9375 s to 10.9375 s.
        {"easy spans one second", 2, 10.0, false, 0.0, 10.0, 10.5, true, 0.0625f, 0.5625f},
        // After the song the scrolled view time is shown, not the clock.
        {"song over shows the view time", 0, 50.0, true, 10.0, 10.0, 10.5, true, 0.0625f, 0.3125f},
        // Scrolled back before an open note began: nothing of it is in the past yet.
        {"open note not begun at the view time", 0, 50.0, true, 10.0, 10.5, 0.0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderFixture f;
        f.options.tempoChoice = c.tempoChoice;
        f.load({60});
        f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
            setNotes(s.songNotes, s.noteCount, {timedNote(c.start, c.end, 60)});
            f.song.songTime = c.songTime;
            s.songOver = c.over;
            s.viewTime = c.viewTime;
            const FakeSceneLog& log = f.frame(w);
            const std::vector<Quad> quads = drawnQuads(log);
            ASSERT_EQ(quads.size(), c.drawn ? 3u : 2u);
            if (!c.drawn)
                return;
            // The song's notes take the left half of the lane, in the lane's colour.
            const float n = s.lanes.nearDepth;
            const float depth = s.lanes.farDepth - n;
            expectQuad(quads[2], -0.25f, 0.0f, 0.05f - n, n + depth * c.a, 0xFFA80000, n + depth * c.b,
                       0xFFFF0000);
        });
    }
}

TEST(SceneRenderer, HeldPlayerNoteIsWhiteInTheRightHalfUpToThePresent)
{
    RenderFixture f;
    f.load({60, 62});
    f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        setNotes(s.songNotes, s.noteCount, {timedNote(10.0, 10.5, 62)});
        // Notes without a lane (61 has none, 200 is no note) have no column and are left out.
        setNotes(s.input.recording, s.input.recordCount,
                 {timedNote(9.0, 9.5, 62), timedNote(9.9, 10.2, 61), timedNote(9.9, 10.2, 200),
                  timedNote(9.9, 0.0, 62)});
        f.song.songTime = 10.0;
        const FakeSceneLog& log = f.frame(w);
        // Strips, the song's notes and the player's notes are three runs of batches.
        ASSERT_EQ(log.uploads.size(), 3u);
        const std::vector<Quad> quads = drawnQuads(log);
        ASSERT_EQ(quads.size(), 5u);

        const float n = s.lanes.nearDepth;
        const float depth = s.lanes.farDepth - n;
        const float x = s.lanes.laneX[1];
        // D (1, 0.7, 0): green 0.7 x 168 = 117 and 0.7 x 255 = 178, truncated.
        expectQuad(quads[3], x - 0.25f, x, 0.05f - n, n + depth * 0.0625f, 0xFFA87500,
                   n + depth * 0.3125f, 0xFFFFB200);
        expectQuad(quads[4], x, x + 0.25f, 0.05f - n, n + depth * 0.0125f, 0xFFA8A8A8,
                   n + depth * 0.0625f, 0xFFFFFFFF);
    });
}

TEST(SceneRenderer, TwentySixLanesTakeTwoBatches)
{
    std::vector<int> notes;
    for (int note = 40; note < 66; ++note)
        notes.push_back(note);
    RenderFixture f;
    f.load(notes);
    f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        ASSERT_EQ(s.lanes.usedCount, 26);
        const FakeSceneLog& log = f.frame(w);
        ASSERT_EQ(log.uploads.size(), 2u);
        EXPECT_EQ(log.uploads[0].size(), 100u);
        EXPECT_EQ(log.uploads[1].size(), 8u);
        std::vector<FakeSceneLog::Draw> expected;
        for (int i = 0; i < 25; ++i)
            expected.push_back({4 * i, 2});
        expected.push_back({0, 2});
        expected.push_back({4, 2});
        EXPECT_EQ(log.draws, expected);

        // The second batch holds the last strip, then the now-bar over all lanes.
        const std::vector<Quad> quads = drawnQuads(log);
        EXPECT_NEAR(quads[25][0].x, s.lanes.laneX[25] - 0.35f, kTolerance);
        EXPECT_NEAR(quads[26][0].x, s.lanes.laneX[0] - 1.0f, kTolerance);
        EXPECT_NEAR(quads[26][2].x, s.lanes.laneX[25] + 1.0f, kTolerance);
    });
}

TEST(SceneRenderer, PianoSpacingRaisesBlackKeyLanes)
{
    struct Case {
        const char* name;
        int spacing;
        int notes[3];       // one lane each, in this order
        float stripRise[3]; // by lane
        float centres[3];
    };
    // The rise belongs to the lane's own note: a lowest note other than C, or black keys
    // at the ends, show a rise taken from the lane number or the column instead.
    const Case cases[] = {
        {"piano from C", playopt::kSpacingPiano, {60, 61, 64}, {0.0f, 0.25f, 0.0f}, {-2.0f, -1.0f, 2.0f}},
        {"game", playopt::kSpacingGame, {60, 61, 64}, {0.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 1.0f}},
        {"piano from D", playopt::kSpacingPiano, {62, 63, 65}, {0.0f, 0.25f, 0.0f}, {-1.5f, -0.5f, 1.5f}},
        {"piano with black keys at both ends", playopt::kSpacingPiano, {61, 64, 66}, {0.25f, 0.0f, 0.25f},
         {-2.5f, 0.5f, 2.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderFixture f;
        f.options.noteSpacing = c.spacing;
        f.load({c.notes[0], c.notes[1], c.notes[2]});
        f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
            setNotes(s.songNotes, s.noteCount,
                     {timedNote(10.0, 10.5, c.notes[0]), timedNote(10.0, 10.5, c.notes[1]),
                      timedNote(10.0, 10.5, c.notes[2])});
            f.song.songTime = 10.0;
            const std::vector<Quad> quads = drawnQuads(f.frame(w));
            ASSERT_EQ(quads.size(), 7u);
            const float n = s.lanes.nearDepth;
            for (int k = 0; k < 3; ++k) {
                SCOPED_TRACE(k);
                const Quad& strip = quads[static_cast<std::size_t>(k)];
                const Quad& note = quads[static_cast<std::size_t>(4 + k)];
                EXPECT_NEAR(strip[0].x, c.centres[k] - 0.35f, kTolerance);
                EXPECT_NEAR(strip[0].y, c.stripRise[k] - n, kTolerance);
                EXPECT_NEAR(note[2].x, c.centres[k], kTolerance);
                EXPECT_NEAR(note[0].y, c.stripRise[k] + 0.05f - n, kTolerance);
            }
        });
    }
}

TEST(SceneRenderer, NowBarSpansEveryPianoLaneWhateverTheLaneOrder)
{
    // The player moved the highest note to the top of the list: the first lane lies at
    // the right, the last at the left.
    RenderFixture f;
    f.options.noteSpacing = playopt::kSpacingPiano;
    f.load({60, 64, 67});
    NoteMap::instance()->swapLanes(0, 2);
    f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        ASSERT_EQ(s.lanes.laneNote[0], 67);
        ASSERT_FLOAT_EQ(s.lanes.laneX[0], 3.5f);
        const std::vector<Quad> quads = drawnQuads(f.frame(w));
        ASSERT_EQ(quads.size(), 4u);
        const float n = s.lanes.nearDepth;
        const float depth = s.lanes.farDepth - n;
        expectQuad(quads[3], -4.5f, 4.5f, 0.3f - n, n + depth / 17.0f, 0xFF808080, n + depth / 15.0f,
                   0xFFC0C0C0);
    });
}

TEST(SceneRenderer, WithoutLanesTheNowBarSpansOneLaneAtTheCentre)
{
    RenderFixture f;
    f.load({60, 64});
    NoteMap::instance()->setAllMarks(false);
    f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        ASSERT_EQ(s.lanes.usedCount, 0);
        const FakeSceneLog& log = f.frame(w);
        const std::vector<Quad> quads = drawnQuads(log);
        ASSERT_EQ(quads.size(), 1u);
        EXPECT_NEAR(quads[0][0].x, -1.0f, kTolerance);
        EXPECT_NEAR(quads[0][2].x, 1.0f, kTolerance);
        EXPECT_EQ(log.texts.size(), 2u); // the clock and the banner, no labels
    });
}

TEST(SceneRenderer, RefusedBatchIsSkippedAndTheFrameCompletes)
{
    RenderFixture f;
    f.load({60, 64});
    f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        f.window.scene->failUpload = true;
        s.paintPending = true;
        const FakeSceneLog& log = f.frame(w);
        EXPECT_TRUE(log.draws.empty());
        EXPECT_EQ(log.texts.size(), 4u);
        EXPECT_FALSE(s.paintPending);
    });
}

D3DVector4 project(const FakeSceneLog& log, const D3DVector3& p)
{
    const D3DMatrix all = matrixMultiply(
        matrixMultiply(log.transforms[static_cast<int>(SceneTransform::World)],
                       log.transforms[static_cast<int>(SceneTransform::View)]),
        log.transforms[static_cast<int>(SceneTransform::Projection)]);
    return transformPoint(p, all);
}

TEST(SceneRenderer, TransformsTiltThePlaneAndFitTheColumnsToTheWidth)
{
    struct Case {
        int lanes;
        int outerWidth, outerHeight;
        float depthOffset; // projection row 3, column 2: -zn zf / (zf - zn), zn = w / h, zf = 2 far
    };
    const Case cases[] = {
        {3, 800, 600, -1.4535534f},   // client 784 x 562, five columns, zf 34.641016
        {12, 1216, 638, -2.0492985f}, // client 1200 x 600, zf 83.138439
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lanes);
        std::vector<int> notes;
        for (int k = 0; k < c.lanes; ++k)
            notes.push_back(50 + k);
        RenderFixture f;
        f.load(notes);
        f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
            w.resize(c.outerWidth, c.outerHeight);
            const FakeSceneLog& log = f.frame(w);

            const float world[4][4] = {
                {1, 0, 0, 0}, {0, 0.8660254f, -0.5f, 0}, {0, 0.5f, 0.8660254f, 0}, {0, 0, 0, 1}};
            const float view[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
            for (int r = 0; r < 4; ++r)
                for (int col = 0; col < 4; ++col) {
                    EXPECT_NEAR(log.transforms[0].m[r][col], world[r][col], 1e-6f);
                    EXPECT_NEAR(log.transforms[1].m[r][col], view[r][col], 1e-6f);
                }
            const SceneMatrix& proj = log.transforms[2];
            EXPECT_NEAR(proj.m[0][0], 2.3558524f, 1e-5f); // aspect 1: x and y alike
            EXPECT_NEAR(proj.m[1][1], 2.3558524f, 1e-5f);
            EXPECT_NEAR(proj.m[2][3], 1.0f, 1e-6f);
            EXPECT_NEAR(proj.m[3][2], c.depthOffset, 1e-5f);

            // The outer column edges at the strips' near edge meet the window's sides.
            const float half = 0.5f * static_cast<float>(std::max(s.lanes.laneSpan, 5));
            for (float x : {-half, half}) {
                const D3DVector4 clip = project(log, {x, -s.lanes.nearDepth, s.lanes.nearDepth});
                EXPECT_NEAR(std::fabs(clip.x / clip.w), 1.0f, 0.005f);
                EXPECT_GT(clip.z / clip.w, 0.0f); // in front of the near plane
            }
        });
    }
}

} // namespace

namespace {

// Paused at 10 s on "Hard" the lanes show 9.875 s to 11.875 s: the loop's ends are lines
// across the lanes at their times, the start cyan and the end magenta, and the banner
// reads "PAUSED".
TEST(SceneRenderer, LoopEndsLieAcrossTheLanesAndThePauseIsNamed)
{
    RenderFixture f;
    f.load({60});
    f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        f.song.songTime = 10.0;
        s.transport.countdown = 0.0;
        s.transport.paused = true;
        s.loop.setLoopStart(10.5);
        s.loop.setLoopEnd(11.5);
        const FakeSceneLog& log = f.frame(w);
        const std::vector<Quad> quads = drawnQuads(log);
        ASSERT_EQ(quads.size(), 4u); // the strip, the now bar, the two ends
        const float n = s.lanes.nearDepth;
        const float depth = s.lanes.farDepth - n;
        const float startZ = n + depth * 0.3125f;
        const float endZ = n + depth * 0.8125f;
        expectQuad(quads[2], -1.0f, 1.0f, 0.05f - n, startZ, 0xFF00FFFF, startZ + depth / 120.0f, 0xFF00FFFF);
        expectQuad(quads[3], -1.0f, 1.0f, 0.05f - n, endZ, 0xFFFF00FF, endZ + depth / 120.0f, 0xFFFF00FF);
        bool named = false;
        for (const FakeSceneLog::Text& t : log.texts)
            named = named || (t.text == L"PAUSED" && t.font == SceneFont::Banner && t.x == 784 / 2 - 60 && t.y == 20);
        EXPECT_TRUE(named);

        // An end beyond the time shown is not drawn; without the pause the banner is the play's.
        s.loop.setLoopEnd(12.5);
        s.transport.paused = false;
        s.transport.clock.hold(10.0);
        const FakeSceneLog& next = f.frame(w);
        ASSERT_EQ(drawnQuads(next).size(), 3u);
        for (const FakeSceneLog::Text& t : next.texts)
            EXPECT_NE(t.text, L"PAUSED");
    });
}

// With a bar's count-in (4/4 at 60 beats per minute: beats at -4 s to -1 s) the banner
// counts the beat the lead-in is on, in the banner's place; before it the player is still
// to get ready.
TEST(SceneRenderer, TheCountInCountsItsBeatsInTheBanner)
{
    RenderFixture f;
    f.load({60});
    f.options.countInBars = 1;
    f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        const auto banner = [&](const FakeSceneLog& log) {
            for (const FakeSceneLog::Text& t : log.texts)
                if (t.font == SceneFont::Banner && t.x != 0)
                    return t;
            return FakeSceneLog::Text{};
        };
        EXPECT_EQ(banner(f.frame(w)).text, L"GET READY");
        s.transport.countdown = 0.0;
        const struct {
            double time;
            const wchar_t* text;
        } cases[] = {{-4.2, L"GET READY"}, {-4.0, L"1"}, {-2.5, L"2"}, {-2.0, L"3"},
                     {-0.01, L"4"},          {0.0, L"PLAY NOTES!"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.time);
            f.song.songTime = c.time;
            s.transport.clock.hold(c.time);
            const FakeSceneLog::Text t = banner(f.frame(w));
            EXPECT_EQ(t.text, c.text);
            if (t.text.size() == 1) {
                EXPECT_EQ(t.x, 784 / 2 - 10);
            }
            EXPECT_EQ(t.y, 20);
        }
    });
}

} // namespace

namespace {

constexpr float kBarLineRise = 0.02f;
constexpr float kFootRise = 0.01f;
constexpr int kClientWidth = 784; // of the fixture's 800 by 600 window
constexpr int kLabelFontHeight = 562 / 30;

// A quarter note every 250 ms: two bars of 4/4 (a second each), then 3/4 (750 ms).
void loadMetreChange(RenderFixture& f, const std::vector<int>& notes)
{
    f.conductorEvents = [](SmfTrack& t) {
        t.tempo(0, 250000).meta(0, 0x58, {4, 2, 24, 8}).meta(8000, 0x58, {3, 2, 24, 8});
    };
    f.load(notes);
}

void pauseAt(RenderFixture& f, PlayState& s, double at)
{
    f.song.songTime = at;
    s.transport.countdown = 0.0;
    s.transport.paused = true;
}

// Where a point of the lane plane lands in the fixture's client pixels.
std::pair<float, float> pixelOf(const FakeSceneLog& log, float x, float y, float z)
{
    const D3DVector4 clip = project(log, {x, y, z});
    return {(clip.x / clip.w + 1.0f) * 0.5f * kClientWidth, (1.0f - clip.y / clip.w) * 0.5f * 562.0f};
}

const FakeSceneLog::Text* textOf(const FakeSceneLog& log, const std::wstring& text)
{
    for (const FakeSceneLog::Text& t : log.texts)
        if (t.text == text)
            return &t;
    return nullptr;
}

// Paused at 2.0 s on "Hard" the lanes show 1.875 s to 3.875 s: the bar lines of bars 3
// (2.0 s), 4 (2.75 s, the first in 3/4) and 5 (3.5 s); bars 2 (1.0 s) and 6 (4.25 s)
// lie outside.
TEST(SceneRenderer, BarLinesFollowTheMetreWithTheirNumbersBeside)
{
    RenderFixture f;
    loadMetreChange(f, {60});
    f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        pauseAt(f, s, 2.0);
        const FakeSceneLog& log = f.frame(w);
        const float n = s.lanes.nearDepth;
        const float depth = s.lanes.farDepth - n;
        std::vector<Quad> lines;
        for (const Quad& q : drawnQuads(log))
            if (std::fabs(q[0].y - (kBarLineRise - n)) < kTolerance)
                lines.push_back(q);
        ASSERT_EQ(lines.size(), 3u);
        const struct {
            double at;
            const wchar_t* number;
        } bars[] = {{2.0, L"3"}, {2.75, L"4"}, {3.5, L"5"}};
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const float z = n + depth * static_cast<float>((bars[i].at - 1.875) / 2.0);
            expectQuad(lines[i], -1.0f, 1.0f, kBarLineRise - n, z, 0xFF686868, z + depth / 200.0f, 0xFF686868);
            // The number just right of the line's right end, centred on it.
            const FakeSceneLog::Text* number = textOf(log, bars[i].number);
            ASSERT_NE(number, nullptr);
            EXPECT_EQ(number->font, SceneFont::Label);
            const auto [endX, endY] = pixelOf(log, 1.0f, kBarLineRise - n, z);
            EXPECT_GE(number->x, endX);
            EXPECT_LE(number->x, endX + 8.0f);
            EXPECT_NEAR(number->y + kLabelFontHeight / 2, endY, 1.5f);
        }
        EXPECT_EQ(textOf(log, L"2"), nullptr);
        EXPECT_EQ(textOf(log, L"6"), nullptr);
    });
}

// The loop's lines are named by the bar each lies in, left of the lanes in their own
// colours: a start inside bar 3 is "[ 3", an end on bar 5's line "] 5".
TEST(SceneRenderer, LoopLinesAreLabelledWithTheirBars)
{
    RenderFixture f;
    loadMetreChange(f, {60});
    f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        pauseAt(f, s, 2.0);
        s.loop.setLoopStart(2.3);
        s.loop.setLoopEnd(s.loop.barLines.at(4));
        const FakeSceneLog& log = f.frame(w);
        const float n = s.lanes.nearDepth;
        const float depth = s.lanes.farDepth - n;
        const struct {
            const wchar_t* label;
            double at;
            std::uint32_t colour;
        } ends[] = {{L"[ 3", 2.3, 0xFF00FFFF}, {L"] 5", 3.5, 0xFFFF00FF}};
        for (const auto& end : ends) {
            SCOPED_TRACE(std::string(end.label, end.label + 3));
            const FakeSceneLog::Text* label = textOf(log, end.label);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->argb, end.colour);
            const float z = n + depth * static_cast<float>((end.at - 1.875) / 2.0);
            const auto [leftX, leftY] = pixelOf(log, -1.0f, kBarLineRise - n, z);
            EXPECT_LT(label->x, leftX);
            EXPECT_GE(label->x, 0);
            EXPECT_NEAR(label->y + kLabelFontHeight / 2, leftY, 1.5f);
        }

        // A start out of the time shown has no label.
        s.loop.setLoopStart(1.0);
        const FakeSceneLog& next = f.frame(w);
        EXPECT_EQ(textOf(next, L"[ 2"), nullptr);
        EXPECT_NE(textOf(next, L"] 5"), nullptr);
    });
}

// Twenty-six lanes fill the window at the near edge, so a line's end there lies
// outside it: its number stays on screen.
TEST(SceneRenderer, BarNumbersOfAWideLayoutStayInTheWindow)
{
    std::vector<int> notes;
    for (int note = 40; note < 66; ++note)
        notes.push_back(note);
    RenderFixture f;
    loadMetreChange(f, notes);
    f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        pauseAt(f, s, 2.125); // bar 3's line at the near edge
        const FakeSceneLog& log = f.frame(w);
        const auto [endX, endY] = pixelOf(log, s.lanes.laneX[25] + 1.0f, kBarLineRise - s.lanes.nearDepth,
                                          s.lanes.nearDepth);
        ASSERT_GT(endX, kClientWidth); // the premise: that line ends off screen
        for (const wchar_t* number : {L"3", L"4", L"5"}) {
            const FakeSceneLog::Text* text = textOf(log, number);
            ASSERT_NE(text, nullptr);
            EXPECT_LE(text->x + kLabelFontHeight / 2, kClientWidth);
        }
    });
}

// The foot of a lane: the quad over its strip from the near edge past the now bar.
const Quad* footOf(const std::vector<Quad>& quads, const PlayState& s, int lane)
{
    const float n = s.lanes.nearDepth;
    for (const Quad& q : quads) {
        if (std::fabs(q[0].y - (kFootRise - n)) < kTolerance &&
            std::fabs(q[0].x - (s.lanes.laneX[lane] - 0.35f)) < kTolerance) {
            expectVertex(q[0], s.lanes.laneX[lane] - 0.35f, kFootRise - n, n, q[0].colour);
            EXPECT_NEAR(q[1].z, n + (s.lanes.farDepth - n) / 8.0f, kTolerance);
            return &q;
        }
    }
    return nullptr;
}

// The red component of the foot's near side (lane 0 is C, pure red); 0 when dark.
int footRed(const FakeSceneLog& log, const PlayState& s)
{
    const std::vector<Quad> quads = drawnQuads(log);
    const Quad* foot = footOf(quads, s, 0);
    return foot ? static_cast<int>((foot->at(0).colour >> 16) & 0xFF) : 0;
}

// Lane 0's key goes down at 10.0 s and stays down. A song note of the lane that starts
// within 50 ms of real time lights the foot fully while held; otherwise it flashes dim
// and is dark once 150 ms have passed.
TEST(SceneRenderer, LaneFootAnswersAPressBrightWhenASongNoteStartsNear)
{
    struct Case {
        const char* name;
        int tempoChoice;
        double noteStart;
        int noteOfLane; // the song note's pitch: 60 is lane 0's
        bool met;
    };
    const Case cases[] = {
        {"30 ms after on Hard", 0, 10.03, 60, true},
        {"45 ms before on Hard", 0, 9.955, 60, true},
        {"70 ms after on Hard", 0, 10.07, 60, false},
        {"in another lane", 0, 10.0, 64, false},
        // Easy runs the song at half speed: 30 ms of song time are 60 ms of real time.
        {"30 ms of song time on Easy", 2, 10.03, 60, false},
        {"20 ms of song time on Easy", 2, 9.98, 60, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderFixture f;
        f.options.tempoChoice = c.tempoChoice;
        f.load({60, 64});
        f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
            setNotes(s.songNotes, s.noteCount, {timedNote(c.noteStart, c.noteStart + 0.5, c.noteOfLane)});
            f.song.songTime = 10.0;
            s.transport.countdown = 0.0;
            s.transport.clock.hold(10.0);
            EXPECT_EQ(footRed(f.frame(w), s), 0);
            w.keyDown(NoteMap::instance()->keyBinding[60]);
            const int pressed = footRed(f.frame(w), s);
            f.window.clock.advance(0.1);
            const int later = footRed(f.frame(w), s);
            f.window.clock.advance(0.05);
            const int after = footRed(f.frame(w), s);
            if (c.met) {
                EXPECT_EQ(pressed, 255);
                EXPECT_EQ(after, 255);
            } else {
                // Brighter than the strip beneath it, well short of a met press, fading.
                EXPECT_GT(pressed, 64);
                EXPECT_LT(pressed, 200);
                EXPECT_GT(later, 64);
                EXPECT_LT(later, pressed);
                EXPECT_EQ(after, 0);
            }
            // Let go, a met press goes dark as well.
            w.keyUp(NoteMap::instance()->keyBinding[60]);
            f.window.clock.advance(0.15);
            EXPECT_EQ(footRed(f.frame(w), s), 0);
        });
    }
}

// A held, met press lights nothing while the play takes no input.
TEST(SceneRenderer, LaneFootIsDarkWhilePausedOverOrReplaying)
{
    const struct {
        const char* name;
        void (*set)(PlayState&);
    } cases[] = {
        {"paused", [](PlayState& s) { s.transport.paused = true; }},
        {"song over", [](PlayState& s) { s.songOver = true; }},
        {"replaying", [](PlayState& s) { s.replaying = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderFixture f;
        f.load({60, 64});
        f.run([&](FakePlayWindowPlatform& w, PlayState& s) {
            setNotes(s.songNotes, s.noteCount, {timedNote(10.0, 10.5, 60)});
            f.song.songTime = 10.0;
            s.transport.countdown = 0.0;
            s.transport.clock.hold(10.0);
            w.keyDown(NoteMap::instance()->keyBinding[60]);
            ASSERT_EQ(footRed(f.frame(w), s), 255);
            c.set(s);
            EXPECT_EQ(footRed(f.frame(w), s), 0);
        });
    }
}

} // namespace
