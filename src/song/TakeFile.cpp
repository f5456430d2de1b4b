#include "TakeFile.h"

#include "MIDIFile.h"
#include "Message.h"
#include "SafeSave.h"
#include "TextFormat.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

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

// One event of a song track's chunk, as the game's reader decoded it.
struct ChunkEvent {
    std::int64_t tick;
    std::uint32_t delta;
    std::uint8_t status;      // the status byte in force, running status resolved
    std::uint8_t metaType;    // for status 0xFF
    std::uint8_t data2;       // for channel events with two data bytes
    const std::uint8_t* body; // the bytes after the delta, up to the next event
    std::size_t bodyLength;
    bool statusWritten;       // the body starts with the status byte

    std::uint8_t kind() const { return status >> 4; }
    std::uint8_t channel() const { return status & 0x0F; }
    bool isNoteOf(int part) const { return (kind() == 0x8 || kind() == 0x9) && channel() == part; }
    bool isNoteOnOf(int part) const { return kind() == 0x9 && data2 != 0 && channel() == part; }
};

// Walks a track's chunk with the game's own decoder, so that every event is seen
// at the very tick and with the very bytes the reader gave it; `visit` returns false
// to stop.
template <typename Visit>
void walkChunk(const MIDITrack& track, Visit visit)
{
    if (!track.chunk || track.chunkLength <= 0)
        return;
    MIDITrack walker(nullptr);
    walker.chunkLength = track.chunkLength;
    walker.chunk = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(track.chunkLength));
    std::copy(track.chunk.get(), track.chunk.get() + track.chunkLength, walker.chunk.get());
    const std::uint8_t* bytes = walker.chunk.get();
    const auto end = static_cast<std::size_t>(track.chunkLength);
    std::int64_t tick = 0;
    while (walker.cursor < end) {
        walker.decodeEvent();
        if (!walker.decoded || walker.statusNibble < 8 || walker.next > end)
            return;
        std::size_t body = walker.cursor;
        while (body < end && (bytes[body] & 0x80) != 0)
            ++body;
        ++body; // the delta's last byte
        tick += walker.delta;
        const std::uint8_t status = static_cast<std::uint8_t>(walker.runningNibble << 4 | walker.lowNibble);
        const ChunkEvent event{tick, walker.delta, status, walker.data1, walker.data2, bytes + body,
                               walker.next - body, bytes[body] >= 0x80};
        if (!visit(event))
            return;
        walker.cursor = walker.next;
    }
}

// An event of the take's first track: a tempo change or a signature, with its bytes.
struct FrameEvent {
    std::int64_t tick;
    std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> tempoTrack(const MIDIFile& song)
{
    std::vector<FrameEvent> frame;
    // The first entry is the 120 beats per minute every song starts with; a file
    // without it reads back the same.
    for (std::size_t i = 1; i < song.tempoMap.size(); ++i) {
        std::vector<std::uint8_t> bytes = {0xFF, 0x51, 0x03};
        putBigEndian(bytes, song.tempoMap[i].microsPerQuarter & 0xFFFFFF, 3);
        frame.push_back({std::max(song.tempoMap[i].tick, 0), std::move(bytes)});
    }
    // A notation program reads the metre and the key from here, and a renderer that
    // is given the take alone has nothing else to read them from.
    for (const auto& track : song.tracks) {
        walkChunk(*track, [&](const ChunkEvent& event) {
            if (event.status == 0xFF && (event.metaType == 0x58 || event.metaType == 0x59))
                frame.push_back({event.tick, std::vector<std::uint8_t>(event.body, event.body + event.bodyLength)});
            return true;
        });
    }
    std::stable_sort(frame.begin(), frame.end(),
                     [](const FrameEvent& a, const FrameEvent& b) { return a.tick < b.tick; });

    std::vector<std::uint8_t> track;
    std::int64_t at = 0;
    for (const FrameEvent& event : frame) {
        putDelta(track, static_cast<std::uint64_t>(event.tick - at));
        track.insert(track.end(), event.bytes.begin(), event.bytes.end());
        at = event.tick;
    }
    putEndOfTrack(track, 0);
    return track;
}

const MIDITrack* partTrackOf(const MIDIFile& song, const TakeContent& take)
{
    if (take.partTrack < 0 || static_cast<std::size_t>(take.partTrack) >= song.tracks.size())
        return nullptr;
    return song.tracks[static_cast<std::size_t>(take.partTrack)].get();
}

// The part's bank selects, program changes and other controllers up to its first
// note, in the order the song gives them: without them a renderer plays the take on
// a piano whatever the part's instrument was.
void putPartSetUp(std::vector<std::uint8_t>& track, const MIDIFile& song, const TakeContent& take)
{
    const MIDITrack* part = partTrackOf(song, take);
    if (!part)
        return;
    walkChunk(*part, [&](const ChunkEvent& event) {
        if (event.isNoteOnOf(take.partChannel))
            return false;
        if ((event.kind() == 0xB || event.kind() == 0xC) && event.channel() == take.partChannel) {
            putQuantity(track, 0);
            track.push_back(event.status);
            track.insert(track.end(), event.body + (event.statusWritten ? 1 : 0), event.body + event.bodyLength);
        }
        return true;
    });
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
    putPartSetUp(track, song, take);

    std::int64_t at = 0;
    for (const TickedEvent& event : events) {
        putDelta(track, static_cast<std::uint64_t>(event.tick - at));
        track.insert(track.end(), event.bytes, event.bytes + 3);
        at = event.tick;
    }
    putEndOfTrack(track, 0);
    return track;
}

// The part's own track without the part's notes: the take plays them, and a song
// track that kept them would double every one. Every other event stays, at its tick.
std::vector<std::uint8_t> withoutPartNotes(const MIDITrack& source, int channel)
{
    std::vector<std::uint8_t> track;
    std::uint64_t carried = 0;
    walkChunk(source, [&](const ChunkEvent& event) {
        carried += event.delta;
        if (event.isNoteOf(channel))
            return true;
        putDelta(track, carried);
        carried = 0;
        // The event whose status it ran on may be gone.
        if (!event.statusWritten)
            track.push_back(event.status);
        track.insert(track.end(), event.body, event.body + event.bodyLength);
        return true;
    });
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
    const MIDITrack* part = partTrackOf(song, take);
    for (std::size_t i = 0; i < songTracks.size() && i + 2 < 0xFFFF; ++i) {
        if (songTracks[i] == part) {
            const std::vector<std::uint8_t> others = withoutPartNotes(*part, take.partChannel);
            putChunk(image, others.data(), others.size());
        } else {
            putChunk(image, songTracks[i]->chunk.get(), static_cast<std::size_t>(songTracks[i]->chunkLength));
        }
    }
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
