#include "MIDIFile.h"

#include "Message.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// Both passes run the decoder and the classifier once per event; inlining them
// into each pass is most of the reader's speed.
#if defined(__GNUC__)
#define TONELANE_HOT_INLINE __attribute__((always_inline)) inline
#else
#define TONELANE_HOT_INLINE inline
#endif

namespace {

const wchar_t* const kNotMidiFile = L"This is not a MIDI file.";
const wchar_t* const kNotFormat01 = L"This is not MIDI specification 0 or 1.";
const wchar_t* const kNotMidiTrack = L"This is not a MIDI track.";
const wchar_t* const kUnknownStatus = L"Unknown Status Event: %d\n";
const wchar_t* const kUnknownSystem = L"Unknown System Event: %d\n";

constexpr std::size_t kHeaderSize = 14;
constexpr std::size_t kChunkHeaderSize = 8;
constexpr std::size_t kMaxNameLength = 255;

std::uint32_t readBig16(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 8) | p[1];
}

std::uint32_t readBig32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A variable-length quantity, accumulated in 32 bits (longer ones wrap, as the
// file format allows at most four bytes). False when it runs past `end`.
inline bool readQuantity(const std::uint8_t* bytes, std::size_t end, std::size_t& pos, std::uint32_t& value)
{
    if (pos < end && bytes[pos] < 0x80) { // the common one-byte case
        value = bytes[pos++];
        return true;
    }
    value = 0;
    for (;;) {
        if (pos >= end)
            return false;
        const std::uint8_t b = bytes[pos++];
        value = (value << 7) | (b & 0x7Fu);
        if ((b & 0x80) == 0)
            return true;
    }
}

// The SMPTE frame rates the file format defines, as the negative high byte of
// the division; 29 stands for 29.97 drop-frame.
double smpteFrameRate(std::int8_t code)
{
    switch (code) {
    case -24: return 24.0;
    case -25: return 25.0;
    case -29: return 29.97;
    case -30: return 30.0;
    default: return 0.0;
    }
}

// A new element of a store reserved by the first pass, or null when the store
// is full: adding to a full store would move the events `events` points at.
template <typename Event>
Event* place(std::vector<Event>& store)
{
    if (store.size() == store.capacity())
        return nullptr;
    return &store.emplace_back();
}

} // namespace

double speedFactor(int tempoChoice)
{
    static constexpr double kFactors[kTempoChoiceCount] = {1.0, 0.75, 0.5, 0.33};
    if (tempoChoice < 0 || tempoChoice >= kTempoChoiceCount)
        return 1.0;
    return kFactors[tempoChoice];
}

// ---------------------------------------------------------------------------

MIDITrack::MIDITrack(MIDIFile* owner_) : owner(owner_) {}

MIDITrack::~MIDITrack() = default;

void MIDITrack::rewindChunk()
{
    cursor = 0;
    absTick = 0;
    runningNibble = 0;
    lowNibble = 0;
}

void MIDITrack::decodeEvent()
{
    decodeNext();
}

TONELANE_HOT_INLINE void MIDITrack::decodeNext()
{
    // Decoded into locals and stored once at the end: the chunk's bytes may
    // alias any member, so writing members as it goes would make the compiler
    // reload everything after every store.
    decoded = false;
    const std::uint8_t* bytes = chunk.get();
    const auto end = static_cast<std::size_t>(chunkLength);
    std::size_t pos = cursor;

    std::uint32_t eventDelta;
    if (!readQuantity(bytes, end, pos, eventDelta) || pos >= end)
        return;

    std::uint8_t status = runningNibble;
    std::uint8_t low = lowNibble;
    const std::uint8_t candidate = bytes[pos];
    if (candidate >= 0x80) {
        status = static_cast<std::uint8_t>(candidate >> 4);
        low = candidate & 0x0F;
        ++pos;
    }
    delta = eventDelta;
    runningNibble = status;
    lowNibble = low;

    if (status < 8 || (status == 0xF && low != 0x0 && low != 0x7 && low != 0xF)) {
        // The first pass refuses these by their status alone; their data need
        // not be read.
        statusNibble = status;
        next = pos;
        decoded = true;
        return;
    }

    if (status == 0xF) {
        std::uint8_t type = data1;
        if (low == 0xF) {
            if (pos >= end)
                return;
            type = bytes[pos++];
        }
        std::uint32_t length;
        if (!readQuantity(bytes, end, pos, length) || length > end - pos)
            return;
        data1 = type;
        dataLength = length;
        dataStart = pos;
        next = pos + length;
    } else if (status == 0xC || status == 0xD) {
        if (pos >= end)
            return;
        data1 = bytes[pos];
        next = pos + 1;
    } else {
        if (end - pos < 2)
            return;
        const std::uint8_t first = bytes[pos];
        const std::uint8_t second = bytes[pos + 1];
        data1 = first;
        data2 = second;
        next = pos + 2;
        // A velocity counts by the seven bits that are sent: 0x80 silences the note
        // as 0 does.
        if (status == 9 && (second & 0x7F) == 0)
            status = 8;
    }
    statusNibble = status;
    decoded = true;
}

