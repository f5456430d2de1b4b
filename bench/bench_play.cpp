// The cost of one play tick on a dense song: the clock, the accompaniment due in the
// step and the paint bookkeeping, while playing and during an instant replay of a
// full recording. The frame itself is the renderer's benchmark.

#include "../tests/support/FakePlayWindow.h"
#include "../tests/support/SmfBuilder.h"

#include "MIDIDevices.h"
#include "MIDIFile.h"
#include "NoteMap.h"
#include "PlayOptions.h"
#include "PlayState.h"
#include "PlayWindow.h"
#include "WindowsCodes.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace {

class CountingPort : public MidiOutputPort {
public:
    void sendShort(std::uint32_t packed) override { benchmark::DoNotOptimize(sent += packed); }
    bool sendLong(const std::uint8_t*, std::size_t) override { return true; }
    void reset() override {}
    // Keeps time as the built-in synthesiser does, so a tick's cost is its hand-over.
    bool keepsTime() const override { return true; }
    void sendShortAt(SteadyTime, std::uint32_t packed) override { sendShort(packed); }
    std::uint64_t sent = 0;
};

class CountingBackend : public MidiOutputBackend {
public:
    int deviceCount() override { return 0; }
    std::wstring deviceName(int) override { return {}; }
    std::unique_ptr<MidiOutputPort> open(int) override { return std::make_unique<CountingPort>(); }
};

// Two minutes: the part (track 1) strikes a four-note
// chord of 24 distinct notes every 50 ms; fifteen accompaniment tracks each play a
// note every 10 ms with a controller every 40 ms.
SmfBytes denseSong()
{
    constexpr int kLengthMs = 120000;
    SmfBuilder file(1, 1000);
    SmfTrack conductor;
    conductor.tempo(0, 1000000).end();
    file.track(conductor);

    SmfTrack part;
    for (int t = 0, i = 0; t < kLengthMs; t += 50, ++i) {
        for (int v = 0; v < 4; ++v)
            part.noteOn(0, 0, 48 + (i + v * 5) % 24, 90);
        for (int v = 0; v < 4; ++v)
            part.noteOff(v == 0 ? 40 : 0, 0, 48 + (i + v * 5) % 24);
        part.delta(10).raw({0xB0, 1, 0}); // a controller keeps the deltas in step
    }
    file.track(part.end());

    for (int channel = 1; channel < 16; ++channel) {
        SmfTrack accompaniment;
        accompaniment.program(0, channel, channel * 5);
        for (int t = 0; t < kLengthMs; t += 10) {
            const int note = 36 + (t / 10 + channel * 7) % 48;
            accompaniment.noteOn(0, channel, note, 64).noteOff(9, channel, note);
            if (t % 40 == 0)
                accompaniment.controller(0, channel, 7, (t / 40) % 128);
            accompaniment.delta(1).raw({static_cast<std::uint8_t>(0xB0 | channel), 10, 64});
        }
        file.track(accompaniment.end());
    }
    return file.build();
}

struct BenchPlay {
    FakePlayWindowSetup window;
    MIDIFile song;
    PlayOptions options;

    BenchPlay()
    {
        MIDIDevices::destroy();
        MIDIDevices::setBackends(std::make_shared<CountingBackend>(), nullptr);
        NoteMap::destroy();
        const SmfBytes image = denseSong();
        song.load(image.data(), image.size());
        song.selectedTrack = 1;
        song.selectedChannel = 0;
        int counts[128];
        song.tracks[1]->countNoteOns(0, counts);
        NoteMap::instance()->loadPart(counts);
        NoteMap::instance()->setAllMarks(true);
    }
    ~BenchPlay()
    {
        PlayWindow::instance()->releaseDevice();
        PlayWindow::destroy();
        PlayState::finish();
        NoteMap::destroy();
        MIDIDevices::destroy();
        MIDIDevices::setBackends(nullptr, nullptr);
    }

    void run(std::function<void(FakePlayWindowPlatform&, PlayState&)> body)
    {
        window.body = [body](FakePlayWindowPlatform& w) { body(w, *PlayState::instance()); };
        PlayState::instance()->play(&song, options);
    }
};

// A tick as the timer delivers it, one timer period after the last, without the
// frame it asks for.
void tickWithoutFrame(BenchPlay& p, PlayState& s)
{
    p.window.clock.advance(p.window.tickSeconds);
    s.paintPending = true;
    s.tick();
}

void BM_PlayingTick(benchmark::State& st)
{
    BenchPlay p;
    p.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        w.ticks(175);
        for (auto _ : st) {
            tickWithoutFrame(p, s);
            if (s.songOver) {
                st.PauseTiming();
                s.onKeyDown(vk::kSpace, 0);
                st.ResumeTiming();
            }
        }
        st.counters["songNotes"] = s.noteCount;
    });
}
BENCHMARK(BM_PlayingTick);

void BM_ReplayTickOfAFullRecording(benchmark::State& st)
{
    BenchPlay p;
    p.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        w.ticks(175);
        // The player strikes a note on every tick until the recording is full.
        const int keys[] = {'A', 'S', 'D', 'F', 'G', 'H', 'J', 'K'};
        for (int i = 0; !s.songOver; ++i) {
            s.onKeyDown(keys[i % 8], 0);
            s.onKeyUp(keys[(i + 4) % 8]);
            tickWithoutFrame(p, s);
        }
        s.onKeyDown('R', 0);
        for (auto _ : st) {
            tickWithoutFrame(p, s);
            if (!s.replaying) {
                st.PauseTiming();
                s.onKeyDown('R', 0);
                st.ResumeTiming();
            }
        }
        st.counters["records"] = s.input.recordCount;
    });
}
BENCHMARK(BM_ReplayTickOfAFullRecording);

} // namespace
