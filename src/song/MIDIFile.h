#pragma once

#include "MIDIEvent.h"
#include "SongClock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class MIDIFile;

// One entry of the song's tempo map.
struct TempoChange {
    std::int32_t tick = 0;
    std::uint32_t bpm = 120; // whole beats per minute, 60,000,000 / microseconds
    double seconds = 0.0;    // song time at `tick`
    // The tempo as written. Times are made from it, not from the whole bpm, so a
    // song at 92.5 beats per minute lasts what its file says.
    std::uint32_t microsPerQuarter = 500000;
};

// The entry of a sorted tempo map in force at a tick or a song time: the last one
// at or before it, the later of two on the same tick (a Set Tempo at tick 0 replaces
// the 120 beats per minute every song starts with), and the first for anything
// before the first. Null for an empty map.
const TempoChange* tempoAtTick(const std::vector<TempoChange>& map, double tick);
const TempoChange* tempoAtSeconds(const std::vector<TempoChange>& map, double seconds);

// One part of the song: a track and a channel that hold notes.
// key = track index * 16 + channel (0 to 15).
struct SongPart {
    int key = 0;
    std::wstring label;
};

// One note of a play-through, of the song's part or of the player's recording.
struct TimedNote {
    double start = 0.0;
    double end = 0.0; // 0 while the note is open
    std::uint8_t onStatus = 0; // 0x90 + channel
    std::uint8_t onNote = 0;
    std::uint8_t onVelocity = 0;
    std::uint8_t offStatus = 0; // 0x80 + channel, written when the note closes
    std::uint8_t offNote = 0;
    std::uint8_t offVelocity = 0;
};

// Two note-ons of one note this close together are two strikes of one key.
inline constexpr double kRestrikeWindow = 0.005;

// Where a note that is still open ends when the same note is struck again at `strike`:
// `lead` before the strike, except for a strike within kRestrikeWindow of the note's
// start, which closes it halfway between the two so that no note ends before it began.
inline double restrikeEnd(double start, double strike, double lead)
{
    return strike - kRestrikeWindow > start ? strike - lead : (start + strike) / 2.0;
}

// The speed choices of the play options: 0 "Hard" 1.0, 1 "Normal" 0.75,
// 2 "Easy" 0.5, 3 "Super Easy" 0.33. A choice outside the table plays at 1.0.
inline constexpr int kTempoChoiceCount = 4;
double speedFactor(int tempoChoice);

// Time reported by a track whose cursor has passed its last event.
inline constexpr double kNoMoreEvents = 1000000.0;

// One track chunk of the song.
class MIDITrack {
public:
    explicit MIDITrack(MIDIFile* owner);
    ~MIDITrack();
    MIDITrack(const MIDITrack&) = delete;
    MIDITrack& operator=(const MIDITrack&) = delete;

    // First pass over the chunk at `position` of the image: copies the chunk,
    // counts its events, reads the track name and counts the owner's tempo
    // changes. On success `position` has moved past the chunk. Gives the owner
    // its refusal message.
    bool scan(const std::uint8_t* image, std::size_t imageLength, std::size_t& position);
    // Second pass: creates the events (times in ticks) and appends the track's
    // tempo changes to the owner's tempo map.
    void buildEvents();
    // Converts every event's tick to seconds and sets endTime.
    void convertTimes();
    // Decodes the event at `cursor` into the decode results below. `decoded` is
    // false when the event runs past the end of the chunk.
    void decodeEvent();

    // Note-ons (velocity above 0) per note number of one channel.
    void countNoteOns(int channel, int (&counts)[128]) const;
    // Time of the event at playIndex, kNoMoreEvents past the last one.
    double nextEventTime() const;
    int eventCount() const { return static_cast<int>(events.size()); }

    MIDIFile* owner;
    std::wstring name; // at most 255 characters
    std::int32_t chunkLength = 0;
    std::unique_ptr<std::uint8_t[]> chunk; // the chunk's data bytes, owned
    std::size_t cursor = 0;