TONELANE_HOT_INLINE MIDITrack::Kind MIDITrack::classify() const
{
    switch (statusNibble) {
    // A data byte of 0x80 or more is kept as it stands; whatever sends or looks it
    // up takes its low seven bits, so it never indexes a 128-entry table.
    case 0x8:
    case 0x9:
        return Kind::Note;
    case 0xA:
    case 0xB:
    case 0xE:
        return Kind::ChanDouble;
    case 0xC:
    case 0xD:
        return Kind::ChanSingle;
    case 0xF:
        if (lowNibble == 0x0 || lowNibble == 0x7)
            return Kind::System;
        if (lowNibble != 0xF)
            return Kind::Bad;
        if (data1 == 0x51) {
            // A Set Tempo shorter than three bytes or of value 0 has no tempo to
            // give; it stays an ordinary meta event and the tempo does not change.
            if (dataLength < 3)
                return Kind::Meta;
            const std::uint8_t* p = chunk.get() + dataStart;
            if ((p[0] | p[1] | p[2]) == 0)
                return Kind::Meta;
            return Kind::Tempo;
        }
        return Kind::Meta;
    default:
        return Kind::Bad;
    }
}

bool MIDITrack::scan(const std::uint8_t* image, std::size_t imageLength, std::size_t& position)
{
    // A chunk that is not there, or whose declared length runs past the image,
    // is refused without moving the position, so the tracks after it fail the
    // same way.
    if (position > imageLength || imageLength - position < kChunkHeaderSize
        || std::memcmp(image + position, "MTrk", 4) != 0) {
        owner->refuse(kNotMidiTrack);
        return false;
    }
    const std::uint32_t length = readBig32(image + position + 4);
    if (length > imageLength - position - kChunkHeaderSize
        || length > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        owner->refuse(kNotMidiTrack);
        return false;
    }

    chunkLength = static_cast<std::int32_t>(length);
    chunk = std::make_unique<std::uint8_t[]>(length);
    if (length > 0)
        std::memcpy(chunk.get(), image + position + kChunkHeaderSize, length);
    position += kChunkHeaderSize + length;
    rewindChunk();

    while (cursor < length) {
        decodeNext();
        if (!decoded) {
            // An event cut off by the end of its chunk.
            owner->refuse(kNotMidiTrack);
            return false;
        }
        const Kind kind = classify();
        if (kind == Kind::Bad) {
            if (statusNibble < 8)
                owner->refuse(kUnknownStatus, statusNibble);
            else
                owner->refuse(kUnknownSystem, lowNibble);
            return false;
        }
        // Ticks are 32-bit signed throughout the song; a track whose deltas add
        // up past that cannot be timed.
        const std::int64_t tick = std::int64_t{absTick} + delta;
        if (tick > std::numeric_limits<std::int32_t>::max()) {
            owner->refuse(kNotMidiTrack);
            return false;
        }

        switch (kind) {
        case Kind::Note:
            ++noteEventCount;
            channelUsed[lowNibble] = true;
            break;
        case Kind::ChanDouble:
            ++otherEventCount;
            ++chanDoubleCount;
            break;
        case Kind::ChanSingle:
            ++otherEventCount;
            ++chanSingleCount;
            break;
        case Kind::System:
            ++otherEventCount;
            ++systemCount;
            longestSysEx = std::max(longestSysEx, static_cast<std::int32_t>(dataLength));
            break;
        case Kind::Meta:
            ++otherEventCount;
            ++metaCount;
            if (data1 == 0x03) {
                // Each byte widens to the character of the same code; the name
                // ends at 255 characters or at a NUL byte, as a C string would.
                const std::uint8_t* text = chunk.get() + dataStart;
                const std::size_t limit = std::min<std::size_t>(dataLength, kMaxNameLength);
                name.clear();
                for (std::size_t i = 0; i < limit && text[i] != 0; ++i)
                    name.push_back(static_cast<wchar_t>(text[i]));
            }
            break;
        case Kind::Tempo:
            ++owner->tempoCount;
            break;
        case Kind::Bad:
            break;
        }
        absTick = static_cast<std::int32_t>(tick);
        cursor = next;
    }
    return true;
}

