#include "FakePlayWindow.h"
#include "FrameExchange.h"
#include "SceneFrame.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct Numbered {
    int number = 0;
};

// A script of the two sides' steps: 'p' publishes the next frame (numbered from
// 1), 't' takes; after each take the frame read is the one expected.
struct ExchangeCase {
    const char* name;
    std::string steps;
    std::vector<int> readAfterTakes; // 0: nothing taken yet
    std::vector<bool> tookNew;
    friend std::ostream& operator<<(std::ostream& out, const ExchangeCase& c) { return out << c.name; }
};

class FrameExchangeSteps : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(FrameExchangeSteps, TheShowerTakesTheNewestAndNeitherSideHoldsTheOthersSlot)
{
    const ExchangeCase& c = GetParam();
    FrameExchange<Numbered> exchange;
    int next = 1;
    std::size_t take = 0;
    for (char step : c.steps) {
        if (step == 'p') {
            exchange.writeSlot().number = next++;
            exchange.publish();
            // The maker's next slot is never the one the shower reads.
            EXPECT_NE(&exchange.writeSlot(), &exchange.readSlot());
            continue;
        }
        ASSERT_LT(take, c.readAfterTakes.size());
        EXPECT_EQ(exchange.takeNewest(), c.tookNew[take]) << "take " << take;
        EXPECT_EQ(exchange.readSlot().number, c.readAfterTakes[take]) << "take " << take;
        EXPECT_NE(&exchange.writeSlot(), &exchange.readSlot());
        ++take;
    }
    EXPECT_EQ(take, c.readAfterTakes.size());
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, FrameExchangeSteps,
    ::testing::Values(ExchangeCase{"NothingPublished", "t", {0}, {false}},
                      ExchangeCase{"OneFrame", "pt", {1}, {true}},
                      ExchangeCase{"OvertakenFramesAreSkipped", "pppt", {3}, {true}},
                      ExchangeCase{"ATakeWithoutNewsKeepsTheFrame", "ptt", {1, 1}, {true, false}},
                      ExchangeCase{"EveryFrameWhenTakenInStep", "ptptpt", {1, 2, 3}, {true, true, true}},
                      // The maker running far ahead cycles its two slots and the
                      // middle one; the shower's slot stays as it was.
                      ExchangeCase{"ShowerHeldWhileMakerRunsOn", "ptppppppt", {1, 7}, {true, true}},
                      ExchangeCase{"TakesBetweenBursts", "pptpppttp", {2, 5, 5}, {true, true, false}}),
    [](const ::testing::TestParamInfo<ExchangeCase>& info) { return std::string(info.param.name); });

// The calls one frame of the play makes, on any scene device.
void drawScript(SceneDevice& device, const std::vector<SceneVertex>& quad, bool secondBatchTooBig)
{
    device.clear(0xFF202020, 1.0f);
    if (device.beginScene()) {
        device.drawText(SceneFont::Banner, L"PLAY NOTES!", 300, 20, 0xFFFFFFFF);
        SceneMatrix world{};
        world.m[0][0] = 2.0f;
        world.m[3][1] = -1.5f;
        device.setTransform(SceneTransform::World, world);
        SceneMatrix view{};
        view.m[2][3] = 1.0f;
        device.setTransform(SceneTransform::View, view);
        if (device.uploadVertices(quad.data(), static_cast<int>(quad.size()))) {
            device.drawTriangleStrip(0, 2);
            device.drawTriangleStrip(4, 2);
        }
        const int secondCount = secondBatchTooBig ? 1000 : 4;
        std::vector<SceneVertex> second(static_cast<std::size_t>(secondCount), SceneVertex{1, 2, 3, 0xFF00FF00});
        if (device.uploadVertices(second.data(), secondCount))
            device.drawTriangleStrip(0, 2);
        device.drawText(SceneFont::Label, L"A\nB", 10, 500, 0xFFFF0000);
        device.endScene();
    }
    device.present();
}

