#include "MIDIFile.h"

#include "MIDIDevices.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uint8_t kTimeSignature = 0x58;
constexpr std::uint8_t kControlChange = 0xB;
constexpr std::uint8_t kProgramChange = 0xC;
constexpr std::uint8_t kChannelPressure = 0xD;
constexpr std::uint8_t kPitchBend = 0xE;
constexpr std::uint8_t kResetControllers = 121;
constexpr std::uint8_t kAllNotesOff = 123;

// Controllers whose meaning depends on the ones before them: a bank select takes
// effect at the next program change, a data entry changes the parameter selected
// last. Every one of them is sent again, in order; any other controller only with
// its latest value.
bool keepsOrder(std::uint8_t controller)
{
    switch (controller) {
    case 0:   // bank select
    case 32:  // bank select, fine
    case 6:   // data entry
    case 38:  // data entry, fine
    case 96:  // data increment
    case 97:  // data decrement
    case 98:  // parameter numbers: non-registered, then registered
    case 99:
    case 100:
    case 101:
        return true;
    default:
        return false;
    }
}

// A bar may be no shorter than this many ticks: a file that claims a metre of
// almost nothing must not make millions of bars.
constexpr double kShortestBarTicks = 1.0;
constexpr std::size_t kMostBars = 100000;

struct Metre {
    double tick;
    int beats;
    int unitPower; // the beat is a 1 / 2^unitPower note
};

} // namespace

void MIDIFile::advanceBefore(double time, double limit, const SongClock& clock,
                             const std::uint8_t (&laneOfNote)[128])
{
    songTime = std::min(time, limit);
    handOver(std::nextafter(limit, -HUGE_VAL), &clock, laneOfNote);
}

std::vector<std::uint8_t> MIDIFile::notesLeftSounding(std::uint8_t channel,
                                                      const std::uint8_t (&laneOfNote)[128]) const
{
    int sounding[128] = {};
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const MIDITrack& track = *tracks[t];
        const auto handed = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(track.playIndex, 0)), 0,
                                                    track.events.size());
        for (std::size_t i = 0; i < handed; ++i) {
            const MIDIEvent& event = *track.events[i];
            if (!event.isNote() || event.getChannel() != channel || !sendsNote(t, event, laneOfNote))
                continue;
            const auto& note = static_cast<const MIDINote&>(event);
            int& count = sounding[note.data1 & 0x7F];
            if (note.status == 9)
                ++count;
            else if (count > 0)
                --count;
        }
    }
    std::vector<std::uint8_t> notes;
    for (int note = 0; note < 128; ++note)
        if (sounding[note] > 0)
            notes.push_back(static_cast<std::uint8_t>(note));
    return notes;
}