template <typename Event>
TONELANE_HOT_INLINE MIDIEvent* MIDITrack::placeTwoByteEvent(std::vector<Event>& store)
{
    Event* e = place(store);
    if (e != nullptr) {
        e->status = statusNibble;
        e->channel = lowNibble;
        e->data1 = data1;
        e->data2 = data2;
    }
    return e;
}

template <typename Event>
TONELANE_HOT_INLINE MIDIEvent* MIDITrack::placeDataEvent(std::vector<Event>& store, std::uint8_t status)
{
    Event* e = place(store);
    if (e != nullptr) {
        e->status = status;
        e->length = static_cast<std::int32_t>(dataLength);
        e->data = chunk.get() + dataStart;
    }
    return e;
}

void MIDITrack::buildEvents()
{
    notes.clear();
    chanDoubles.clear();
    chanSingles.clear();
    systems.clear();
    metas.clear();
    events.clear();
    // Exact sizes from the first pass: the arrays never reallocate, so the
    // pointers in `events` stay valid.
    notes.reserve(static_cast<std::size_t>(noteEventCount));
    chanDoubles.reserve(static_cast<std::size_t>(chanDoubleCount));
    chanSingles.reserve(static_cast<std::size_t>(chanSingleCount));
    systems.reserve(static_cast<std::size_t>(systemCount));
    metas.reserve(static_cast<std::size_t>(metaCount));
    events.reserve(static_cast<std::size_t>(noteEventCount) + static_cast<std::size_t>(otherEventCount));
    rewindChunk();
    playIndex = 0;

    const auto end = static_cast<std::size_t>(chunkLength);
    while (cursor < end) {
        decodeNext();
        if (!decoded)
            break; // cannot happen after a successful scan
        const double tick = static_cast<double>(absTick) + delta;

        MIDIEvent* made = nullptr;
        switch (classify()) {
        case Kind::Note:
            made = placeTwoByteEvent(notes);
            break;
        case Kind::ChanDouble:
            made = placeTwoByteEvent(chanDoubles);
            break;
        case Kind::ChanSingle:
            if (MIDIChanSingle* e = place(chanSingles)) {
                e->status = statusNibble;
                e->channel = lowNibble;
                e->data1 = data1;
                made = e;
            }
            break;
        case Kind::System:
            made = placeDataEvent(systems, static_cast<std::uint8_t>(0xF0 | lowNibble));
            break;
        case Kind::Meta:
            made = placeDataEvent(metas, data1);
            break;
        case Kind::Tempo: {
            const std::uint8_t* p = chunk.get() + dataStart;
            const std::uint32_t micros = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
            TempoChange change;
            change.tick = static_cast<std::int32_t>(tick);
            change.bpm = 60000000u / micros;
            change.microsPerQuarter = micros;
            change.seconds = 0.0;
            owner->tempoMap.push_back(change);
            break;
        }
        case Kind::Bad:
            break;
        }
        if (made != nullptr) {
            made->time = tick;
            events.push_back(made);
        }
        absTick += static_cast<std::int32_t>(delta);
        cursor = next;
    }
}

void MIDITrack::convertTimes()
{
    // The same conversion as MIDIFile::ticksToSeconds (the rule of tempoAtTick), but
    // since a track's ticks never decrease the tempo entry only ever moves forward: a
    // lookup per event makes a big song's load a third slower.
    const std::vector<TempoChange>& map = owner->tempoMap;
    std::size_t k = 0;
    for (MIDIEvent* event : events) {
        const auto tick = static_cast<std::int32_t>(event->time);
        if (map.empty()) {
            event->time = owner->ticksToSeconds(tick);
        } else {
            while (k + 1 < map.size() && map[k + 1].tick <= tick)
                ++k;
            const double ticks = static_cast<double>(std::int64_t{tick} - map[k].tick);
            event->time = map[k].seconds + owner->tickSpan(ticks, map[k].microsPerQuarter);
        }
        event->afterTimeConversion();
        endTime = event->time;
    }
}

