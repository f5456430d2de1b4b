#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

// Messages for at once between any number of threads that hand them over and
// the one thread that takes them: the MIDI input's driver thread (JACK's process
// thread) hands the player's notes over here, and it must neither wait nor
// allocate. No thread ever waits for another: a slot is claimed by a
// compare-and-swap on the next position to fill and published by its own turn
// number, and the taker stops at the first slot not yet published. The room is
// made once, with the ring.
//
// Messages leave in the order their slots were claimed: those of one thread in
// the order that thread handed them over. A full ring refuses the message.
//
// T is moved in and out; a T that holds memory (a system-exclusive block) is
// freed on the taker's side, and a T that holds none (a short message) neither
// allocates nor frees on either side.
template <class T, std::size_t Capacity>
class AtOnceRing {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "the positions wrap on a power of two");

public:
    AtOnceRing()
    {
        for (std::size_t i = 0; i < Capacity; ++i)
            slots[i].turn.store(i, std::memory_order_relaxed);
    }
    AtOnceRing(const AtOnceRing&) = delete;
    AtOnceRing& operator=(const AtOnceRing&) = delete;

    // Any thread. False, with the item left to the caller, when the ring is full.
    bool push(T&& item)
    {
        std::uint64_t at = claimed.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = slots[at % Capacity];
            const std::uint64_t turn = slot.turn.load(std::memory_order_acquire);
            if (turn == at) {
                // Free for this lap: claim it, unless another thread did first.
                if (claimed.compare_exchange_weak(at, at + 1, std::memory_order_relaxed))
                    break;
            } else if (turn < at) {
                return false; // the taker has not yet emptied it on the lap before
            } else {
                at = claimed.load(std::memory_order_relaxed);
            }
        }
        Slot& slot = slots[at % Capacity];
        slot.item = std::move(item);
        slot.turn.store(at + 1, std::memory_order_release);
        return true;
    }
    bool push(const T& item)
    {
        T copy = item;
        return push(std::move(copy));
    }

    // The taking thread only. False when the next slot holds nothing published yet.
    bool pop(T& item)
    {
        const std::uint64_t at = taken.load(std::memory_order_relaxed);
        Slot& slot = slots[at % Capacity];
        if (slot.turn.load(std::memory_order_acquire) != at + 1)
            return false;
        item = std::move(slot.item);
        slot.turn.store(at + Capacity, std::memory_order_release);
        taken.store(at + 1, std::memory_order_release);
        return true;
    }

    // Claimed and not yet taken; exact only while nobody hands over.
    std::size_t size() const
    {
        const std::uint64_t out = taken.load(std::memory_order_acquire);
        const std::uint64_t in = claimed.load(std::memory_order_acquire);
        return in > out ? static_cast<std::size_t>(in - out) : 0;
    }

private:
    struct Slot {
        // at + 1 once the item for position `at` is published; at + Capacity once
        // it has been taken, which frees the slot for the next lap.
        std::atomic<std::uint64_t> turn{0};
        T item{};
    };
    std::array<Slot, Capacity> slots;
    alignas(64) std::atomic<std::uint64_t> claimed{0};
    alignas(64) std::atomic<std::uint64_t> taken{0};
};
