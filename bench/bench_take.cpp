// The player's take: writing it as a MIDI file, and the timing line that every frame
// at "SONG OVER" recomputes.

#include "../tests/support/SmfBuilder.h"

#include "MIDIFile.h"
#include "PlayTake.h"
#include "TakeFile.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Ten minutes at 480 ticks a beat, the tempo changing every bar between 90 and 150.
std::unique_ptr<MIDIFile> longSong()
{
    SmfTrack conductor;
    for (int bar = 0; bar < 300; ++bar)
        conductor.tempo(bar == 0 ? 0 : 1920, static_cast<std::uint32_t>(60000000 / (90 + (bar * 7) % 61)));
    conductor.end();
    SmfTrack part;
    part.noteOn(0, 0, 60, 90).noteOff(480, 0, 60).end();
    const SmfBytes image = SmfBuilder(1, 480).track(conductor).track(part).build();
    auto song = std::make_unique<MIDIFile>();
    song->load(image.data(), image.size());
    return song;
}

// `count` notes a tenth of a second apart over 12 keys, each held 80 ms, the player
// 20 ms late.
std::vector<TimedNote> notes(int count, double late)
{
    std::vector<TimedNote> out;
    for (int i = 0; i < count; ++i) {
        const double start = 0.1 * i + late;
        const auto key = static_cast<std::uint8_t>(60 + i % 12);
        out.push_back(TimedNote{start, start + 0.08, 0x90, key, 100, 0x80, key, 0});
    }
    return out;
}

void BM_BuildTakeImage(benchmark::State& state)
{
    const auto song = longSong();
    const std::vector<TimedNote> take = notes(static_cast<int>(state.range(0)), 0.02);
    for (auto _ : state) {
        std::vector<std::uint8_t> image =
            buildTakeImage(*song, {take.data(), static_cast<int>(take.size()), 600.0, L"Part (take)", false});
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_BuildTakeImage)->Arg(6000)->Unit(benchmark::kMillisecond);

void BM_TakeTimingLine(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::vector<TimedNote> song = notes(count, 0.0);
    const std::vector<TimedNote> played = notes(count, 0.02);
    for (auto _ : state) {
        const TakeTiming timing = measureTakeTiming(song.data(), count, played.data(), count, 1.0);
        benchmark::DoNotOptimize(timing);
    }
}
BENCHMARK(BM_TakeTimingLine)->Arg(500)->Arg(6000)->Unit(benchmark::kMicrosecond);

} // namespace
