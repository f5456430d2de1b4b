/*
 * Checks the window holder against a fake platform that logs what reaches the scene and the
 * window. Each harness installs the fake setup and then takes the shared holder; a test sets
 * sizes, staging memory or hooks on it, usually calls create, and drives it through messages,
 * frames or uploads. Results are read from the holder's fields and from the setup's scene and
 * window logs. Sizes and buffers that the device needs are set before create, because the first
 * reset already uses them.
 */
#include "FakePlayWindow.h"
#include "PlayWindow.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Member order matters: the setup is constructed before the holder is fetched, so the fake is in
// place by then. The platform is looked up on each call, and the tests ask for it only after
// create.
struct WindowHarness {
    FakePlayWindowSetup setup;
    PlayWindow& window = *PlayWindow::instance();
    FakePlayWindowPlatform& platform()
    {
        return *setup.current;
    }
};

TEST(PlayWindowHolder, FreshHolderDefaults)
{
    WindowHarness h;
    EXPECT_EQ(h.window.width, 800);
    EXPECT_EQ(h.window.height, 600);
    EXPECT_EQ(h.window.labelFontDivisor, 20);
    EXPECT_FALSE(h.window.deviceReady);
    EXPECT_EQ(h.window.device, nullptr);
    EXPECT_EQ(h.window.staging, nullptr);
    EXPECT_FALSE(h.window.messageHook);
    EXPECT_FALSE(h.window.renderCallback);
}

TEST(PlayWindowHolder, FontsFollowTheClientHeightAndSizingKeepsTheOuterSize)
{
    WindowHarness h;
    h.setup.borderHeight = 30; // 600 high outside, 570 inside
    h.window.labelFontDivisor = 30;
    h.window.vertexBufferBytes = 1600;
    h.window.create();
    ASSERT_TRUE(h.window.deviceReady);
    // The label size is the inner height over the divisor, 570 / 30 = 19, and the second font is
    // twice that, 38.
    EXPECT_EQ(h.setup.scene->resets, (std::vector<FakeSceneLog::Reset>{{1600, 19, 38}}));

    h.platform().resize(1000, 700);
    // 700 outside leaves 670 inside; 670 / 30 rounds down to 22, doubled to 44, while the holder
    // keeps the outer 1000 by 700.
    EXPECT_EQ(h.setup.scene->resets.back(), (FakeSceneLog::Reset{1600, 22, 44}));
    EXPECT_EQ(h.window.width, 1000);
    EXPECT_EQ(h.window.height, 700);
}

TEST(PlayWindowHolder, ReleaseTwiceIsHarmless)
{
    WindowHarness h;
    h.window.staging = std::make_unique<SceneVertex[]>(100);
    h.window.create();
    h.window.releaseDevice();
    h.window.releaseDevice();
    EXPECT_EQ(h.setup.scene->releases, 1);
    EXPECT_EQ(h.setup.scene->devicesDestroyed, 1);
    EXPECT_EQ(h.window.staging, nullptr);
    h.window.renderFrame(); // no device: nothing
    EXPECT_TRUE(h.setup.scene->clears.empty());
}

TEST(PlayWindowHolder, MessagesGoToTheHookOrToDefaultProcessing)
{
    WindowHarness h;
    h.window.create();
    EXPECT_NE(h.window.windowProc(msg::kKeyDown, 'A', 0), 0) << "no hook: default processing";

    std::vector<unsigned> hooked;
    h.window.messageHook = [&](unsigned message, std::uintptr_t, std::intptr_t) {
        hooked.push_back(message);
        // A hook result of 0 means handled and becomes the window procedure's result; anything
        // else passes the message on to default processing.
        return message == msg::kTimer ? 0 : 1;
    };
    EXPECT_EQ(h.window.windowProc(msg::kTimer, 1, 0), 0);
    EXPECT_NE(h.window.windowProc(msg::kMouseMove, 0, 0), 0);
    EXPECT_EQ(hooked, (std::vector<unsigned>{msg::kTimer, msg::kMouseMove}));

    // Paint and sizing are the window's own; the hook never sees them.
    EXPECT_EQ(h.window.windowProc(msg::kPaint, 0, 0), 0);
    EXPECT_EQ(h.window.windowProc(msg::kSizing, 0, 0), 0);
    EXPECT_EQ(hooked.size(), 2u);

    // The close box: the hook passes it on, default processing destroys the window.
    h.platform().deliver(msg::kClose);
    EXPECT_FALSE(h.platform().alive);
    // Destroying the window also releases the device, without a separate call to releaseDevice.
    EXPECT_EQ(h.window.device, nullptr);
    EXPECT_EQ(h.setup.window->destroys, 1);
}

