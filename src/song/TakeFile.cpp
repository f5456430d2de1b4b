#include "TakeFile.h"

#include "MIDIFile.h"
#include "Message.h"
#include "SafeSave.h"
#include "TextFormat.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;

std::int32_t MIDIFile::secondsToTicks(double seconds) const
{
    if (!(seconds > 0.0))
        return 0; // also NaN
    double ticks = 0.0;
    if (tempoMap.empty()) {
        ticks = seconds / tickSpan(1.0, 500000);
    } else {
        // The last entry that starts at or before the time; for equal times the later.
        auto after = std::upper_bound(tempoMap.begin(), tempoMap.end(), seconds,
                                      [](double s, const TempoChange& c) { return s < c.seconds; });
        const TempoChange& k = (after == tempoMap.begin()) ? tempoMap.front() : *(after - 1);
        ticks = static_cast<double>(k.tick) + (seconds - k.seconds) / tickSpan(1.0, k.microsPerQuarter);
    }
    const double rounded = std::floor(ticks + 0.5);
    if (!(rounded < static_cast<double>(std::numeric_limits<std::int32_t>::max())))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

namespace {

struct TickedEvent {
    std::int64_t tick;
    std::uint8_t bytes[3];
    bool noteOff;
};

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putQuantity(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n-- > 0)
        out.push_back(static_cast<std::uint8_t>(groups[n] | (n != 0 ? 0x80 : 0)));
}

// A delta longer than a quantity of four bytes can hold (a pause of a few seconds
// in a song of 1 us per quarter note, a long stretch between two tempo changes) is
// not allowed in a file, and FluidSynth's player refuses the whole file for it: the
// wait is split by empty text events, which every reader skips.
void putDelta(std::vector<std::uint8_t>& track, std::uint64_t ticks)
{
    constexpr std::uint32_t kLongestQuantity = 0x0FFFFFFF;
    for (; ticks > kLongestQuantity; ticks -= kLongestQuantity) {
        putQuantity(track, kLongestQuantity);
        track.insert(track.end(), {0xFF, 0x01, 0x00});
    }
    putQuantity(track, static_cast<std::uint32_t>(ticks));
}

void putChunk(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t length)
{
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    putBigEndian(out, static_cast<std::uint32_t>(length), 4);
    out.insert(out.end(), data, data + length);
}

void putEndOfTrack(std::vector<std::uint8_t>& track, std::uint32_t delta)
{
    putQuantity(track, delta);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
}

std::vector<std::uint8_t> tempoTrack(const MIDIFile& song)
{
    std::vector<std::uint8_t> track;
    std::int32_t at = 0;
    // The first entry is the 120 beats per minute every song starts with; a file
    // without it reads back the same.
    for (std::size_t i = 1; i < song.tempoMap.size(); ++i) {
        const TempoChange& change = song.tempoMap[i];
        const std::int32_t tick = std::max(change.tick, at);
        putDelta(track, static_cast<std::uint64_t>(tick - at));
        track.insert(track.end(), {0xFF, 0x51, 0x03});
        putBigEndian(track, change.microsPerQuarter & 0xFFFFFF, 3);
        at = tick;
    }
    putEndOfTrack(track, 0);
    return track;
}

std::vector<std::uint8_t> noteTrack(const MIDIFile& song, const TakeContent& take)
{
    std::vector<TickedEvent> events;
    events.reserve(static_cast<std::size_t>(std::max(take.count, 0)) * 2);
    for (int i = 0; i < take.count; ++i) {
        const TimedNote& note = take.notes[i];
        const std::uint8_t channel = note.onStatus & 0x0F;
        // The last tick a song can have is the latest note-off, so a note there starts
        // a tick before it (the game's reader times no tick past it).
        const std::int64_t on = std::min(song.secondsToTicks(note.start), std::numeric_limits<std::int32_t>::max() - 1);
        const double endTime = note.end != 0.0 ? note.end : std::max(take.recordingEnd, note.start);
        // At least one tick long: note-offs go first on a shared tick, so a note ending
        // on its own starting tick would sound until the next note-off of its key.
        const std::int64_t off = std::max<std::int64_t>(song.secondsToTicks(endTime), on + 1);
        // A note-on of velocity 0 is a note-off to every reader.
        const std::uint8_t velocity = static_cast<std::uint8_t>(std::clamp<int>(note.onVelocity, 1, 127));
        events.push_back({on, {static_cast<std::uint8_t>(0x90 | channel), note.onNote, velocity}, false});
        const bool closed = note.end != 0.0 && (note.offStatus & 0xF0) == 0x80;
        const std::uint8_t offVelocity = closed ? static_cast<std::uint8_t>(note.offVelocity & 0x7F) : 0;
        events.push_back({off, {static_cast<std::uint8_t>(0x80 | channel), note.onNote, offVelocity}, true});
    }
    // Time order; on one tick the note-offs first, so a key struck again at the tick
    // its last note ends keeps the new note.
    std::stable_sort(events.begin(), events.end(), [](const TickedEvent& a, const TickedEvent& b) {
        if (a.tick != b.tick)
            return a.tick < b.tick;
        return a.noteOff && !b.noteOff;
    });

    std::vector<std::uint8_t> track;
    std::string name;
    for (wchar_t c : take.trackName)
        name.push_back(c >= 0 && c <= 0xFF ? static_cast<char>(c) : '?');
    putQuantity(track, 0);
    track.insert(track.end(), {0xFF, 0x03});
    putQuantity(track, static_cast<std::uint32_t>(name.size()));
    track.insert(track.end(), name.begin(), name.end());

    std::int64_t at = 0;
    for (const TickedEvent& event : events) {
        putDelta(track, static_cast<std::uint64_t>(event.tick - at));
        track.insert(track.end(), event.bytes, event.bytes + 3);
        at = event.tick;
    }
    putEndOfTrack(track, 0);
    return track;
}

} // namespace