    // Decode results of the last decoded event.
    std::size_t next = 0;
    bool decoded = false;
    std::uint32_t delta = 0;
    std::uint32_t dataLength = 0;
    std::uint8_t statusNibble = 0;
    std::uint8_t runningNibble = 0;
    std::uint8_t lowNibble = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::size_t dataStart = 0;

    std::int32_t absTick = 0;
    std::int32_t otherEventCount = 0;
    std::int32_t noteEventCount = 0;
    bool channelUsed[16] = {};
    double endTime = 0.0;
    // The track's events in file order. The objects are owned by the track and
    // live as long as it does.
    std::vector<MIDIEvent*> events;
    std::int32_t playIndex = 0;
    std::int32_t longestSysEx = 0;

private:
    enum class Kind { Note, ChanDouble, ChanSingle, System, Meta, Tempo, Bad };
    Kind classify() const;
    void decodeNext(); // decodeEvent, inlined into the two passes
    template <typename Event>
    MIDIEvent* placeTwoByteEvent(std::vector<Event>& store);
    template <typename Event>
    MIDIEvent* placeDataEvent(std::vector<Event>& store, std::uint8_t status);
    void rewindChunk();

    std::int32_t chanDoubleCount = 0;
    std::int32_t chanSingleCount = 0;
    std::int32_t systemCount = 0;
    std::int32_t metaCount = 0;
    // Storage of the events, one array per class, each sized exactly by the
    // first pass so that building never reallocates.
    std::vector<MIDINote> notes;
    std::vector<MIDIChanDouble> chanDoubles;
    std::vector<MIDIChanSingle> chanSingles;
    std::vector<MIDISystem> systems;
    std::vector<MIDIMeta> metas;
};

// The loaded song, its tempo map and the song cursor of a play-through.
class MIDIFile {
public:
    MIDIFile();
    ~MIDIFile();
    MIDIFile(const MIDIFile&) = delete;
    MIDIFile& operator=(const MIDIFile&) = delete;

    // Reads a whole Standard MIDI File image (format 0 or 1). The image is not
    // referenced after the call. Shows the first refusal message itself (only
    // that one, however many tracks fail); returns and stores in `valid` whether
    // the file was accepted.
    bool load(const std::uint8_t* image, std::size_t length);
    // Deletes every track; tempoChoice 0, valid false.
    void clear();

    // Absolute tick to seconds through the tempo map.
    double ticksToSeconds(std::int32_t tick) const;
    // Seconds back to the nearest tick: the inverse of ticksToSeconds, through the same
    // map and the same arithmetic. Times before the song start give tick 0.
    std::int32_t secondsToTicks(double seconds) const;
    // Sorts the tempo map by tick (stable) and fills in each entry's seconds.
    void buildTempoMap();

    // Every track and channel that holds notes, tracks in order, channels 0-15.
    std::vector<SongPart> listParts() const;

