// Loading songs and playing them through the song cursor.

#include "../tests/support/SmfBuilder.h"

#include "MIDIDevices.h"
#include "MIDIFile.h"
#include "Message.h"
#include "SongClock.h"
#include "SteadyTime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

namespace {

class NullPort : public MidiOutputPort {
public:
    void sendShort(std::uint32_t packed) override { benchmark::DoNotOptimize(packed); }
    bool sendLong(const std::uint8_t* bytes, std::size_t) override
    {
        benchmark::DoNotOptimize(bytes);
        return true;
    }
    void reset() override {}
    // Keeps time as the built-in synthesiser does, so a call's cost is the cursor's.
    bool keepsTime() const override { return true; }
};

class NullBackend : public MidiOutputBackend {
public:
    int deviceCount() override { return 0; }
    std::wstring deviceName(int) override { return L""; }
    std::unique_ptr<MidiOutputPort> open(int) override { return std::make_unique<NullPort>(); }
};

void openNullOutput()
{
    static const bool done = [] {
        MIDIDevices::setBackends(std::make_shared<NullBackend>(), nullptr);
        MIDIDevices::instance()->openOutput(0);
        return true;
    }();
    (void)done;
}

// A dense song: `tracks` tracks of `notesPerTrack` notes each on their own
// channel, written with running status as sequencers do, a controller every
// 64 notes and a tempo change every 1024 notes in the first track.
SmfBytes denseSong(int tracks, int notesPerTrack)
{
    SmfBuilder builder(1, 480);
    for (int t = 0; t < tracks; ++t) {
        const int channel = t % 16;
        SmfTrack track;
        track.name(0, "Track").program(0, channel, t);
        for (int i = 0; i < notesPerTrack; ++i) {
            const int note = 36 + (i * 7 + t) % 60;
            if (i % 64 == 0)
                track.controller(0, channel, 7, i % 128);
            if (t == 0 && i % 1024 == 0)
                track.tempo(0, 400000 + (i % 5) * 50000);
            track.noteOn(30, channel, note, 64 + i % 63);
            track.raw({0x1E, static_cast<std::uint8_t>(note), 0x00}); // running status note-off
        }
        track.end();
        builder.track(track);
    }
    return builder.build();
}

int eventCount(const MIDIFile& song)
{
    int n = 0;
    for (const auto& t : song.tracks)
        n += t->eventCount();
    return n;
}

void loadBenchmark(benchmark::State& state, const SmfBytes& image)
{
    setMessageSink([](const std::wstring&, const std::wstring&) {});
    MIDIFile song;
    int events = 0;
    for (auto _ : state) {
        if (!song.load(image.data(), image.size()))
            state.SkipWithError("song refused");
        events = eventCount(song);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(image.size()));
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = static_cast<double>(image.size()) / 1e6;
}

void BM_LoadBigSong(benchmark::State& state)
{
    // 16 tracks of 90,000 notes: about 10 MB, 2.9 million events.
    static const SmfBytes image = denseSong(16, 90000);
    loadBenchmark(state, image);
}
BENCHMARK(BM_LoadBigSong)->Unit(benchmark::kMillisecond);

void BM_LoadSmallSong(benchmark::State& state)
{
    // A three-minute pop song's size: 8 tracks of 600 notes, about 30 KB.
    static const SmfBytes image = denseSong(8, 600);
    loadBenchmark(state, image);
}
BENCHMARK(BM_LoadSmallSong)->Unit(benchmark::kMicrosecond);

// One play-timer step after another through a whole dense song; the song
// starts over whenever it ends.
void BM_AdvanceThroughSong(benchmark::State& state)
{
    openNullOutput();
    MIDIFile song;
    const SmfBytes image = denseSong(16, 4000);
    song.load(image.data(), image.size());
    std::uint8_t lanes[128];
    std::fill(std::begin(lanes), std::end(lanes), std::uint8_t{255});
    lanes[60] = 0;
    song.selectedTrack = 1;
    song.selectedChannel = 1;
    int count = 0;
    double length = 0.0;
    song.buildTimedNotes(lanes, count, length);
    song.prepareForPlay();
    SongClock clock;
    clock.start(0.0, steadytime::now(), 1.0);
    double time = 0.0;
    for (auto _ : state) {
        time += 0.0172;
        song.advanceTo(time, time, clock, lanes);
        if (time > length) {
            song.rewind();
            time = 0.0;
        }
    }
    state.counters["calls/song"] = length / 0.0172;
}
BENCHMARK(BM_AdvanceThroughSong);

// A call with nothing due: every track's next event lies ahead.
void BM_AdvanceNothingDue(benchmark::State& state)
{
    openNullOutput();
    MIDIFile song;
    const SmfBytes image = denseSong(16, 1000);
    song.load(image.data(), image.size());
    std::uint8_t lanes[128];
    std::fill(std::begin(lanes), std::end(lanes), std::uint8_t{255});
    song.prepareForPlay();
    SongClock clock;
    clock.start(-1.0, steadytime::now(), 1.0);
    for (auto _ : state)
        song.advanceTo(-1.0, -1.0, clock, lanes);
    benchmark::DoNotOptimize(song.songTime);
}
BENCHMARK(BM_AdvanceNothingDue);

// The set-up of a play over a song whose part strikes one note again and again at
// tick 0, written with running status (3 bytes a note-on): every record stays open
// while the next strike at the same time comes.
void BM_TimedNotesOneNoteAtTickZero(benchmark::State& state)
{
    const auto strikes = static_cast<int>(state.range(0));
    SmfTrack track;
    track.noteOn(0, 0, 60, 100);
    track.bytes.reserve(static_cast<std::size_t>(strikes) * 3 + 8);
    for (int i = 1; i < strikes; ++i) {
        track.bytes.push_back(0x00);
        track.bytes.push_back(60);
        track.bytes.push_back(100);
    }
    track.end();
    // The file is put together here rather than by SmfBuilder, whose chunk insert
    // GCC's optimiser warns about in this function.
    SmfBytes image = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    const auto length = static_cast<std::uint32_t>(track.bytes.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        image.push_back(static_cast<std::uint8_t>(length >> shift));
    image.resize(image.size() + track.bytes.size());
    std::copy(track.bytes.begin(), track.bytes.end(), image.end() - static_cast<std::ptrdiff_t>(length));
    setMessageSink([](const std::wstring&, const std::wstring&) {});
    MIDIFile song;
    if (!song.load(image.data(), image.size()))
        state.SkipWithError("song refused");
    std::uint8_t lanes[128];
    std::fill(std::begin(lanes), std::end(lanes), std::uint8_t{255});
    lanes[60] = 0;
    int count = 0;
    for (auto _ : state) {
        double length = 0.0;
        auto records = song.buildTimedNotes(lanes, count, length);
        benchmark::DoNotOptimize(records.get());
    }
    state.counters["notes"] = count;
    state.counters["KB"] = static_cast<double>(image.size()) / 1e3;
}
BENCHMARK(BM_TimedNotesOneNoteAtTickZero)->Arg(21000)->Arg(330000)->Unit(benchmark::kMillisecond);

} // namespace