std::vector<std::uint8_t> buildTakeImage(const MIDIFile& song, const TakeContent& take)
{
    std::vector<const MIDITrack*> songTracks;
    if (take.withSongTracks) {
        for (const auto& track : song.tracks)
            if (track && track->chunk && track->chunkLength >= 0)
                songTracks.push_back(track.get());
    }
    std::vector<std::uint8_t> image = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    putBigEndian(image, 1, 2);
    putBigEndian(image, static_cast<std::uint32_t>(std::min<std::size_t>(2 + songTracks.size(), 0xFFFF)), 2);
    // No loaded song has no division; 96 ticks per quarter note keeps the file readable.
    putBigEndian(image, song.division != 0 ? song.division & 0xFFFF : 96, 2);

    const std::vector<std::uint8_t> tempo = tempoTrack(song);
    putChunk(image, tempo.data(), tempo.size());
    const std::vector<std::uint8_t> notes = noteTrack(song, take);
    putChunk(image, notes.data(), notes.size());
    for (std::size_t i = 0; i < songTracks.size() && i + 2 < 0xFFFF; ++i)
        putChunk(image, songTracks[i]->chunk.get(), static_cast<std::size_t>(songTracks[i]->chunkLength));
    return image;
}

bool saveTakeFile(const fs::path& path, const std::vector<std::uint8_t>& image)
{
    const std::wstring shown = displayPath(path);
    std::error_code ec;
    // A folder under the name is no file to replace, whatever the system would say.
    if (fs::is_directory(path, ec)) {
        showMessage(kCaptionError, L"Unable to create file %ls", shown.c_str());
        return false;
    }
    const SaveOutcome saved = saveReplacing(path, image.data(), image.size(), ".tonelane-take-");
    // A take whose folder could not be synced is in place all the same and is kept.
    if (saved.done() || saved.step == SaveStep::FolderSync)
        return true;
    if (saved.step == SaveStep::NoFileName)
        showMessage(kCaptionError, L"Unable to create file %ls", shown.c_str());
    else
        showMessage(kCaptionError, L"Unable to create file %ls: %ls", shown.c_str(), saved.reason().c_str());
    return false;
}
