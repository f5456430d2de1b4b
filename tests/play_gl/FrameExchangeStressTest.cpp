#include "SceneFrame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// The play's side as it is: frames recorded through the scene device and handed
// over by present(). Every vertex of frame n carries n, its vertex count and its
// text follow from n, so a frame read half old and half new (or one cut short by
// a slot reused under the reader) shows.
int verticesOf(std::uint64_t n)
{
    return 4 * static_cast<int>(1 + n % 61);
}

std::wstring textOf(std::uint64_t n)
{
    return L"frame " + std::to_wstring(n);
}

void recordFrame(SceneFrameRecorder& recorder, std::uint64_t n, std::vector<SceneVertex>& staging)
{
    staging.assign(static_cast<std::size_t>(verticesOf(n)), SceneVertex{0, 0, 0, static_cast<std::uint32_t>(n)});
    recorder.clear(0xFF202020, 1.0f);
    recorder.beginScene();
    recorder.uploadVertices(staging.data(), verticesOf(n));
    recorder.drawText(SceneFont::Label, textOf(n), 1, 2, 0);
    recorder.endScene();
    recorder.present();
}

// Whether frame n came through whole; the number of the frame otherwise.
testing::AssertionResult whole(const SceneFrame& frame)
{
    const std::uint64_t n = frame.number;
    if (frame.width != static_cast<int>(n % 1000))
        return testing::AssertionFailure() << "frame " << n << " has the size of another";
    if (frame.vertices().size() != static_cast<std::size_t>(verticesOf(n)))
        return testing::AssertionFailure() << "frame " << n << " has " << frame.vertices().size() << " vertices";
    for (const SceneVertex& v : frame.vertices()) {
        if (v.colour != static_cast<std::uint32_t>(n))
            return testing::AssertionFailure() << "frame " << n << " holds a vertex of frame " << v.colour;
    }
    return testing::AssertionSuccess();
}

std::uint64_t frameCount()
{
    const char* value = std::getenv("TONELANE_FRAME_STRESS_FRAMES");
    const long n = value ? std::atol(value) : 0;
    return n > 0 ? static_cast<std::uint64_t>(n) : 200'000u;
}

constexpr auto kGiveUp = std::chrono::seconds(120);

} // namespace

// The render thread's loop against a play that makes frames as fast as it can:
// each frame is taken whole, never one older than the last, the newest is always
// taken in the end, and a reader asleep between frames is never left asleep with
// a frame waiting (it would hang here).
TEST(FrameExchangeStress, EveryFrameTakenIsWholeAndNewerAndTheLastIsAlwaysTaken)
{
    auto frames = std::make_shared<SceneFrameExchange>();
    const std::uint64_t total = frameCount();
    std::atomic<bool> failed{false};
    std::uint64_t taken = 0, lastSeen = 0;
    std::thread reader([&] {
        const auto until = std::chrono::steady_clock::now() + kGiveUp;
        while (lastSeen < total && std::chrono::steady_clock::now() < until) {
            const std::uint32_t seen = frames->wakeCount();
            if (!frames->takeNewest()) {
                frames->waitForSignal(seen);
                continue;
            }
            const SceneFrame& frame = frames->readSlot();
            if (frame.number <= lastSeen || !whole(frame)) {
                ADD_FAILURE() << "frame " << frame.number << " after " << lastSeen << ": " << whole(frame).message();
                failed = true;
                return;
            }
            lastSeen = frame.number;
            ++taken;
        }
    });
    SceneFrameRecorder recorder(frames, [](SceneFrame& f) { f.width = static_cast<int>(f.number % 1000); }, nullptr);
    recorder.resetResources(64 * 4 * sizeof(SceneVertex), 10, 20);
    std::vector<SceneVertex> staging;
    for (std::uint64_t n = 1; n <= total && !failed; ++n)
        recordFrame(recorder, n, staging);
    reader.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(lastSeen, total) << "the newest frame was never taken";
    EXPECT_GT(taken, 0u);
    std::printf("%llu of %llu frames taken\n", static_cast<unsigned long long>(taken),
                static_cast<unsigned long long>(total));
}

// A render thread held inside one frame (a slow draw, a swap waiting for the
// display) never holds the play up: the play goes on making frames the whole
// time, the held frame stays as it was, and the next take is the play's newest.
TEST(FrameExchangeStress, APlayNeverWaitsForAFrameBeingDrawn)
{
    auto frames = std::make_shared<SceneFrameExchange>();
    SceneFrameRecorder recorder(frames, [](SceneFrame& f) { f.width = static_cast<int>(f.number % 1000); }, nullptr);
    recorder.resetResources(64 * 4 * sizeof(SceneVertex), 10, 20);
    std::vector<SceneVertex> staging;
    recordFrame(recorder, 1, staging);

    std::atomic<bool> holding{false};
    std::atomic<bool> playDone{false};
    std::uint64_t heldNumber = 0, nextNumber = 0;
    bool heldWhole = false, nextWhole = false;
    std::thread reader([&] {
        if (!frames->takeNewest())
            return;
        holding = true;
        // Inside the frame until the play has made all of its own.
        while (!playDone.load())
            std::this_thread::yield();
        heldNumber = frames->readSlot().number;
        heldWhole = whole(frames->readSlot());
        nextWhole = frames->takeNewest() && whole(frames->readSlot());
        nextNumber = frames->readSlot().number;
    });
    while (!holding.load())
        std::this_thread::yield();
    const std::uint64_t total = std::min<std::uint64_t>(frameCount(), 50'000u);
    std::atomic<bool> made{false};
    std::thread play([&] {
        for (std::uint64_t n = 2; n <= total; ++n)
            recordFrame(recorder, n, staging);
        made = true;
    });
    const auto until = std::chrono::steady_clock::now() + kGiveUp;
    while (!made.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!made.load()) {
        ADD_FAILURE() << "the play waited for the frame being drawn";
        std::quick_exit(1); // the threads cannot be joined
    }
    playDone = true;
    play.join();
    reader.join();
    EXPECT_EQ(heldNumber, 1u);
    EXPECT_TRUE(heldWhole) << "the frame being drawn was written to";
    EXPECT_EQ(nextNumber, total);
    EXPECT_TRUE(nextWhole);
}
