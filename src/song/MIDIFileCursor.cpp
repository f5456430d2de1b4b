#include "MIDIFile.h"

#include "MIDIDevices.h"
#include "NoneValue.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Events this far ahead of the clock are sent in the current call.
constexpr double kLookAhead = 0.001;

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

} // namespace

double MIDITrack::nextEventTime() const
{
    if (playIndex < 0 || playIndex >= eventCount())
        return kNoMoreEvents;
    return events[static_cast<std::size_t>(playIndex)]->time;
}

void MIDIFile::rewind()
{
    songTime = 0.0;
    for (auto& track : tracks)
        track->playIndex = 0;
}

void MIDIFile::prepareForPlay()
{
    rewind();
    workBuffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(longestSysEx) + 16);
}

void MIDIFile::advanceTo(double time, double handUntil, const SongClock& clock,
                         const std::uint8_t (&laneOfNote)[128])
{
    songTime = time;
    handOver(std::max(handUntil, time + kLookAhead), clock, laneOfNote);
}

bool MIDIFile::sendsNote(std::size_t track, const MIDIEvent& event, const std::uint8_t (&laneOfNote)[128]) const
{
    const auto& note = static_cast<const MIDINote&>(event);
    if (static_cast<std::int64_t>(track) == selectedTrack && note.channel == selectedChannel)
        return note.data1 >= 0x80 || laneOfNote[note.data1] == kNone; // else the player sounds it
    return !muteAccompaniment;
}

void MIDIFile::handOver(double limit, const SongClock& clock, const std::uint8_t (&laneOfNote)[128])
{
    const std::size_t trackTotal = tracks.size();
    for (std::size_t t = 0; t < trackTotal; ++t) {
        MIDITrack& track = *tracks[t];
        // The cursor is bounded by the event count as well as by time, so a clock
        // that runs past the end marker never reads beyond the last event.
        const auto count = static_cast<std::int32_t>(track.events.size());
        std::int32_t index = track.playIndex;
        if (index < 0 || index >= count || track.events[static_cast<std::size_t>(index)]->time > limit)
            continue; // nothing due: the usual case, kept to a few loads
        do {
            const MIDIEvent* event = track.events[static_cast<std::size_t>(index)];
            if (event->time > limit)
                break;
            track.playIndex = ++index;
            if (event->isNote() && !sendsNote(t, *event, laneOfNote))
                continue;
            const SteadyTime when = clock.momentOf(event->time);
            event->send(workBuffer.get(), &when);
        } while (index < count);
    }
}

void MIDIFile::advanceBefore(double time, double limit, const SongClock& clock,
                             const std::uint8_t (&laneOfNote)[128])
{
    songTime = std::min(time, limit);
    handOver(std::nextafter(limit, -HUGE_VAL), clock, laneOfNote);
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

void MIDIFile::cursorTo(double time)
{
    for (auto& track : tracks) {
        const auto first = std::find_if(track->events.begin(), track->events.end(),
                                        [&](const MIDIEvent* event) { return event->time >= time; });
        track->playIndex = static_cast<std::int32_t>(first - track->events.begin());
    }
    songTime = time;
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