// ---------------------------------------------------------------------------

MIDIFile::MIDIFile() = default;

MIDIFile::~MIDIFile() = default;

void MIDIFile::clear()
{
    tracks.clear();
    trackCount = 0;
    tempoCount = 0;
    tempoChoice = 0;
    valid = false;
}

void MIDIFile::refuse(const wchar_t* text, int value)
{
    // One load says what is wrong once: a damaged file whose every track fails
    // would otherwise stack up one modal box per track.
    if (refusalShown)
        return;
    refusalShown = true;
    showMessage(kCaptionError, text, value);
}

bool MIDIFile::load(const std::uint8_t* image, std::size_t length)
{
    clear();
    refusalShown = false;
    if (image == nullptr || length < kHeaderSize || std::memcmp(image, "MThd\0\0\0\6", 8) != 0) {
        refuse(kNotMidiFile);
        return false;
    }
    format = readBig16(image + 8);
    if (format >= 2) {
        refuse(kNotFormat01);
        return false;
    }
    const std::uint32_t declaredTracks = readBig16(image + 10);
    division = readBig16(image + 12);

    // A division that gives no time per tick would make every time infinite or
    // NaN: no ticks per quarter note, no ticks per frame, or a frame rate the
    // file format does not define.
    framesPerSecond = 0.0;
    ticksPerFrame = 0;
    if (division & 0x8000u) {
        framesPerSecond = smpteFrameRate(static_cast<std::int8_t>(division >> 8));
        ticksPerFrame = division & 0xFFu;
        if (framesPerSecond == 0.0 || ticksPerFrame == 0) {
            refuse(kNotMidiFile);
            return false;
        }
    } else if (division == 0) {
        refuse(kNotMidiFile);
        return false;
    }

    // Every track needs at least its 8-byte chunk header. A header that declares
    // more tracks than the image could hold is refused before anything is made,
    // so a few bytes can neither allocate thousands of tracks nor show a
    // message for each of them.
    if (declaredTracks > (length - kHeaderSize) / kChunkHeaderSize) {
        refuse(kNotMidiFile);
        return false;
    }

    trackCount = static_cast<std::int32_t>(declaredTracks);
    tracks.reserve(declaredTracks);
    workBuffer.reset();
    longestSysEx = 0;

    std::size_t position = kHeaderSize;
    bool accepted = true;
    for (std::uint32_t i = 0; i < declaredTracks; ++i) {
        tracks.push_back(std::make_unique<MIDITrack>(this));
        MIDITrack& track = *tracks.back();
        if (!track.scan(image, length, position))
            accepted = false;
        longestSysEx = std::max(longestSysEx, track.longestSysEx);
    }

    valid = accepted;
    if (!accepted)
        return false;

    tempoMap.clear();
    tempoMap.reserve(static_cast<std::size_t>(tempoCount) + 1);
    tempoMap.push_back(TempoChange{0, 120, 0.0, 500000});
    for (auto& track : tracks)
        track->buildEvents();
    buildTempoMap();
    for (auto& track : tracks)
        track->convertTimes();
    return true;
}

double MIDIFile::tickSpan(double ticks, std::uint32_t microsPerQuarter) const
{
    if (framesPerSecond != 0.0)
        return ticks / (static_cast<double>(ticksPerFrame) * framesPerSecond);
    return ticks * static_cast<double>(microsPerQuarter) / (1e6 * static_cast<double>(division));
}

