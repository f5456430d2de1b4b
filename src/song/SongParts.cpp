/*
 * Offers each used track and channel pair as a selectable part, turns the selected part's laned
 * notes into timed records, and during play sends due events to the output. Each track's playIndex
 * is the shared cursor: rewind puts it at the first event, handOver moves it forward, and
 * nextEventTime reads it. prepareForPlay has to run before advance or advanceTo, since it
 * allocates the work buffer that handOver passes to each send. buildTimedNotes rewinds too, so
 * calling it during a play would start the events over.
 */
#include "MIDIFile.h"

#include "TextFormat.h"

#include <algorithm>
#include <vector>

namespace {
// The laneOfNote entry of a note that has no lane: such notes get no record and are sent to the
// output instead.
constexpr std::uint8_t kNoLane = 255;
// Notes starting this close together are two strikes of one key: the first
// closes halfway between them.
constexpr double kRestrikeWindow = 0.005;
// Events this far ahead of the clock are sent in the current call.
constexpr double kLookAhead = 0.001;
}

std::vector<SongPart> MIDIFile::listParts() const
{
    std::vector<SongPart> parts;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const MIDITrack& track = *tracks[t];
        for (int channel = 0; channel < 16; ++channel) {
            if (!track.channelUsed[channel])
                continue;
            SongPart part;
            // Packs the pair into one number, so track 2 with channel 3 gives 35; dividing by 16
            // gives the track back and the remainder the channel. The label shows that channel as
            // 4.
            part.key = static_cast<int>(t) * 16 + channel;
            if (track.name.empty())
                part.label = formatText(L"Track %d Channel %d", static_cast<int>(t), channel + 1);
            else
                part.label = formatText(L"%ls Channel %d", track.name.c_str(), channel + 1);
            parts.push_back(std::move(part));
        }
    }
    return parts;
}

void MIDITrack::countNoteOns(int channel, int (&counts)[128]) const
{
    std::fill(std::begin(counts), std::end(counts), 0);
    for (const MIDIEvent* event : events) {
        if (!event->isNote())
            continue;
        const auto* note = static_cast<const MIDINote*>(event);
        // Only status 9 counts as a strike; velocity is not looked at. The mask keeps the index
        // within the 128 counters.
        if (note->status == 9 && note->channel == channel)
            ++counts[note->data1 & 0x7F];
    }
}

double MIDITrack::nextEventTime() const
{
    // A finished or empty track has its cursor at the event count and so reports kNoMoreEvents.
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

void MIDIFile::advance(double elapsed, const std::uint8_t (&laneOfNote)[128])
{
    // Real elapsed time is scaled by the chosen tempo and accumulated, so a tempo change affects
    // only the time still to come.
    songTime += speedFactor(tempoChoice) * elapsed;
    handOver(songTime + kLookAhead, nullptr, laneOfNote);
}

void MIDIFile::advanceTo(double time, double handUntil, const SongClock& clock,
                         const std::uint8_t (&laneOfNote)[128])
{
    songTime = time;
    // handUntil can extend the look-ahead but never shorten it: at time 10, a handUntil of 9 still
    // gives 10.001, while 10.25 is taken as it is.
    handOver(std::max(handUntil, time + kLookAhead), &clock, laneOfNote);
}

void MIDIFile::handOver(double limit, const SongClock* clock, const std::uint8_t (&laneOfNote)[128])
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
        const bool playerTrack = static_cast<std::int64_t>(t) == selectedTrack;
        do {
            const MIDIEvent* event = track.events[static_cast<std::size_t>(index)];
            if (event->time > limit)
                break;
            // The cursor moves before the note filters below, so a note that is held back is also
            // consumed and does not come up again.
            track.playIndex = ++index;
            if (event->isNote()) {
                const auto* note = static_cast<const MIDINote*>(event);
                // A note of the selected part that has no lane is sent even when the accompaniment
                // is muted, because nothing else would sound it.
                if (playerTrack && note->channel == selectedChannel) {
                    if (laneOfNote[note->data1 & 0x7F] != kNoLane)
                        continue; // the player sounds it
                } else if (muteAccompaniment) {
                    continue;
                }
            }
            if (clock) {
                const SteadyTime when = clock->momentOf(event->time);
                event->send(workBuffer.get(), &when);
            } else {
                event->send(workBuffer.get());
            }
        } while (index < count);
    }
}

std::unique_ptr<TimedNote[]> MIDIFile::buildTimedNotes(const std::uint8_t (&laneOfNote)[128], int& count,
                                                       double& songLength)
{
    rewind();
    count = 0;
    songLength = 0.0;
    for (const auto& track : tracks)
        songLength = std::max(songLength, track->endTime);

    // With no valid selection the result is an empty array and a count of 0, but songLength
    // already holds the longest track's end.
    if (selectedTrack < 0 || selectedTrack >= static_cast<std::int32_t>(tracks.size()))
        return std::make_unique<TimedNote[]>(0);
    const MIDITrack& track = *tracks[static_cast<std::size_t>(selectedTrack)];
    auto records = std::make_unique<TimedNote[]>(static_cast<std::size_t>(track.noteEventCount));

    // Per note, the records still open (end exactly 0), earliest first.
    std::vector<int> open[128];

    for (const MIDIEvent* event : track.events) {
        if (!event->isNote())
            continue;
        const auto* note = static_cast<const MIDINote*>(event);
        const std::uint8_t number = note->data1 & 0x7F;
        if (note->channel != selectedChannel || laneOfNote[number] == kNoLane)
            continue;
        const auto offStatus = static_cast<std::uint8_t>(0x80 | note->channel);
        const double time = note->time;
        std::vector<int>& openOfNote = open[number];

        if (note->status == 9) {
            std::size_t stillOpen = 0;
            for (int index : openOfNote) {
                TimedNote& r = records[static_cast<std::size_t>(index)];
                // A strike at 1.000 followed by one at 1.004 ends at 1.002; followed by one at
                // 1.200 it ends at 1.200.
                r.end = (time - kRestrikeWindow > r.start) ? time : (r.start + time) / 2.0;
                r.offStatus = offStatus;
                r.offNote = number;
                r.offVelocity = 0;
                // An end of 0 also means open, so a record closed at time 0 stays listed for a
                // later event to close. Compacting in place is fine, as the write position never
                // passes the read position.
                if (r.end == 0.0)
                    openOfNote[stillOpen++] = index;
            }
            openOfNote.resize(stillOpen);
            if (count >= track.noteEventCount)
                break; // cannot happen: every record comes from one note event
            TimedNote& added = records[static_cast<std::size_t>(count)];
            added.start = time;
            added.end = 0.0;
            added.onStatus = static_cast<std::uint8_t>(0x90 | note->channel);
            added.onNote = number;
            added.onVelocity = note->data2;
            openOfNote.push_back(count);
            ++count;
        } else if (!openOfNote.empty()) {
            // A release closes the earliest open record. A note that is never released or struck
            // again keeps its end of 0.
            TimedNote& r = records[static_cast<std::size_t>(openOfNote.front())];
            r.end = time;
            r.offStatus = offStatus;
            r.offNote = number;
            r.offVelocity = note->data2;
            if (r.end != 0.0)
                openOfNote.erase(openOfNote.begin());
        }
    }
    return records;
}
