#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

// A value one thread publishes and others read whole, without a lock: a sequence
// lock over the value's bytes kept in atomic words. A reader retries while a
// publication is under way, so it never sees half of one; it never blocks on the
// writer nor allocates, which the MIDI driver's thread may not. One writer at a time.
template <typename T>
class SeqLocked {
    static_assert(std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T>,
                  "the value is copied as bytes");

public:
    void store(const T& value)
    {
        Words words{};
        std::memcpy(words.data(), &value, sizeof(T));
        const unsigned before = sequence.load(std::memory_order_relaxed);
        sequence.store(before + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (std::size_t i = 0; i < kWords; ++i)
            cells[i].store(words[i], std::memory_order_relaxed);
        sequence.store(before + 2, std::memory_order_release);
    }

    T load() const
    {
        Words words{};
        for (;;) {
            const unsigned before = sequence.load(std::memory_order_acquire);
            for (std::size_t i = 0; i < kWords; ++i)
                words[i] = cells[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((before & 1) == 0 && sequence.load(std::memory_order_relaxed) == before)
                break;
        }
        T value;
        std::memcpy(static_cast<void*>(&value), words.data(), sizeof(T));
        return value;
    }

private:
    static constexpr std::size_t kWords = (sizeof(T) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
    using Words = std::array<std::uint64_t, kWords>;
    std::atomic<unsigned> sequence{0};
    std::array<std::atomic<std::uint64_t>, kWords> cells{};
};
