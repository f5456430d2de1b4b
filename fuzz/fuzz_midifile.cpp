// Loads arbitrary bytes as a song and, when they are accepted, lists its parts,
// counts and times every part's notes and plays the whole song into a port
// that only counts what it is sent.

#include "MIDIDevices.h"
#include "MIDIFile.h"
#include "Message.h"
#include "SongClock.h"
#include "SteadyTime.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

class CountingPort : public MidiOutputPort {
public:
    void sendShort(std::uint32_t packed) override
    {
        // Data bytes go out as seven bits, whatever the file held.
        if ((packed & 0x808000u) != 0)
            __builtin_trap();
        checksum += packed;
    }
    bool sendLong(const std::uint8_t* bytes, std::size_t length) override
    {
        // Touch every byte so that a bad pointer or length shows up.
        for (std::size_t i = 0; i < length; ++i)
            checksum += bytes[i];
        return true;
    }
    void reset() override {}
    // Keeps time, so what the song hands over comes here on the fuzzer's thread.
    bool keepsTime() const override { return true; }
    std::uint64_t checksum = 0;
};

class CountingBackend : public MidiOutputBackend {
public:
    int deviceCount() override { return 0; }
    std::wstring deviceName(int) override { return L""; }
    std::unique_ptr<MidiOutputPort> open(int) override { return std::make_unique<CountingPort>(); }
};

bool setUp()
{
    setMessageSink([](const std::wstring&, const std::wstring&) {});
    MIDIDevices::setBackends(std::make_shared<CountingBackend>(), nullptr);
    MIDIDevices::instance()->openOutput(0);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = setUp();
    (void)ready;

    MIDIFile song;
    if (!song.load(data, size))
        return 0;

    for (const SongPart& part : song.listParts()) {
        const int track = part.key / 16;
        const int channel = part.key % 16;
        int counts[128];
        song.tracks[static_cast<std::size_t>(track)]->countNoteOns(channel, counts);

        // Lanes for every other used note, so that both the lane and the
        // no-lane paths run.
        std::uint8_t lanes[128];
        std::fill(std::begin(lanes), std::end(lanes), std::uint8_t{255});
        std::uint8_t lane = 0;
        for (int n = 0; n < 128; ++n)
            if (counts[n] > 0 && (n % 2 == 0))
                lanes[n] = lane++;

        song.selectedTrack = track;
        song.selectedChannel = channel;
        int count = 0;
        double length = 0.0;
        std::unique_ptr<TimedNote[]> notes = song.buildTimedNotes(lanes, count, length);
        for (int i = 0; i < count; ++i)
            if (notes[i].onNote > 127 || notes[i].onVelocity > 127 || notes[i].offVelocity > 127 ||
                notes[i].start < 0.0)
                __builtin_trap();

        // Play the whole song in a bounded number of steps, the last one past
        // the end of every track.
        song.prepareForPlay();
        song.muteAccompaniment = (track % 2) != 0;
        song.tempoChoice = channel % kTempoChoiceCount;
        SongClock clock;
        clock.start(0.0, steadytime::now(), speedFactor(song.tempoChoice));
        const double step = std::max(0.0172, length / 500.0) * speedFactor(song.tempoChoice);
        double time = 0.0;
        for (int i = 0; i < 600 && time <= length + 3.0; ++i) {
            time += step;
            song.advanceTo(time, time, clock, lanes);
        }
        time += length + 1.0;
        song.advanceTo(time, time, clock, lanes);
        for (const auto& t : song.tracks)
            if (t->playIndex != t->eventCount())
                __builtin_trap();
    }
    return 0;
}
