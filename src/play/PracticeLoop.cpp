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

void PracticeLoop::setLoopStart(double at)
{
    loopStart = at;
    hasLoopStart = true;
    if (hasLoopEnd && loopEnd < at + kShortestLoop)
        hasLoopEnd = false;
}

void PracticeLoop::setLoopEnd(double at)
{
    loopEnd = at;
    hasLoopEnd = true;
    if (hasLoopStart && at < loopStart + kShortestLoop)
        hasLoopStart = false;
}

std::optional<double> PracticeLoop::barLineFrom(double from, int direction, double last) const
{
    if (direction > 0) {
        const auto next = std::upper_bound(barLines.begin(), barLines.end(), from + kSameLine);
        if (next == barLines.end() || *next > last)
            return std::nullopt;
        return *next;
    }
    const auto here = std::lower_bound(barLines.begin(), barLines.end(), from - kSameLine);
    if (here == barLines.begin())
        return std::nullopt;
    return *(here - 1);
}

int PracticeLoop::barNumberAt(double at) const
{
    return static_cast<int>(std::upper_bound(barLines.begin(), barLines.end(), at + kSameLine) - barLines.begin());
}

bool PlayState::onPracticeKey(int virtualKey, bool repeat, SteadyTime keyMoment)
{
    // Before the clock runs there is no position to pause, step or loop.
    if (!song || transport.waiting())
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
        if (!transport.paused && !songOver)
            return false;
        stepBar(virtualKey == kRightKey ? 1 : -1);
        return true;
    case kLoopStartKey:
        if (repeat)
            return false;
        loop.setLoopStart(practicePosition(keyMoment));
        return true;
    case kLoopEndKey:
        if (repeat)
            return false;
        loop.setLoopEnd(practicePosition(keyMoment));
        return true;
    case kLoopClearKey:
        if (repeat)
            return false;
        loop.clearLoop();
        return true;
    default:
        return false;
    }
}

double PlayState::practicePosition(SteadyTime moment) const
{
    if (transport.paused)
        return song->songTime;
    if (songOver)
        return viewTime;
    return std::max(songTimeAt(moment), transport.start);
}

void PlayState::togglePause()
{
    MIDIDevices& devices = *MIDIDevices::instance();
    const SteadyTime now = steadytime::now();
    if (!transport.paused) {
        const double at = songTimeAt(now);
        endStand(now);
        // A jump back handed ahead and not reached is dropped with the rest.
        transport.jumpPending = false;
        devices.cancelScheduled();
        devices.resetOutput();
        transport.clock.hold(at);
        song->songTime = at;
        if (!replaying) {
            // The notes the player holds stop sounding here, so their records end here.
            startPass(at, at);
            std::fill(std::begin(input.held), std::end(input.held), false);
        }
        transport.paused = true;
        transport.pausedAt = at;
        return;
    }
    const double at = song->songTime;
    // The same stretch goes on in the same pass; a step makes a new one.
    if (!replaying && at != transport.pausedAt)
        startPass(transport.pausedAt, at);
    // What was handed ahead was dropped at the pause: the cursor hands it again, and
    // the accompaniment gets back the pedal, controllers and programs it had here.
    song->seekTo(at);
    transport.clock.start(at, now, transport.speed);
    if (replaying)
        replayHandedUntil = at;
    clicksHandedUntil = at;
    transport.paused = false;
    wantNotesFrom(at);
}

void PlayState::findBarLines()
{
    if (!loop.barLinesKnown) {
        loop.barLines = song->barTimes(songEnd + kEndMargin);
        loop.barLinesKnown = true;
    }
}

void PlayState::stepBar(int direction)
{
    findBarLines();
    const double from = transport.paused ? song->songTime : viewTime;
    const std::optional<double> line = loop.barLineFrom(from, direction, songEnd + kEndMargin);
    if (!line)
        return;
    const double to = *line;
    if (transport.paused) {
        song->songTime = to;
        transport.clock.hold(to);
    } else {
        viewTime = to;
    }
}

void PlayState::scheduleLoopJump(SteadyTime now)
{
    // A replay plays the recording as it is; a clock started past the loop's end (a
    // step beyond it) plays on to the song's end, but one started on the end itself
    // (an end set where the song was paused) goes round the loop.
    const SongClock& clock = transport.clock;
    if (!loop.loopSet() || transport.jumpPending || replaying || transport.paused || !clock.running() ||
        loop.loopEnd < clock.startTime() || transport.holding)
        return;
    if (transport.clock.songTimeAt(now + kHandAhead) < loop.loopEnd)
        return;
    // An end set where the song is now was passed by what is already handed ahead:
    // that must not sound after the jump (a note-on past the end would never end).
    for (const auto& track : song->tracks) {
        const std::int32_t handed = track->playIndex;
        if (handed > 0 && handed <= track->eventCount() &&
            track->events[static_cast<std::size_t>(handed - 1)]->time >= loop.loopEnd) {
            MIDIDevices::instance()->cancelScheduled();
            clicksHandedUntil = transport.clock.songTimeAt(now);
            break;
        }
    }
    // Everything before the loop's end, at its own moment; nothing at or after it.
    song->advanceBefore(transport.clock.songTimeAt(now), loop.loopEnd, transport.clock, lanes.laneOfNote);
    handClicks(loop.loopEnd);
    transport.handJump(loop.loopEnd, loop.loopStart, transport.clock.momentOf(loop.loopEnd));
    // The clicks go on from the loop's start, on the song's beats.
    clicksHandedUntil = loop.loopStart;
    // At the moment of the end the player's notes of this pass end; the loop's first
    // note, struck early and held, sounds on.
    loop.cutAtJump.reset();
    for (int i = input.passFirst; i < input.recordCount; ++i) {
        const TimedNote& record = input.recording[i];
        if (record.end == 0.0 && !startsNextPass(record.onNote, record.start))
            loop.cutAtJump.set(record.onNote);
    }
    for (int note = 0; note < 128; ++note)
        if (loop.cutAtJump.test(static_cast<std::size_t>(note)))
            MIDIDevices::instance()->sendShortAt(transport.jumpMoment, kNoteOff | partChannel(),
                                                 static_cast<std::uint8_t>(note), 0);
    // Then the song's own notes end, the state at the start comes back, and the
    // stretch begins again, seamlessly in time.
    song->seekTo(loop.loopStart, &transport.jumpMoment, &lanes.laneOfNote);
    wantNotesFrom(loop.loopStart);
}

