#include "PlayHarness.h"

#include <chrono>
#include <string>
#include <vector>

namespace {

SmfBytes timeSignature(int beats, int unitPower)
{
    return {static_cast<std::uint8_t>(beats), static_cast<std::uint8_t>(unitPower), 24, 8};
}

// One tick a millisecond: 3/4 at 60 beats per minute, 4/4 from the second bar (3 s),
// 120 from its second beat (4 s). The song ends at tick 7000, 5.5 s. The part plays
// 60 at 0; the bass (channel 1) 36 from 0 to 1 s.
SmfBytes metreSong()
{
    SmfTrack conductor;
    conductor.tempo(0, 1000000).meta(0, 0x58, timeSignature(3, 2));
    conductor.meta(3000, 0x58, timeSignature(4, 2)).tempo(1000, 500000).end(3000);
    SmfTrack part;
    part.noteOn(0, 0, 60, 100).noteOff(500, 0, 60).end();
    SmfTrack bass;
    bass.noteOn(0, 1, 36, 70).noteOff(1000, 1, 36).end();
    return SmfBuilder(1, 1000).track(conductor).track(part).track(bass).build();
}

SteadyTime later(SteadyTime from, double seconds)
{
    return from + std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(seconds));
}

struct Click {
    double songTime;
    int note;
};

struct ClickCase {
    const char* name;
    int tempoChoice;
    double factor;
    int countInBars;
    bool metronome;
    double clockStart; // where the lead-in begins
    std::vector<Click> clicks;
};

class PlayClicks : public ::testing::TestWithParam<ClickCase> {};

// Every click goes to the percussion channel ahead of its moment, with the moment the
// clock reaches its beat, its note-off 50 ms later; the count-in's last beat is followed
// by the song's first at song time 0, and Mute Accompaniment leaves the clicks alone.
TEST_P(PlayClicks, ClicksAreHandedAheadOnTheBeatsOfTheTempoMap)
{
    const ClickCase& c = GetParam();
    PlayHarness h;
    h.load(metreSong());
    h.options.tempoChoice = c.tempoChoice;
    h.options.countInBars = c.countInBars;
    h.options.metronome = c.metronome ? 1 : 0;
    h.options.muteAccompaniment = 1;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        EXPECT_DOUBLE_EQ(s.transport.clock.startTime(), c.clockStart);
        tickToEnd(w, s);
    });
    const SteadyTime waitEnd = TestClock::at(3.0);
    std::vector<FakeMidiOutputLog::Entry> ons, offs;
    for (const auto& e : h.midi.outputs->log->entries) {
        if (e.kind != FakeMidiOutputLog::Kind::Short || (e.packed & 0x0F) != 9)
            continue;
        ASSERT_TRUE(e.at) << "a click is scheduled, never sent at once";
        ((e.packed & 0xF0) == 0x90 ? ons : offs).push_back(e);
    }
    ASSERT_EQ(ons.size(), c.clicks.size());
    ASSERT_EQ(offs.size(), c.clicks.size());
    for (std::size_t i = 0; i < ons.size(); ++i) {
        SCOPED_TRACE(i);
        const SteadyTime due = later(waitEnd, (c.clicks[i].songTime - c.clockStart) / c.factor);
        EXPECT_EQ(ons[i].packed, noteOnMsg(c.clicks[i].note, 100, 9));
        EXPECT_LE(std::chrono::abs(*ons[i].at - due), std::chrono::microseconds(1));
        EXPECT_LT(ons[i].handed, *ons[i].at);
        EXPECT_GE(ons[i].handed + PlayState::kHandAhead + std::chrono::milliseconds(18), *ons[i].at);
        EXPECT_EQ(offs[i].packed, noteOffMsg(c.clicks[i].note, 0, 9));
        EXPECT_EQ(*offs[i].at, *ons[i].at + PlayState::kClickLength);
    }
}

const std::vector<Click> kSongBeats{{0.0, 76}, {1.0, 77}, {2.0, 77}, {3.0, 76}, {4.0, 77}, {4.5, 77}, {5.0, 77}};

std::vector<Click> withCountIn(std::vector<Click> countIn, const std::vector<Click>& song)
{
    countIn.insert(countIn.end(), song.begin(), song.end());
    return countIn;
}

INSTANTIATE_TEST_SUITE_P(
    Options, PlayClicks,
    ::testing::Values(
        ClickCase{"Off", 0, 1.0, 0, false, -2.0, {}},
        ClickCase{"MetronomeHard", 0, 1.0, 0, true, -2.0, kSongBeats},
        // One bar of 3/4 at 60 needs a longer lead-in than the usual two seconds.
        ClickCase{"CountInAndMetronomeEasy", 2, 0.5, 1, true, -3.5,
                  withCountIn({{-3.0, 76}, {-2.0, 77}, {-1.0, 77}}, kSongBeats)},
        ClickCase{"TwoBarsCountInAloneSuperEasy", 3, 0.33, 2, false, -6.5,
                  {{-6.0, 76}, {-5.0, 77}, {-4.0, 77}, {-3.0, 76}, {-2.0, 77}, {-1.0, 77}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
