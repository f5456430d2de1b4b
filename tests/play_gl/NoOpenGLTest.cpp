#include "RealPlay.h"

namespace {

// Runs with the offscreen platform and no display, where Qt can make no GL context.
// Set here rather than by ctest, which passes on only one variable per test.
TEST(NoOpenGL, PlaySaysSoAndEnds)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    if (glContextAvailable())
        GTEST_SKIP() << "this platform makes GL contexts even without a display";
    RealPlay play;
    play.load(songOfChords({{60}, {62}}, 500));
    bool deviceReady = true;
    play.run({}, [&](PlayWindow& holder) { deviceReady = holder.deviceReady; });

    EXPECT_FALSE(deviceReady);
    ASSERT_EQ(play.messages.messages.size(), 1u);
    EXPECT_EQ(play.messages.messages[0].caption, kCaptionError);
    EXPECT_EQ(play.messages.messages[0].text, kNoOpenGLText);
    EXPECT_EQ(findPlayWindow(), nullptr);
}

} // namespace
