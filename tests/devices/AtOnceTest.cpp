// Sends at once from threads that must not wait, the MIDI input's driver thread
// above all. This program puts its own pthread_mutex_lock in front of the C
// library's, which std::mutex and FluidSynth's own lock (a GLib recursive mutex)
// both call, and its own operator new, to count the locks a thread takes and what
// it allocates: so it is a program of its own.

#include "RealDevices.h"
#include "SoundFontLocator.h"
#include "SynthOutput.h"
#include "TimedSenderPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <pthread.h>

namespace {

thread_local bool countingHere = false;
std::atomic<int> locksCounted{0};
std::atomic<int> allocationsCounted{0};

void* counted(std::size_t size)
{
    if (countingHere)
        allocationsCounted.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

using LockCall = int (*)(pthread_mutex_t*);

LockCall next(const char* name)
{
    return reinterpret_cast<LockCall>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    static const LockCall real = next("pthread_mutex_lock");
    if (countingHere)
        locksCounted.fetch_add(1, std::memory_order_relaxed);
    return real(mutex);
}

extern "C" int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    static const LockCall real = next("pthread_mutex_trylock");
    if (countingHere)
        locksCounted.fetch_add(1, std::memory_order_relaxed);
    return real(mutex);
}

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<SynthOutputPort> offlineSynth()
{
    SynthOptions options;
    options.soundFont = findSoundFont();
    options.offline = true;
    options.effects = false; // a released note dies to exact silence
    return options.soundFont.empty() ? nullptr : SynthOutputPort::open(options);
}

float peakOf(SynthOutputPort& synth, int frames)
{
    std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
    EXPECT_TRUE(synth.render(left.data(), right.data(), frames));
    float peak = 0;
    for (std::size_t i = 0; i < left.size(); ++i)
        peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    return peak;
}

constexpr int kFramesPerMs = 48;

std::uint32_t packed(std::uint8_t status, std::uint8_t data1, std::uint8_t data2 = 0)
{
    return std::uint32_t{status} | std::uint32_t{data1} << 8 | std::uint32_t{data2} << 16;
}

// A system port's sends, as the sender thread makes them.
class CountingPort : public MidiOutputPort {
public:
    explicit CountingPort(std::atomic<int>& sent) : sent(sent) {}
    void sendShort(std::uint32_t) override { sent.fetch_add(1); }
    bool sendLong(const std::uint8_t*, std::size_t) override { return true; }
    void reset() override {}

private:
    std::atomic<int>& sent;
};

} // namespace

// The player's note from the input's thread goes to whichever output the play
// opened; neither may make that thread take a lock, where it would wait for the
// user interface or for FluidSynth's renderer, nor allocate.
TEST(AtOnce, ASendAtOnceTakesNoLockAndAllocatesNothingOnTheSendingThread)
{
    // The counter itself: a lock taken on purpose is seen.
    {
        pthread_mutex_t probe = PTHREAD_MUTEX_INITIALIZER;
        locksCounted = 0;
        countingHere = true;
        pthread_mutex_lock(&probe);
        countingHere = false;
        pthread_mutex_unlock(&probe);
        ASSERT_EQ(locksCounted.load(), 1) << "this program's pthread_mutex_lock is not the one called";
    }
    struct Case {
        const char* name;
        std::function<void(const std::function<void(MidiOutputPort&)>& send)> run;
    } cases[] = {
        {"the built-in synthesiser",
         [](const std::function<void(MidiOutputPort&)>& send) {
             auto synth = offlineSynth();
             TONELANE_NEED_REAL(synth != nullptr, "no General MIDI SoundFont installed");
             EXPECT_EQ(peakOf(*synth, 20 * kFramesPerMs), 0.0f);
             send(*synth);
             EXPECT_GT(peakOf(*synth, 50 * kFramesPerMs), 1e-3f) << "the note did not sound";
         }},
        {"a system port's sender",
         [](const std::function<void(MidiOutputPort&)>& send) {
             std::atomic<int> sent{0};
             TimedSenderPort port(std::make_unique<CountingPort>(sent));
             send(port);
             const auto deadline = Clock::now() + std::chrono::seconds(10);
             while (sent.load() == 0 && Clock::now() < deadline)
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             EXPECT_EQ(sent.load(), 1) << "the note was not sent";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run([](MidiOutputPort& port) {
            locksCounted = 0;
            allocationsCounted = 0;
            countingHere = true;
            port.sendShort(packed(0x90, 60, 110));
            countingHere = false;
            EXPECT_EQ(locksCounted.load(), 0) << "the sending thread took a lock";
            EXPECT_EQ(allocationsCounted.load(), 0) << "the sending thread allocated";
        });
    }
}

// Two threads send notes at once while a third renders, as the user interface
// and the input's thread do beside the audio driver: each thread's note-off comes
// after its note-on, none is lost, and the last note of each sounds.
TEST(AtOnce, SynthNotesSentAtOnceFromTwoThreadsAllSoundInTheirOrder)
{
    auto synth = offlineSynth();
    TONELANE_NEED_REAL(synth != nullptr, "no General MIDI SoundFont installed");
    constexpr int kThreads = 2;
    // Few enough that the released notes dying away never use up the synthesiser's
    // voices (an organ note takes several): a voice stolen for a later note would
    // silence a held one. The ring's own order under load is the sender stress test's.
    constexpr int kPairs = 24;
    const std::uint8_t held[kThreads] = {48, 84};
    for (int channel = 0; channel < kThreads; ++channel)
        synth->sendShort(packed(static_cast<std::uint8_t>(0xC0 | channel), 19)); // an organ: it sounds while held
    std::atomic<bool> sending{true};
    std::atomic<int> periods{0};
    std::thread renderer([&] {
        std::vector<float> left(64), right(64);
        while (sending.load()) {
            synth->render(left.data(), right.data(), 64);
            periods.fetch_add(1);
            // Paced as a driver is (more slowly than real time, but not free-running):
            // a sender the scheduler holds up between claiming a slot and filling it
            // keeps the ring's later slots from the renderer, and a free-running
            // renderer would let the other sender fill the whole ring meanwhile.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            const auto on = static_cast<std::uint8_t>(0x90 | t), off = static_cast<std::uint8_t>(0x80 | t);
            for (int i = 0; i < kPairs; ++i) {
                const auto key = static_cast<std::uint8_t>(held[t] - 12 + i % 24);
                synth->sendShort(packed(on, key, 100));
                synth->sendShort(packed(off, key));
                // A few notes a period: FluidSynth itself takes only so many
                // events in one block.
                if (i % 2 == 1) {
                    const int seen = periods.load();
                    while (periods.load() == seen)
                        std::this_thread::yield();
                }
            }
            synth->sendShort(packed(on, held[t], 100));
        });
    for (std::thread& sender : senders)
        sender.join();
    sending = false;
    renderer.join();

    peakOf(*synth, 1500 * kFramesPerMs); // the released notes die away
    EXPECT_GT(peakOf(*synth, 50 * kFramesPerMs), 1e-3f) << "the last notes do not sound";
    synth->sendShort(packed(0x80, held[0]));
    peakOf(*synth, 1500 * kFramesPerMs);
    EXPECT_GT(peakOf(*synth, 50 * kFramesPerMs), 1e-3f) << "the second thread's last note does not sound";
    synth->sendShort(packed(0x81, held[1]));
    peakOf(*synth, 1500 * kFramesPerMs);
    EXPECT_EQ(peakOf(*synth, 50 * kFramesPerMs), 0.0f) << "a note rings on: its note-off came first or was lost";
}