    // songTime 0 and every track's playIndex 0.
    void rewind();
    // rewind, and a fresh work buffer for system-exclusive events.
    void prepareForPlay();
    // The play's step on the song clock: songTime becomes `time`, and every event
    // due up to `handUntil` (and at least up to 1 ms ahead of `time`) is handed to
    // the output with the moment the clock reaches the event's time, except the
    // notes of the player's part that have lanes (laneOfNote not 255), and other
    // parts' notes when muteAccompaniment is set.
    void advanceTo(double time, double handUntil, const SongClock& clock,
                   const std::uint8_t (&laneOfNote)[128]);
    // The play's step up to a jump back at `limit` (the end of a practice loop):
    // songTime becomes `time` (at most limit) and every event due strictly before
    // limit is handed to the output, by the same rules as advanceTo.
    void advanceBefore(double time, double limit, const SongClock& clock,
                       const std::uint8_t (&laneOfNote)[128]);
    // Moves the song cursor to `time` (the first event at or after it is next) and
    // brings the output to the state the song has there: every channel's notes
    // end, its controllers are reset, and then the controllers, program changes,
    // pitch bends and channel pressures before `time` are sent again, each only
    // once where a later one replaces it. At `when` on the steady clock, or at once.
    // With `laneOfNote` the player's part's channel keeps the notes the player holds:
    // there, in place of All Notes Off, each note the song itself handed over (by the
    // rules of advanceTo) and left sounding ends with its note-off, and the player's
    // notes are the caller's to end.
    void seekTo(double time, const SteadyTime* when = nullptr,
                const std::uint8_t (*laneOfNote)[128] = nullptr);
    // Moves the cursor to `time` (the first event at or after it is next) and sends
    // nothing: for handing over again what was handed and then cancelled before its
    // moment, when the output already has the song's state at `time`.
    void cursorTo(double time);
    // The song's bar lines in seconds, from 0 up to `until`: bars of the time
    // signatures in the song (4/4 before the first), through the tempo map.
    std::vector<double> barTimes(double until) const;
    // One beat of the song's metre: its song time and its place in the bar (1 for the
    // bar's first beat).
    struct Beat {
        double time = 0.0;
        int number = 1;
        bool barStart() const { return number == 1; }
    };
    // The beats of the time signatures from `from` up to, not including, `until`
    // (seconds), on the same bars as barTimes. `barsBefore` bars of the first metre at
    // the first tempo come before 0, ending where the first bar begins: a count-in.
    std::vector<Beat> beatTimes(double from, double until, int barsBefore = 0) const;

    // The notes of the player's part (selectedTrack, selectedChannel) that have
    // lanes, in note-on order; count and songLength (the latest track end) are
    // set too. Never null.
    std::unique_ptr<TimedNote[]> buildTimedNotes(const std::uint8_t (&laneOfNote)[128], int& count,
                                                 double& songLength);

    std::int32_t trackCount = 0;
    std::uint32_t division = 0;
    std::uint32_t format = 0;
    std::vector<std::unique_ptr<MIDITrack>> tracks;
    bool valid = false;
    double songTime = 0.0;
    std::int32_t tempoChoice = 0;
    std::int32_t selectedTrack = 0;
    std::int32_t selectedChannel = 0;
    bool muteAccompaniment = false;
    std::int32_t longestSysEx = 0;
    std::unique_ptr<std::uint8_t[]> workBuffer;
    std::int32_t tempoCount = 0;
    std::vector<TempoChange> tempoMap;

private:
    friend class MIDITrack;
    // Schedules every event not handed over yet whose time is at most limit.
    void handOver(double limit, const SongClock& clock, const std::uint8_t (&laneOfNote)[128]);
    // Whether the cursor sends this note of track `track`: not the notes the player
    // sounds, nor other parts' notes with muteAccompaniment.
    bool sendsNote(std::size_t track, const MIDIEvent& note, const std::uint8_t (&laneOfNote)[128]) const;
    // The notes on `channel` that the cursor handed over and whose note-off it has not.
    std::vector<std::uint8_t> notesLeftSounding(std::uint8_t channel, const std::uint8_t (&laneOfNote)[128]) const;
    // Seconds for `ticks` ticks at a tempo of microseconds per quarter note:
    // metrical division, or SMPTE frames when framesPerSecond is set.
    double tickSpan(double ticks, std::uint32_t microsPerQuarter) const;
    // A bar of the song's metre, in ticks.
    struct BarSpan {
        double tick;
        double length;
        double beatTicks;
    };
    // Calls `bar` with each bar line up to `until` seconds and its seconds, in order.
    void walkBars(double until, const std::function<void(const BarSpan&, double)>& bar) const;
    double secondsAtTick(double tick) const;
    // Shows the load's refusal message (text, with `value` for its %d) unless this
    // load has shown one already.
    void refuse(const wchar_t* text, int value = 0);
    bool refusalShown = false;
    double framesPerSecond = 0.0; // SMPTE frame rate, 0 for metrical time
    std::uint32_t ticksPerFrame = 0;
};
