#pragma once

// Implements: a triple buffer between one thread that makes frames and one that
//   shows them; the maker never waits, the shower always takes the newest.
// Leaves out: more than one maker or shower; any queue of older frames (a frame
//   that was overtaken before it was taken is simply never shown).

#include <array>
#include <atomic>
#include <cstdint>

// Three slots: one the maker fills, one the shower reads, and one in the middle
// that holds the newest finished frame. Publishing swaps the filled slot with the
// middle one and taking swaps the read slot with it, each a single atomic exchange,
// so neither side ever waits for the other and neither ever touches a slot the
// other holds: a frame is never read while it is written. The maker keeps the
// slot it gets back, with whatever it held, so its buffers keep their capacity
// and a frame in steady state allocates nothing.
template <class Frame>
class FrameExchange {
public:
    // The maker's slot, to fill before publish().
    Frame& writeSlot() { return frameSlots[writing]; }

    // The filled slot becomes the newest frame; the maker goes on in another slot.
    void publish()
    {
        const std::uint32_t previous = middle.exchange(writing | kFresh, std::memory_order_acq_rel);
        writing = previous & kIndexMask;
        wake();
    }

    // The shower takes the newest frame published since its last take, if there is
    // one; false leaves readSlot() as it was.
    bool takeNewest()
    {
        if ((middle.load(std::memory_order_acquire) & kFresh) == 0)
            return false;
        const std::uint32_t previous = middle.exchange(reading, std::memory_order_acq_rel);
        reading = previous & kIndexMask;
        return true;
    }

    // The frame the shower took last (a default one before its first take).
    const Frame& readSlot() const { return frameSlots[reading]; }

    // The shower sleeps between frames: it reads wakeCount(), looks for work, and
    // then waits for a change of that count. Every publish and every wake() changes
    // it, so one that comes between the look and the wait is not lost.
    std::uint32_t wakeCount() const { return signalCount.load(std::memory_order_acquire); }
    void waitForSignal(std::uint32_t seen) const { signalCount.wait(seen, std::memory_order_acquire); }
    // Wakes the shower for something other than a frame (a stop, a request).
    void wake()
    {
        signalCount.fetch_add(1, std::memory_order_acq_rel);
        signalCount.notify_all();
    }

private:
    static constexpr std::uint32_t kIndexMask = 3;
    static constexpr std::uint32_t kFresh = 4; // the middle slot has not been taken

    std::array<Frame, 3> frameSlots{};
    std::atomic<std::uint32_t> middle{1};
    std::atomic<std::uint32_t> signalCount{0};
    std::uint32_t writing = 0; // the maker's alone
    std::uint32_t reading = 2; // the shower's alone
};
