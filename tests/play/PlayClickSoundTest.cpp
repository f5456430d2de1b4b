// The count-in's and the metronome's clicks on the real built-in synthesiser: the
// play runs on the driven clock and the synthesiser is rendered offline in step
// with it, so each click's onset can be found at the frame of its moment.

#include "../devices/OfflineSynth.h"
#include "../devices/RealDevices.h"
#include "PlayHarness.h"
#include "SoundFontLocator.h"
#include "SynthOutput.h"

#include <cmath>
#include <vector>


// A bar's count-in and the metronome on a song at 60 beats per minute in 4/4 that
// ends at 4 s: eight clicks, at -4 s to 3 s, each heard within half a synthesiser
// block of its moment; the bar's first beats sound otherwise than the rest.
TEST(PlayClickSound, CountInAndMetronomeClicksSoundAtTheirMomentsOnTheSynthesiser)
{
    TONELANE_NEED_REAL(!findSoundFont().empty(), "no General MIDI SoundFont installed");
    PlayHarness h;
    auto backend = std::make_shared<OfflineSynthBackend>(findSoundFont());
    MIDIDevices::destroy();
    MIDIDevices::setBackends(backend, nullptr);
    h.load(songOfNotes({60}, 0, 3900));
    h.options.countInBars = 1;
    h.options.metronome = 1;
    std::vector<float> left, right;
    int rate = 0;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        ASSERT_NE(backend->synth, nullptr);
        rate = backend->synth->sampleRate();
        backend->synth->setOfflineStart(TestClock::origin());
        // Rendered up to the clock's moment after every step, as a sound card would.
        const auto renderToNow = [&] {
            const auto until = static_cast<std::size_t>(h.window.clock.seconds() * rate) / kSynthBlockFrames *
                               kSynthBlockFrames;
            const std::size_t done = left.size();
            if (until <= done)
                return;
            left.resize(until);
            right.resize(until);
            ASSERT_TRUE(backend->synth->render(left.data() + done, right.data() + done, static_cast<int>(until - done)));
        };
        renderToNow();
        while (!s.songOver && w.alive) {
            w.ticks(1);
            renderToNow();
        }
    });
    MIDIDevices::destroy();
    MIDIDevices::setBackends(nullptr, nullptr);

    ASSERT_GT(rate, 0);
    // The clock starts at -4.5 s when the wait ends at 3 s.
    std::vector<long> onsets;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i] == 0.0f && right[i] == 0.0f)
            continue;
        onsets.push_back(static_cast<long>(i));
        i += static_cast<std::size_t>(rate / 2); // the next click is a second later
    }
    ASSERT_EQ(onsets.size(), 8u);
    for (std::size_t k = 0; k < onsets.size(); ++k) {
        SCOPED_TRACE(k);
        const double songTime = -4.0 + static_cast<double>(k);
        const double ideal = (3.0 + songTime + 4.5) * rate;
        EXPECT_LE(std::fabs(static_cast<double>(onsets[k]) - ideal), kSynthBlockFrames / 2 + 2.0);
    }
    // The first 10 ms of a click, by their correlation: the bar's first beats alike,
    // the others another sound.
    const auto likeness = [&](std::size_t a, std::size_t b) {
        double ab = 0, aa = 0, bb = 0;
        for (int i = 0; i < rate / 100; ++i) {
            const double x = left[static_cast<std::size_t>(onsets[a] + i)];
            const double y = left[static_cast<std::size_t>(onsets[b] + i)];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        return ab / std::sqrt(aa * bb);
    };
    EXPECT_GT(likeness(0, 4), 0.99);
    EXPECT_GT(likeness(1, 2), 0.99);
    EXPECT_LT(likeness(0, 1), 0.9);
}
