#include "PlayState.h"

#include "MIDIDevices.h"
#include "MIDIFile.h"
#include "PlayTake.h"
#include "WindowsCodes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {
constexpr int kPauseKey = 0x50;     // P
constexpr int kPauseBreakKey = 0x13; // Pause
constexpr int kLeftKey = 0x25;
constexpr int kRightKey = 0x27;
constexpr int kLoopStartKey = 0xDB; // [
constexpr int kLoopClearKey = 0xDC; // backslash
constexpr int kLoopEndKey = 0xDD;   // ]
// Two positions this close are the same bar line.
constexpr double kSameLine = 1e-6;
constexpr std::uint8_t kNoteOff = 0x80;
} // namespace

bool PlayState::onPracticeKey(int virtualKey, bool repeat, SteadyTime keyMoment)
{
    // Before the clock runs there is no position to pause, step or loop.
    if (!song || countdown > 0.0)
        return false;
    switch (virtualKey) {
    case kPauseKey:
    case kPauseBreakKey:
        if (repeat || songOver)
            return false;
        togglePause();
        return true;
    case kLeftKey:
    case kRightKey:
        // Held down, the arrows go on stepping bar after bar.
        if (!paused && !songOver)
            return false;
        stepBar(virtualKey == kRightKey ? 1 : -1);
        return true;
    case kLoopStartKey:
        if (repeat)
            return false;
        setLoopStart(practicePosition(keyMoment));
        return true;
    case kLoopEndKey:
        if (repeat)
            return false;
        setLoopEnd(practicePosition(keyMoment));
        return true;
    case kLoopClearKey:
        if (repeat)
            return false;
        clearLoop();
        return true;
    default:
        return false;
    }
}

double PlayState::practicePosition(SteadyTime moment) const
{
    if (paused)
        return song->songTime;
    if (songOver)
        return viewTime;
    return std::max(songTimeAt(moment), kStartTime);
}

void PlayState::togglePause()
{
    MIDIDevices& devices = *MIDIDevices::instance();
    const SteadyTime now = steadytime::now();
    if (!paused) {
        const double at = songTimeAt(now);
        // A jump back handed ahead and not reached is dropped with the rest.
        jumpPending = false;
        devices.cancelScheduled();
        devices.resetOutput();
        clock.hold(at);
        song->songTime = at;
        if (!replaying) {
            // The notes the player holds stop sounding here, so their records end here.
            startPass(at, at);
            std::fill(std::begin(held), std::end(held), false);
        }
        paused = true;
        pausedAt = at;
        return;
    }
    const double at = song->songTime;
    // The same stretch goes on in the same pass; a step makes a new one.
    if (!replaying && at != pausedAt)
        startPass(pausedAt, at);
    // What was handed ahead was dropped at the pause: the cursor hands it again, and
    // the accompaniment gets back the pedal, controllers and programs it had here.
    song->seekTo(at);
    clock.start(at, now, speedFactor(song->tempoChoice));
    if (replaying)
        replayHandedUntil = at;
    paused = false;
}

void PlayState::stepBar(int direction)
{
    if (!barLinesKnown) {
        barLines = song->barTimes(songEnd + kEndMargin);
        barLinesKnown = true;
    }
    const double from = paused ? song->songTime : viewTime;
    double to = from;
    if (direction > 0) {
        const auto next = std::upper_bound(barLines.begin(), barLines.end(), from + kSameLine);
        if (next == barLines.end() || *next > songEnd + kEndMargin)
            return;
        to = *next;
    } else {
        const auto here = std::lower_bound(barLines.begin(), barLines.end(), from - kSameLine);
        if (here == barLines.begin())
            return;
        to = *(here - 1);
    }
    if (paused) {
        song->songTime = to;
        clock.hold(to);
    } else {
        viewTime = to;
    }
}

void PlayState::setLoopStart(double at)
{
    loopStart = at;
    hasLoopStart = true;
    // The newer end wins: an end that no longer comes after the start is dropped.
    if (hasLoopEnd && loopEnd < at + kShortestLoop)
        hasLoopEnd = false;
}

void PlayState::setLoopEnd(double at)
{
    loopEnd = at;
    hasLoopEnd = true;
    if (hasLoopStart && at < loopStart + kShortestLoop)
        hasLoopStart = false;
}

void PlayState::scheduleLoopJump(SteadyTime now)
{
    // A replay plays the recording as it is; a clock started past the loop's end (a
    // step beyond it) plays on to the song's end, but one started on the end itself
    // (an end set where the song was paused) goes round the loop.
    if (!loopSet() || jumpPending || replaying || paused || !clock.running() || loopEnd < clock.startTime())
        return;
    if (clock.songTimeAt(now + kHandAhead) < loopEnd)
        return;
    // An end set where the song is now was passed by what is already handed ahead:
    // that must not sound after the jump (a note-on past the end would never end).
    for (const auto& track : song->tracks) {
        const std::int32_t handed = track->playIndex;
        if (handed > 0 && handed <= track->eventCount() &&
            track->events[static_cast<std::size_t>(handed - 1)]->time >= loopEnd) {
            MIDIDevices::instance()->cancelScheduled();
            break;
        }
    }
    // Everything before the loop's end, at its own moment; nothing at or after it.
    song->advanceBefore(clock.songTimeAt(now), loopEnd, clock, laneOfNote);
    clockBeforeJump = clock;
    jumpMoment = clock.momentOf(loopEnd);
    jumpFrom = loopEnd;
    jumpTo = loopStart;
    // At the moment of the end the player's notes of this pass end; the loop's first
    // note, struck early and held, sounds on.
    cutAtJump.reset();
    for (int i = passFirst; i < recordCount; ++i) {
        const TimedNote& record = recording[i];
        if (record.end == 0.0 && !startsNextPass(record.onNote, record.start))
            cutAtJump.set(record.onNote);
    }
    for (int note = 0; note < 128; ++note)
        if (cutAtJump.test(static_cast<std::size_t>(note)))
            MIDIDevices::instance()->sendShortAt(jumpMoment, kNoteOff | partChannel(),
                                                 static_cast<std::uint8_t>(note), 0);
    // Then the song's own notes end, the state at the start comes back, and the
    // stretch begins again, seamlessly in time.
    song->seekTo(loopStart, &jumpMoment, &laneOfNote);
    clock.start(loopStart, jumpMoment, clock.factor());
    jumpPending = true;
}

