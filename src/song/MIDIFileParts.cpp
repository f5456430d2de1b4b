#include "MIDIFile.h"

#include "NoneValue.h"
#include "TextFormat.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

std::vector<SongPart> MIDIFile::listParts() const
{
    std::vector<SongPart> parts;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const MIDITrack& track = *tracks[t];
        for (int channel = 0; channel < 16; ++channel) {
            if (!track.channelUsed[channel])
                continue;
            SongPart part;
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
        // A note number of 0x80 or more names no note: it is kept and sent (as its
        // low seven bits), but never counted.
        if (note->status == 9 && note->channel == channel && note->data1 < 0x80)
            ++counts[note->data1];
    }
}

namespace {

// The records of one note that are still open (end exactly 0), earliest first.
//
// A note-on closes every open record of its note, but a record it closes at time 0
// stays open, so strikes that all fall at one time would each walk all the earlier
// ones. Closing a record again at the same time changes nothing, though: the part of
// the list that the last note-on closed, at `cleanTime`, and that nothing touched
// since is skipped by a note-on at that same time. Only the front record can be
// touched meanwhile (a note-off closes the earliest open record), and records added
// after that note-on are behind it.
struct OpenRecords {
    std::vector<int> list; // record indices; the open ones are list[head] onwards
    std::size_t head = 0;
    std::size_t cleanFrom = 0; // [cleanFrom, cleanTo): closed at cleanTime, untouched since
    std::size_t cleanTo = 0;
    std::uint64_t cleanTime = 0; // the time's bits: closing is repeated only at the very same time

    bool empty() const { return head == list.size(); }
};

std::uint64_t timeBits(double time)
{
    return std::bit_cast<std::uint64_t>(time);
}

void closeByNoteOn(TimedNote& r, double time, std::uint8_t offStatus, std::uint8_t number)
{
    r.end = restrikeEnd(r.start, time, 0.0);
    r.offStatus = offStatus;
    r.offNote = number;
    r.offVelocity = 0;
}

} // namespace

std::unique_ptr<TimedNote[]> MIDIFile::buildTimedNotes(const std::uint8_t (&laneOfNote)[128], int& count,
                                                       double& songLength)
{
    rewind();
    count = 0;
    songLength = 0.0;
    for (const auto& track : tracks)
        songLength = std::max(songLength, track->endTime);

    if (selectedTrack < 0 || selectedTrack >= static_cast<std::int32_t>(tracks.size()))
        return std::make_unique<TimedNote[]>(0);
    const MIDITrack& track = *tracks[static_cast<std::size_t>(selectedTrack)];
    auto records = std::make_unique<TimedNote[]>(static_cast<std::size_t>(track.noteEventCount));

    OpenRecords open[128];

    for (const MIDIEvent* event : track.events) {
        if (!event->isNote())
            continue;
        const auto* note = static_cast<const MIDINote*>(event);
        // A note number of 0x80 or more is no note any lane could have.
        if (note->data1 >= 0x80)
            continue;
        const std::uint8_t number = note->data1;
        if (note->channel != selectedChannel || laneOfNote[number] == kNone)
            continue;
        const auto offStatus = static_cast<std::uint8_t>(0x80 | note->channel);
        const double time = note->time;
        OpenRecords& o = open[number];

        if (note->status == 9) {
            const bool sameTime = o.cleanTo > o.cleanFrom && timeBits(time) == o.cleanTime;
            const std::size_t cleanFrom = sameTime ? o.cleanFrom : o.head;
            const std::size_t cleanTo = sameTime ? o.cleanTo : o.head;
            // The records ahead of the clean part keep their order packed against
            // it, and those behind it against its end, so the clean part never moves.
            std::size_t first = cleanFrom;
            for (std::size_t i = cleanFrom; i-- > o.head;) {
                TimedNote& r = records[static_cast<std::size_t>(o.list[i])];
                closeByNoteOn(r, time, offStatus, number);
                if (r.end == 0.0)
                    o.list[--first] = o.list[i];
            }
            std::size_t kept = cleanTo;
            for (std::size_t i = cleanTo; i < o.list.size(); ++i) {
                TimedNote& r = records[static_cast<std::size_t>(o.list[i])];
                closeByNoteOn(r, time, offStatus, number);
                if (r.end == 0.0)
                    o.list[kept++] = o.list[i];
            }
            o.list.resize(kept);
            o.head = first;
            o.cleanFrom = first;
            o.cleanTo = kept;
            o.cleanTime = timeBits(time);
            if (count >= track.noteEventCount)
                break; // cannot happen: every record comes from one note event
            TimedNote& added = records[static_cast<std::size_t>(count)];
            added.start = time;
            added.end = 0.0;
            added.onStatus = static_cast<std::uint8_t>(0x90 | note->channel);
            added.onNote = number;
            added.onVelocity = note->data2 & 0x7F;
            o.list.push_back(count);
            ++count;
        } else if (!o.empty()) {
            TimedNote& r = records[static_cast<std::size_t>(o.list[o.head])];
            r.end = time;
            r.offStatus = offStatus;
            r.offNote = number;
            r.offVelocity = note->data2 & 0x7F;
            if (r.end != 0.0) {
                ++o.head;
                o.cleanFrom = std::max(o.cleanFrom, o.head);
                o.cleanTo = std::max(o.cleanTo, o.cleanFrom);
                if (o.empty()) {
                    o.list.clear();
                    o.head = o.cleanFrom = o.cleanTo = 0;
                }
            } else if (o.cleanFrom == o.head && o.cleanTo > o.head) {
                ++o.cleanFrom; // its release velocity changed: the next note-on redoes it
            }
        }
    }
    return records;
}