TEST(PlayWindowHolder, FrameClearsDrawsAndPresentsEvenWhenTheSceneCannotBegin)
{
    WindowHarness h;
    h.window.create();
    std::vector<std::pair<int, int>> frames;
    h.window.renderCallback = [&](int w, int hgt) { frames.emplace_back(w, hgt); };

    h.window.renderFrame();
    // The callback gets the inner size, 784 by 562, not the outer 800 by 600.
    EXPECT_EQ(frames, (std::vector<std::pair<int, int>>{{784, 562}}));
    EXPECT_EQ(h.setup.scene->clears, std::vector<std::uint32_t>{0xFF202020});
    EXPECT_EQ(h.setup.scene->ends, 1);
    EXPECT_EQ(h.setup.scene->presents, 1);

    h.setup.scene->failBegin = true;
    h.window.renderFrame();
    // When the scene cannot begin, both the callback and the matching end are skipped, but the
    // frame is still presented.
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_EQ(h.setup.scene->ends, 1);
    EXPECT_EQ(h.setup.scene->presents, 2);
}

TEST(PlayWindowHolder, UploadNeverReadsPastTheStagingMemory)
{
    WindowHarness h;
    EXPECT_FALSE(h.window.uploadVertices(4)) << "no device";
    h.window.vertexBufferBytes = 1600;
    h.window.staging = std::make_unique<SceneVertex[]>(100);
    h.window.create();
    // Marks the last of the 100 vertices, which fill the 1600 byte buffer at 16 bytes each, to
    // show that a full upload reaches it.
    h.window.staging[99] = SceneVertex{1, 2, 3, 0xFF00FF00};
    EXPECT_TRUE(h.window.uploadVertices(100));
    ASSERT_EQ(h.setup.scene->uploads.size(), 1u);
    EXPECT_EQ(h.setup.scene->uploads[0].size(), 100u);
    EXPECT_EQ(h.setup.scene->uploads[0][99].colour, 0xFF00FF00u);
    EXPECT_FALSE(h.window.uploadVertices(101));
    EXPECT_FALSE(h.window.uploadVertices(-1));
    h.setup.scene->failUpload = true;
    EXPECT_FALSE(h.window.uploadVertices(4));
    // Refused and failed uploads leave no entry, so only the full one is logged.
    EXPECT_EQ(h.setup.scene->uploads.size(), 1u);
}

TEST(PlayWindowHolder, NoWindowWithoutAPlatformOrWhenRefused)
{
    {
        WindowHarness h;
        h.setup.refuseWindow = true;
        h.window.create();
        EXPECT_FALSE(h.window.deviceReady);
        EXPECT_EQ(h.window.setTimer(1, 5), 0u);
        h.window.runMessageLoop();
        EXPECT_EQ(h.setup.window->loopsRun, 0);
        EXPECT_EQ(h.setup.window->destroys, 0);
    }
    // The harness above has gone out of scope, so its setup no longer matters when the factory is
    // cleared.
    PlayWindow::setPlatformFactory(nullptr);
    PlayWindow& bare = *PlayWindow::instance();
    bare.create();
    EXPECT_FALSE(bare.deviceReady);
    bare.postMessage(msg::kPaint, 0, 0);
    bare.postMidiData();
    bare.runMessageLoop();
    PlayWindow::destroy();
}

TEST(PlayWindowHolder, MidiWakeUpArrivesAsMessage963)
{
    WindowHarness h;
    h.window.create();
    std::vector<unsigned> hooked;
    h.window.messageHook = [&](unsigned message, std::uintptr_t, std::intptr_t) {
        hooked.push_back(message);
        return 0;
    };
    h.window.postMidiData();
    // The wake-up is posted, so the hook gets it once the queue is pumped.
    h.platform().pump();
    EXPECT_EQ(hooked, std::vector<unsigned>{msg::kMidiData});
}

} // namespace