void expectSameCalls(const FakeSceneLog& direct, const FakeSceneLog& replayed)
{
    EXPECT_EQ(replayed.clears, direct.clears);
    EXPECT_EQ(replayed.begins, direct.begins);
    EXPECT_EQ(replayed.ends, direct.ends);
    EXPECT_EQ(replayed.draws, direct.draws);
    ASSERT_EQ(replayed.uploads.size(), direct.uploads.size());
    for (std::size_t i = 0; i < direct.uploads.size(); ++i) {
        ASSERT_EQ(replayed.uploads[i].size(), direct.uploads[i].size());
        for (std::size_t v = 0; v < direct.uploads[i].size(); ++v) {
            EXPECT_EQ(replayed.uploads[i][v].x, direct.uploads[i][v].x);
            EXPECT_EQ(replayed.uploads[i][v].colour, direct.uploads[i][v].colour);
        }
    }
    ASSERT_EQ(replayed.texts.size(), direct.texts.size());
    for (std::size_t i = 0; i < direct.texts.size(); ++i) {
        EXPECT_EQ(replayed.texts[i].text, direct.texts[i].text);
        EXPECT_EQ(replayed.texts[i].font, direct.texts[i].font);
        EXPECT_EQ(replayed.texts[i].x, direct.texts[i].x);
        EXPECT_EQ(replayed.texts[i].y, direct.texts[i].y);
        EXPECT_EQ(replayed.texts[i].argb, direct.texts[i].argb);
    }
    for (int t = 0; t < 3; ++t)
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 4; ++col)
                EXPECT_EQ(replayed.transforms[t].m[r][col], direct.transforms[t].m[r][col]);
}

struct ReplayCase {
    const char* name;
    bool failBegin;        // the drawing device cannot draw now
    bool failUpload;       // the drawing device refuses every upload
    bool secondBatchTooBig; // more vertices than the buffer asked for holds
    friend std::ostream& operator<<(std::ostream& out, const ReplayCase& c) { return out << c.name; }
};

class SceneFrameReplay : public ::testing::TestWithParam<ReplayCase> {};

// A frame recorded on one thread and drawn on another makes the very calls the
// play would have made on the drawing device itself, refusals included.
TEST_P(SceneFrameReplay, ReplayMakesTheCallsTheFrameWouldHaveMade)
{
    const ReplayCase& c = GetParam();
    const std::vector<SceneVertex> quad = {{0, 0, 1, 0xFF010203}, {0, 1, 1, 0xFF040506}, {1, 0, 1, 0xFF070809},
                                           {1, 1, 1, 0xFF0A0B0C}, {2, 0, 1, 0xFF0D0E0F}, {2, 1, 1, 0xFF101112},
                                           {3, 0, 1, 0xFF131415}, {3, 1, 1, 0xFF161718}};
    constexpr std::uint32_t kBufferBytes = 100 * sizeof(SceneVertex);

    // A device that refuses what does not fit, as the GL device does.
    struct SizedDevice : FakeSceneDevice {
        using FakeSceneDevice::FakeSceneDevice;
        std::uint32_t bytes = 0;
        void resetResources(std::uint32_t b, int l, int h) override
        {
            bytes = b;
            FakeSceneDevice::resetResources(b, l, h);
        }
        bool uploadVertices(const SceneVertex* v, int count) override
        {
            return static_cast<std::uint64_t>(count) * sizeof(SceneVertex) <= bytes
                   && FakeSceneDevice::uploadVertices(v, count);
        }
    };

    auto directLog = std::make_shared<FakeSceneLog>();
    directLog->failBegin = c.failBegin;
    directLog->failUpload = c.failUpload;
    SizedDevice direct(directLog);
    direct.resetResources(kBufferBytes, 20, 40);
    drawScript(direct, quad, c.secondBatchTooBig);

    auto frames = std::make_shared<SceneFrameExchange>();
    SceneFrameRecorder recorder(frames, [](SceneFrame& f) { f.width = 640; }, nullptr);
    recorder.resetResources(kBufferBytes, 20, 40);
    drawScript(recorder, quad, c.secondBatchTooBig);
    ASSERT_TRUE(frames->takeNewest());
    const SceneFrame& frame = frames->readSlot();
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.number, 1u);
    EXPECT_EQ(frame.resources.vertexBufferBytes, kBufferBytes);
    EXPECT_EQ(frame.resources.labelFontHeight, 20);
    EXPECT_EQ(frame.resources.bannerFontHeight, 40);

    auto replayedLog = std::make_shared<FakeSceneLog>();
    replayedLog->failBegin = c.failBegin;
    replayedLog->failUpload = c.failUpload;
    SizedDevice drawing(replayedLog);
    drawing.resetResources(frame.resources.vertexBufferBytes, frame.resources.labelFontHeight,
                           frame.resources.bannerFontHeight);
    frame.replay(drawing);
    expectSameCalls(*directLog, *replayedLog);
    EXPECT_EQ(replayedLog->presents, 0) << "presenting is the drawing thread's";
}