void MIDIFile::seekTo(double time, const SteadyTime* when, const std::uint8_t (*laneOfNote)[128])
{
    // Read before the cursor moves: what it handed over is what may still sound.
    const int playerChannel = laneOfNote ? selectedChannel & 0x0F : -1;
    const std::vector<std::uint8_t> leftSounding =
        laneOfNote ? notesLeftSounding(static_cast<std::uint8_t>(playerChannel), *laneOfNote)
                   : std::vector<std::uint8_t>{};
    struct Found {
        double time;
        std::size_t track;
        std::size_t index;
        const MIDIEvent* event;
        int key;
    };
    std::vector<Found> found;
    bool channelUsed[16] = {};
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        MIDITrack& track = *tracks[t];
        std::size_t next = track.events.size();
        for (std::size_t i = 0; i < track.events.size(); ++i) {
            const MIDIEvent* event = track.events[i];
            const std::uint8_t channel = event->getChannel();
            if (channel < 16)
                channelUsed[channel] = true;
            if (event->time >= time) {
                next = std::min(next, i);
                continue;
            }
            if (channel >= 16 || event->isNote())
                continue;
            int number = 0;
            if (event->status == kControlChange)
                number = static_cast<const MIDIChanDouble*>(event)->data1 & 0x7F;
            else if (event->status != kProgramChange && event->status != kChannelPressure &&
                     event->status != kPitchBend)
                continue; // key pressure belongs to notes, which all end here
            const int key = ((event->status - kControlChange) * 16 + channel) * 128 + number;
            found.push_back({event->time, t, i, event, key});
        }
        track.playIndex = static_cast<std::int32_t>(next);
    }
    // Song order: by time, and on one time in track order, as the cursor sends them.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.time != b.time)
            return a.time < b.time;
        return a.track < b.track;
    });
    std::vector<std::size_t> latest(4 * 16 * 128, found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        latest[static_cast<std::size_t>(found[i].key)] = i;

    MIDIDevices& devices = *MIDIDevices::instance();
    const auto sendShort = [&](std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
        if (when)
            devices.sendShortAt(*when, status, data1, data2);
        else
            devices.sendShort(status, data1, data2);
    };
    // What the stretch left sounding or bent must not carry over: the notes end and
    // the controllers go back to their defaults before the song's own come again.
    for (int channel = 0; channel < 16; ++channel) {
        if (!channelUsed[channel])
            continue;
        const auto status = static_cast<std::uint8_t>(0xB0 | channel);
        if (channel == playerChannel) {
            for (const std::uint8_t note : leftSounding)
                sendShort(static_cast<std::uint8_t>(0x80 | channel), note, 0);
        } else {
            sendShort(status, kAllNotesOff, 0);
        }
        sendShort(status, kResetControllers, 0);
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Found& f = found[i];
        const bool ordered = f.event->status == kControlChange && keepsOrder(static_cast<std::uint8_t>(f.key & 0x7F));
        if (ordered || latest[static_cast<std::size_t>(f.key)] == i)
            f.event->send(workBuffer.get(), when);
    }
    songTime = time;
}

std::vector<double> MIDIFile::barTimes(double until) const
{
    std::vector<double> bars;
    // A quarter note in ticks. SMPTE time has no tempo: its quarter is taken as the
    // half second of 120 beats per minute.
    const double quarter = framesPerSecond != 0.0 ? static_cast<double>(ticksPerFrame) * framesPerSecond * 0.5
                                                  : static_cast<double>(division);
    if (!(quarter > 0.0))
        return bars;

    std::vector<Metre> metres;
    for (const auto& track : tracks) {
        for (const MIDIEvent* event : track->events) {
            if (event->getChannel() < 16 || event->isNote() || event->status != kTimeSignature)
                continue;
            // No channel, no note, and a type no system-exclusive status has: a meta event.
            const auto* meta = static_cast<const MIDIMeta*>(event);
            if (meta->length < 2 || !meta->data || meta->data[0] == 0)
                continue;
            // 1/64 is the shortest beat any score writes.
            const int power = std::min<int>(meta->data[1], 6);
            metres.push_back({static_cast<double>(secondsToTicks(event->time)), meta->data[0], power});
        }
    }
    std::stable_sort(metres.begin(), metres.end(), [](const Metre& a, const Metre& b) { return a.tick < b.tick; });

    const auto secondsAt = [this](double tick) {
        const TempoChange* k = tempoAtTick(tempoMap, tick);
        if (!k)
            return tickSpan(tick, 500000);
        return k->seconds + tickSpan(tick - static_cast<double>(k->tick), k->microsPerQuarter);
    };

    Metre metre{0.0, 4, 2};
    std::size_t next = 0;
    double tick = 0.0;
    while (bars.size() < kMostBars) {
        // Every signature at this bar line applies; the last one written wins.
        while (next < metres.size() && metres[next].tick <= tick)
            metre = metres[next++];
        const double seconds = secondsAt(tick);
        if (seconds > until)
            break;
        bars.push_back(seconds);
        const double length = std::max(metre.beats * quarter * 4.0 / static_cast<double>(1 << metre.unitPower),
                                       kShortestBarTicks);
        double following = tick + length;
        // A new metre in the middle of a bar starts a bar of its own where it stands.
        if (next < metres.size() && metres[next].tick < following)
            following = metres[next].tick;
        tick = following;
    }
    return bars;
}