bool PlayState::startsNextPass(std::uint8_t note, double struck) const
{
    // A player strikes the loop's first note a little early, before the jump: it is
    // that note when the nearest song note of its key is there, within the window
    // that pairs a player's note with a song note.
    const double window = kMatchWindow * transport.speed;
    if (struck < transport.jumpFrom - window || struck >= transport.jumpFrom)
        return false;
    const double inNextPass = struck - (transport.jumpFrom - transport.jumpTo);
    double toNext = HUGE_VAL;
    double toThis = HUGE_VAL;
    for (int i = 0; i < noteCount && songNotes[i].start < transport.jumpFrom; ++i) {
        const TimedNote& wanted = songNotes[i];
        if (wanted.onNote != note)
            continue;
        toThis = std::min(toThis, std::fabs(wanted.start - struck));
        if (wanted.start >= transport.jumpTo)
            toNext = std::min(toNext, std::fabs(wanted.start - inNextPass));
    }
    return toNext <= window && toNext < toThis;
}

void PlayState::strikeBeforeJump(std::uint8_t status, std::uint8_t note, std::uint8_t velocity, double struck)
{
    MIDIDevices& devices = *MIDIDevices::instance();
    if (!startsNextPass(note, struck)) {
        devices.sendShortAt(transport.jumpMoment, kNoteOff | partChannel(), note, 0);
        loop.cutAtJump.set(note);
    } else if (loop.cutAtJump.test(note)) {
        // Its strike before this one is ended at the jump: this one sounds again then.
        devices.sendShortAt(transport.jumpMoment, status, note, velocity);
        loop.cutAtJump.reset(note);
    }
}

void PlayState::settleLoopJump(SteadyTime now)
{
    if (!transport.jumpReached(now) || replaying)
        return;
    // The loop's first notes struck early go with the pass the jump begins, at their
    // places there: a little before its start.
    TimedNote* const first = input.recording.get() + input.passFirst;
    TimedNote* const last = input.recording.get() + input.recordCount;
    TimedNote* const carried = std::stable_partition(
        first, last, [&](const TimedNote& record) { return !startsNextPass(record.onNote, record.start); });
    const double loopLength = transport.jumpFrom - transport.jumpTo;
    for (TimedNote* record = carried; record != last; ++record) {
        record->start -= loopLength;
        if (record->end != 0.0)
            record->end -= loopLength;
    }
    startPass(transport.jumpFrom, transport.jumpTo, static_cast<int>(last - carried));
}

void PlayState::startPass(double end, double start, int carried)
{
    const int last = input.recordCount - carried;
    input.closeOpenNotes(last, end);
    if (end == start)
        return; // a pause that goes on where it stopped: the same pass
    loop.passes.push_back({input.passFirst, last, loop.passStart, end});
    input.passFirst = last;
    loop.passStart = start;
    // Each pass has the room a whole play has, so a passage practised many times
    // keeps recording every pass.
    input.makeRoom(PlayerInput::kRecordRoomPerNote * std::max(noteCount, 0));
}

void PlayState::mergePasses()
{
    if (loop.passes.empty())
        return;
    loop.passes.push_back(
        {input.passFirst, input.recordCount, loop.passStart, std::numeric_limits<double>::infinity()});
    // A pass that begins with a note struck early for the loop's first note played
    // the stretch from that strike on.
    const auto playedFrom = [&](const PracticeLoop::TakePass& pass) {
        return pass.first < pass.last ? std::min(pass.start, input.recording[pass.first].start) : pass.start;
    };
    loop.lastPass = PracticeLoop::LastPass{loop.passStart, playedFrom(loop.passes.back())};
    std::vector<TimedNote> kept;
    kept.reserve(static_cast<std::size_t>(input.recordCount));
    for (std::size_t k = 0; k < loop.passes.size(); ++k) {
        for (int i = loop.passes[k].first; i < loop.passes[k].last; ++i) {
            const TimedNote& record = input.recording[i];
            bool replaced = false;
            for (std::size_t later = k + 1; later < loop.passes.size() && !replaced; ++later)
                replaced = playedFrom(loop.passes[later]) <= record.start && record.start < loop.passes[later].end;
            if (!replaced)
                kept.push_back(record);
        }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TimedNote& a, const TimedNote& b) { return a.start < b.start; });
    std::copy(kept.begin(), kept.end(), input.recording.get());
    input.recordCount = static_cast<int>(kept.size());
    loop.passes.clear();
    input.passFirst = 0;
    loop.passStart = transport.start;
}