INSTANTIATE_TEST_SUITE_P(Devices, SceneFrameReplay,
                         ::testing::Values(ReplayCase{"Draws", false, false, false},
                                           ReplayCase{"CannotDrawNow", true, false, false},
                                           ReplayCase{"RefusesUploads", false, true, false},
                                           ReplayCase{"BatchTooBigForTheBuffer", false, false, true}),
                         [](const ::testing::TestParamInfo<ReplayCase>& info) { return std::string(info.param.name); });

// A resource request travels with every frame after it, under a generation of its
// own, so the drawing side makes its fonts and buffer again exactly once for it.
TEST(SceneFrameRecorder, ResourceRequestsGoWithEveryLaterFrame)
{
    auto frames = std::make_shared<SceneFrameExchange>();
    SceneFrameRecorder recorder(frames, nullptr, nullptr);
    std::vector<SceneResources> seen;
    const auto frame = [&] {
        recorder.clear(0, 1.0f);
        recorder.present();
        ASSERT_TRUE(frames->takeNewest());
        seen.push_back(frames->readSlot().resources);
    };
    recorder.resetResources(1600, 30, 40);
    frame();
    frame();
    recorder.resetResources(3200, 24, 32);
    frame();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].generation, seen[1].generation);
    EXPECT_NE(seen[1].generation, seen[2].generation);
    EXPECT_EQ(seen[1].vertexBufferBytes, 1600u);
    EXPECT_EQ(seen[2].vertexBufferBytes, 3200u);
    EXPECT_EQ(seen[2].labelFontHeight, 24);
    EXPECT_EQ(seen[2].bannerFontHeight, 32);
}

// A frame starts empty whatever the slot it is recorded into held before, and
// release stops the drawing once: a window's device is released on its destroy
// message and again when the holder goes.
TEST(SceneFrameRecorder, FramesStartEmptyAndReleaseStopsTheDrawingOnce)
{
    auto frames = std::make_shared<SceneFrameExchange>();
    int stops = 0;
    SceneFrameRecorder recorder(frames, nullptr, [&stops] { ++stops; });
    recorder.resetResources(1600, 30, 40);
    const SceneVertex v[4] = {};
    for (int i = 0; i < 5; ++i) {
        for (int k = 0; k <= i; ++k)
            recorder.uploadVertices(v, 4);
        recorder.present();
        ASSERT_TRUE(frames->takeNewest());
        EXPECT_EQ(frames->readSlot().vertices().size(), 4u * static_cast<std::size_t>(i + 1)) << "frame " << i;
    }
    recorder.release();
    recorder.release();
    EXPECT_EQ(stops, 1);
    recorder.clear(0, 1.0f);
    recorder.present();
    EXPECT_FALSE(frames->takeNewest()) << "a released device still handed a frame over";
}

} // namespace