bool PlayState::startsNextPass(std::uint8_t note, double struck) const
{
    // A player strikes the loop's first note a little early, before the jump: it is
    // that note when the nearest song note of its key is there, within the window
    // that pairs a player's note with a song note.
    const double window = kMatchWindow * speedFactor(tempoChoice);
    if (struck < jumpFrom - window || struck >= jumpFrom)
        return false;
    const double inNextPass = struck - (jumpFrom - jumpTo);
    double toNext = HUGE_VAL;
    double toThis = HUGE_VAL;
    for (int i = 0; i < noteCount && songNotes[i].start < jumpFrom; ++i) {
        const TimedNote& wanted = songNotes[i];
        if (wanted.onNote != note)
            continue;
        toThis = std::min(toThis, std::fabs(wanted.start - struck));
        if (wanted.start >= jumpTo)
            toNext = std::min(toNext, std::fabs(wanted.start - inNextPass));
    }
    return toNext <= window && toNext < toThis;
}

void PlayState::strikeBeforeJump(std::uint8_t status, std::uint8_t note, std::uint8_t velocity, double struck)
{
    MIDIDevices& devices = *MIDIDevices::instance();
    if (!startsNextPass(note, struck)) {
        devices.sendShortAt(jumpMoment, kNoteOff | partChannel(), note, 0);
        cutAtJump.set(note);
    } else if (cutAtJump.test(note)) {
        // Its strike before this one is ended at the jump: this one sounds again then.
        devices.sendShortAt(jumpMoment, status, note, velocity);
        cutAtJump.reset(note);
    }
}

void PlayState::settleLoopJump(SteadyTime now)
{
    if (!jumpPending || now < jumpMoment)
        return;
    jumpPending = false;
    if (replaying)
        return;
    // The loop's first notes struck early go with the pass the jump begins, at their
    // places there: a little before its start.
    TimedNote* const first = recording.get() + passFirst;
    TimedNote* const last = recording.get() + recordCount;
    TimedNote* const carried = std::stable_partition(
        first, last, [&](const TimedNote& record) { return !startsNextPass(record.onNote, record.start); });
    const double loopLength = jumpFrom - jumpTo;
    for (TimedNote* record = carried; record != last; ++record) {
        record->start -= loopLength;
        if (record->end != 0.0)
            record->end -= loopLength;
    }
    startPass(jumpFrom, jumpTo, static_cast<int>(last - carried));
}

void PlayState::startPass(double end, double start, int carried)
{
    const int last = recordCount - carried;
    // Notes still open end with their pass: the jump or the pause ended their sound.
    for (int i = passFirst; i < last; ++i) {
        TimedNote& record = recording[i];
        if (record.end != 0.0)
            continue;
        record.end = std::max(end, record.start);
        record.offStatus = static_cast<std::uint8_t>(0x80 | (record.onStatus & 0x0F));
        record.offNote = record.onNote;
        record.offVelocity = 0;
    }
    if (end == start)
        return; // a pause that goes on where it stopped: the same pass
    passes.push_back({passFirst, last, passStart, end});
    passFirst = last;
    passStart = start;
    // Each pass has the room a whole play has, so a passage practised many times
    // keeps recording every pass.
    const int room = kRecordRoomPerNote * std::max(noteCount, 0);
    if (recordCapacity - recordCount < room) {
        auto grown = std::make_unique<TimedNote[]>(static_cast<std::size_t>(recordCount + room));
        std::copy(recording.get(), recording.get() + recordCount, grown.get());
        recording = std::move(grown);
        recordCapacity = recordCount + room;
    }
}

void PlayState::mergePasses()
{
    if (passes.empty())
        return;
    passes.push_back({passFirst, recordCount, passStart, std::numeric_limits<double>::infinity()});
    // A pass that begins with a note struck early for the loop's first note played
    // the stretch from that strike on.
    const auto playedFrom = [&](const TakePass& pass) {
        return pass.first < pass.last ? std::min(pass.start, recording[pass.first].start) : pass.start;
    };
    lastPass = LastPass{passStart, playedFrom(passes.back())};
    std::vector<TimedNote> kept;
    kept.reserve(static_cast<std::size_t>(recordCount));
    for (std::size_t k = 0; k < passes.size(); ++k) {
        for (int i = passes[k].first; i < passes[k].last; ++i) {
            const TimedNote& record = recording[i];
            bool replaced = false;
            for (std::size_t later = k + 1; later < passes.size() && !replaced; ++later)
                replaced = playedFrom(passes[later]) <= record.start && record.start < passes[later].end;
            if (!replaced)
                kept.push_back(record);
        }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TimedNote& a, const TimedNote& b) { return a.start < b.start; });
    std::copy(kept.begin(), kept.end(), recording.get());
    recordCount = static_cast<int>(kept.size());
    passes.clear();
    passFirst = 0;
    passStart = kStartTime;
}
