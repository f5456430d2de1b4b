// How long the built-in synthesiser's flushes hold up their caller while its
// audio driver runs: a cancel or reset waits for the period being rendered. The
// synthesiser plays through JACK (JACK_DEFAULT_SERVER names the server) with a
// chord held and scheduled notes waiting, as in a play that is paused.

#include "Figures.h"
#include "SoundFontLocator.h"
#include "SynthOutput.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

void flushWhilePlaying(benchmark::State& state, bool fullReset)
{
    SynthOptions options;
    options.soundFont = findSoundFont();
    options.audioDriver = "jack";
    auto synth = SynthOutputPort::open(options);
    if (!synth || !synth->keepsTime()) {
        state.SkipWithError("no SoundFont, or the synth does not play through JACK");
        return;
    }
    std::vector<double> waits;
    for (auto _ : state) {
        state.PauseTiming();
        const auto now = std::chrono::steady_clock::now();
        for (std::uint32_t key = 60; key < 64; ++key)
            synth->sendShort(0x90 | key << 8 | 100u << 16);
        for (int i = 1; i <= 32; ++i)
            synth->sendShortAt(now + std::chrono::milliseconds(5 * i), 0x90 | (70u + i % 8) << 8 | 90u << 16);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        state.ResumeTiming();
        const auto before = std::chrono::steady_clock::now();
        fullReset ? synth->reset() : synth->cancelScheduled();
        waits.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before).count());
    }
    synth->reset();
    const Figures figures = figuresOf(waits);
    state.counters["us_median"] = figures.median;
    state.counters["us_p99"] = figures.p99;
    state.counters["us_max"] = figures.max;
}

void BM_SynthCancelWhilePlaying(benchmark::State& state) { flushWhilePlaying(state, false); }
void BM_SynthResetWhilePlaying(benchmark::State& state) { flushWhilePlaying(state, true); }

} // namespace

BENCHMARK(BM_SynthCancelWhilePlaying)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SynthResetWhilePlaying)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
