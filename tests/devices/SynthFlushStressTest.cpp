// The synthesiser's flushes against its rendering thread, found by repetition:
// the offline port is rendered period after period by a thread of its own, as an
// audio driver would, while the test's thread hands over, cancels and resets.
// The adapters are not in scripts/test.sh's ThreadSanitizer build (it leaves the
// application out); by hand, in a build configured with -fsanitize=thread and the
// application on: OMP_NUM_THREADS=1 (FluidSynth's SoundFont loader otherwise runs
// on OpenMP threads the sanitizer cannot see into) TSAN_OPTIONS=halt_on_error=1
// tests/devices/tonelane_devices_synth_stress.

#include "RealDevices.h"
#include "SoundFontLocator.h"
#include "SynthOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

int trialCount(int fallback)
{
    const char* value = std::getenv("TONELANE_SYNTH_STRESS_TRIALS");
    const int n = value ? std::atoi(value) : 0;
    return n > 0 ? n : fallback;
}

// Renders the port in periods of `period` frames until stopped, and keeps the
// end of the last period that was not silent, so the test can tell from its own
// thread whether anything sounded after a given frame.
class RenderingThread {
public:
    RenderingThread(SynthOutputPort& port, int period) : port(port), period(period)
    {
        worker = std::thread([this] { run(); });
    }
    ~RenderingThread()
    {
        stopping.store(true);
        worker.join();
    }
    std::int64_t frames() const { return rendered.load(std::memory_order_acquire); }
    std::int64_t lastSound() const { return lastSounding.load(std::memory_order_acquire); }
    void waitUntil(std::int64_t frame) const
    {
        while (frames() < frame)
            std::this_thread::yield();
    }

private:
    void run()
    {
        std::vector<float> left(static_cast<std::size_t>(period)), right(left.size());
        while (!stopping.load(std::memory_order_relaxed)) {
            if (!port.render(left.data(), right.data(), period))
                return;
            const std::int64_t end = rendered.load(std::memory_order_relaxed) + period;
            for (std::size_t i = 0; i < left.size(); ++i) {
                if (left[i] != 0.0f || right[i] != 0.0f) {
                    lastSounding.store(end, std::memory_order_release);
                    break;
                }
            }
            rendered.store(end, std::memory_order_release);
        }
    }

    SynthOutputPort& port;
    const int period;
    std::atomic<bool> stopping{false};
    std::atomic<std::int64_t> rendered{0};
    std::atomic<std::int64_t> lastSounding{-1};
    std::thread worker;
};

struct SynthFlushStress : ::testing::Test {
    void SetUp() override
    {
        const std::string soundFont = findSoundFont();
        TONELANE_NEED_REAL(!soundFont.empty(), "no General MIDI SoundFont installed");
        SynthOptions options;
        options.soundFont = soundFont;
        options.offline = true;
        options.effects = false; // silence after a reset is exact
        port = SynthOutputPort::open(options);
        ASSERT_NE(port, nullptr);
        start = std::chrono::steady_clock::now();
        port->setOfflineStart(start);
    }
    // The moment the offline stream reaches the frame.
    SteadyTime momentOf(std::int64_t frame) const
    {
        return start + std::chrono::duration_cast<SteadyTime::duration>(
                           std::chrono::duration<double>(static_cast<double>(frame) / 48000.0));
    }
    static std::int64_t ms(int milliseconds) { return 48 * milliseconds; }

    std::unique_ptr<SynthOutputPort> port;
    SteadyTime start{};
};

constexpr std::uint32_t kNoteOn = 0x90 | 60u << 8 | 110u << 16;

} // namespace

// A note-on handed just before a reset, due in the period being rendered, either
// sounded before the reset (which silenced it) or never does: nothing rings on
// after the reset has returned. Long periods leave the renderer the most time
// between taking a message and playing it.
TEST_F(SynthFlushStress, NoNoteHandedBeforeAResetSoundsAfterIt)
{
    const int trials = trialCount(10000);
    for (int period : {64, 1024}) {
        SCOPED_TRACE(period);
        RenderingThread renderer(*port, period);
        int rang = 0;
        for (int trial = 0; trial < trials; ++trial) {
            port->sendShortAt(momentOf(renderer.frames() + period / 2), kNoteOn);
            port->reset();
            const std::int64_t returned = renderer.frames();
            // All sounds off leaves the output at zero within a few blocks.
            renderer.waitUntil(returned + ms(40));
            if (renderer.lastSound() > returned + ms(20) + period)
                ++rang;
        }
        EXPECT_EQ(rang, 0) << "of " << trials << " trials";
    }
}

// A note handed at once after a cancel, and one after a reset, always sounds.
TEST_F(SynthFlushStress, NothingHandedAfterAFlushIsDropped)
{
    const int trials = trialCount(10000);
    const int period = 64;
    RenderingThread renderer(*port, period);
    for (bool fullReset : {false, true}) {
        SCOPED_TRACE(fullReset ? "reset" : "cancel");
        int dropped = 0;
        for (int trial = 0; trial < trials; ++trial) {
            fullReset ? port->reset() : port->cancelScheduled();
            port->sendShortAt(momentOf(renderer.frames()), kNoteOn); // due at once
            // Read after the hand-over: the note, once on, sounds on past it.
            const std::int64_t handed = renderer.frames();
            renderer.waitUntil(handed + ms(10));
            if (renderer.lastSound() <= handed)
                ++dropped;
            // Silent again before the next trial.
            port->reset();
            renderer.waitUntil(renderer.frames() + ms(30));
        }
        EXPECT_EQ(dropped, 0) << "of " << trials << " trials";
    }
}