void MIDIFile::buildTempoMap()
{
    std::stable_sort(tempoMap.begin(), tempoMap.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    if (tempoMap.empty())
        return;
    tempoMap[0].seconds = 0.0;
    for (std::size_t i = 1; i < tempoMap.size(); ++i) {
        const TempoChange& before = tempoMap[i - 1];
        const double ticks = static_cast<double>(std::int64_t{tempoMap[i].tick} - before.tick);
        tempoMap[i].seconds = before.seconds + tickSpan(ticks, before.microsPerQuarter);
    }
}

namespace {

template <typename Position>
const TempoChange* tempoAt(const std::vector<TempoChange>& map, double at, Position position)
{
    if (map.empty())
        return nullptr;
    const auto after = std::upper_bound(map.begin(), map.end(), at,
                                        [&](double value, const TempoChange& c) { return value < position(c); });
    return after == map.begin() ? &map.front() : &*(after - 1);
}

} // namespace

const TempoChange* tempoAtTick(const std::vector<TempoChange>& map, double tick)
{
    return tempoAt(map, tick, [](const TempoChange& c) { return static_cast<double>(c.tick); });
}

const TempoChange* tempoAtSeconds(const std::vector<TempoChange>& map, double seconds)
{
    return tempoAt(map, seconds, [](const TempoChange& c) { return c.seconds; });
}

double MIDIFile::ticksToSeconds(std::int32_t tick) const
{
    const TempoChange* k = tempoAtTick(tempoMap, tick);
    if (!k)
        return tickSpan(static_cast<double>(tick), 500000);
    const double ticks = static_cast<double>(std::int64_t{tick} - k->tick);
    return k->seconds + tickSpan(ticks, k->microsPerQuarter);
}

std::int32_t MIDIFile::secondsToTicks(double seconds) const
{
    if (!(seconds > 0.0))
        return 0; // also NaN
    const TempoChange* k = tempoAtSeconds(tempoMap, seconds);
    const double ticks = k ? static_cast<double>(k->tick) + (seconds - k->seconds) / tickSpan(1.0, k->microsPerQuarter)
                           : seconds / tickSpan(1.0, 500000);
    const double rounded = std::floor(ticks + 0.5);
    if (!(rounded < static_cast<double>(std::numeric_limits<std::int32_t>::max())))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

namespace {

constexpr std::uint8_t kTimeSignature = 0x58;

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

double MIDIFile::secondsAtTick(double tick) const
{
    const TempoChange* k = tempoAtTick(tempoMap, tick);
    if (!k)
        return tickSpan(tick, 500000);
    return k->seconds + tickSpan(tick - static_cast<double>(k->tick), k->microsPerQuarter);
}

void MIDIFile::walkBars(double until, const std::function<void(const BarSpan&, double)>& bar) const
{
    // A quarter note in ticks. SMPTE time has no tempo: its quarter is taken as the
    // half second of 120 beats per minute.
    const double quarter = framesPerSecond != 0.0 ? static_cast<double>(ticksPerFrame) * framesPerSecond * 0.5
                                                  : static_cast<double>(division);
    if (!(quarter > 0.0))
        return;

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

    Metre metre{0.0, 4, 2};
    std::size_t next = 0;
    double tick = 0.0;
    for (std::size_t count = 0; count < kMostBars; ++count) {
        // Every signature at this bar line applies; the last one written wins.
        while (next < metres.size() && metres[next].tick <= tick)
            metre = metres[next++];
        const double seconds = secondsAtTick(tick);
        if (seconds > until)
            break;
        const double beat = quarter * 4.0 / static_cast<double>(1 << metre.unitPower);
        const double length = std::max(metre.beats * beat, kShortestBarTicks);
        double following = tick + length;
        // A new metre in the middle of a bar starts a bar of its own where it stands.
        if (next < metres.size() && metres[next].tick < following)
            following = metres[next].tick;
        bar(BarSpan{tick, following - tick, std::max(beat, kShortestBarTicks)}, seconds);
        tick = following;
    }
}

std::vector<double> MIDIFile::barTimes(double until) const
{
    std::vector<double> bars;
    walkBars(until, [&](const BarSpan&, double seconds) { bars.push_back(seconds); });
    return bars;
}

std::vector<MIDIFile::Beat> MIDIFile::beatTimes(double from, double until, int barsBefore) const
{
    std::vector<Beat> beats;
    const auto add = [&](double time, int number) {
        if (time >= from && time < until)
            beats.push_back({time, number});
    };
    bool first = true;
    walkBars(until, [&](const BarSpan& bar, double seconds) {
        const int perBar = std::max(1, static_cast<int>(std::ceil(bar.length / bar.beatTicks - 1e-9)));
        if (first && barsBefore > 0) {
            // The count-in keeps the first bar's beat and tempo, before the tempo map begins.
            const TempoChange* tempo = tempoAtTick(tempoMap, 0.0);
            const double beat = tickSpan(bar.beatTicks, tempo ? tempo->microsPerQuarter : 500000);
            for (int k = barsBefore * perBar; k >= 1; --k)
                add(seconds - k * beat, perBar - (k - 1) % perBar);
        }
        first = false;
        for (int i = 0; i < perBar; ++i)
            add(i == 0 ? seconds : secondsAtTick(bar.tick + i * bar.beatTicks), i + 1);
    });
    return beats;
}
