/*
 * Measures how closely a player's recorded notes met the song's, turns the result into the text
 * lines shown once the song is over, and saves the recording as a MIDI file. The PlayState methods
 * gather the recording, the song notes, the speed and the last pass, and hand them to free
 * functions that keep no state of their own. Positions are in song seconds, while windows and
 * medians are in real time, so the speed converts between the two. Saving starts at the key
 * handler, which asks for a target, completes the file name and passes it on to be written.
 */
#include "PlayTake.h"

#include "MIDIFile.h"
#include "PlayOptions.h"
#include "PlayState.h"
#include "TakeFile.h"
#include "TextFormat.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Takes its list by value, so the sort leaves the caller's order alone. The list must not be
// empty, which each caller checks first. An even count averages the middle two: 10, 20, 40, 50
// gives 30.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) * 0.5;
}

// Rounds to the nearest millisecond, halves away from zero, so early and late offsets round alike.
int wholeMs(double seconds)
{
    return static_cast<int>(std::lround(seconds * 1000.0));
}

} // namespace

TakeTiming measureTakeTiming(const TimedNote* songNotes, int noteCount, const TimedNote* recording,
                             int recordCount, double speed)
{
    TakeTiming timing;
    // Real seconds become song seconds here: at half speed the 0.250 s window spans 0.125 s of the
    // song.
    const double matchWindow = kMatchWindow * speed;
    // The recording's notes by key, each list in time order.
    std::vector<int> byKey[128];
    // The mask keeps the index inside the 128 lists whatever the note byte holds.
    for (int i = 0; i < recordCount; ++i)
        byKey[recording[i].onNote & 0x7F].push_back(i);
    // One flag per record, so no strike answers two song notes. A negative count is taken as zero,
    // since converted to an unsigned size it would be enormous.
    std::vector<bool> used(static_cast<std::size_t>(std::max(recordCount, 0)), false);
    // Song notes come in time order, so the first candidate of each key only moves on.
    std::size_t first[128] = {};
    std::vector<double> early, late, onTime;
    for (int n = 0; n < noteCount; ++n) {
        const TimedNote& wanted = songNotes[n];
        const std::vector<int>& candidates = byKey[wanted.onNote & 0x7F];
        std::size_t& from = first[wanted.onNote & 0x7F];
        // Records dropped here are too early for this song note and so for each later one of the
        // key. This holds only while the song notes stay in time order.
        while (from < candidates.size() && recording[candidates[from]].start < wanted.start - matchWindow)
            ++from;
        int best = -1;
        double bestDistance = matchWindow;
        for (std::size_t c = from; c < candidates.size(); ++c) {
            const int i = candidates[c];
            const double distance = std::fabs(recording[i].start - wanted.start);
            // The list is in time order, so the records after this one lie even further away.
            if (recording[i].start > wanted.start + matchWindow)
                break;
            // The <= lets a strike exactly at the window's edge count. Once a candidate is found
            // only a strictly nearer one replaces it, so of two equally near strikes the earlier
            // wins.
            if (!used[static_cast<std::size_t>(i)] && distance <= bestDistance) {
                if (best < 0 || distance < bestDistance) {
                    best = i;
                    bestDistance = distance;
                }
            }
        }
        if (best < 0) {
            ++timing.missed;
            continue;
        }
        // With song notes of one key at 1.0 and 1.2 s and a single strike at 1.15 s, at full
        // speed, the first note takes it as 150 ms late and the second is missed.
        used[static_cast<std::size_t>(best)] = true;
        // Back to real time: 0.03 song seconds late at half speed is 60 ms late to the player.
        // Negative means early.
        const double offset = (recording[best].start - wanted.start) / speed;
        // Judged in the whole milliseconds the line shows, so 50 ms reads as within.
        if (std::abs(wholeMs(offset)) <= wholeMs(kOnTimeWindow))
            onTime.push_back(offset);
        else if (offset < 0.0)
            early.push_back(-offset);
        else
            late.push_back(offset);
    }
    timing.onTime = static_cast<int>(onTime.size());
    timing.early = static_cast<int>(early.size());
    timing.late = static_cast<int>(late.size());
    // Every note the player played is counted once: paired with a song note or extra.
    timing.extra = std::max(recordCount, 0) - timing.onTime - timing.early - timing.late;
    // A median stays at its default 0 when its group is empty, and the text shows it only beside a
    // count above 0.
    if (!onTime.empty())
        timing.onTimeMedianMs = wholeMs(median(onTime));
    if (!early.empty())
        timing.earlyMedianMs = wholeMs(median(early));
    if (!late.empty())
        timing.lateMedianMs = wholeMs(median(late));
    return timing;
}

std::wstring takeTimingLine(const TakeTiming& t)
{
    // The 50 is written into the text, so it has to change together with kOnTimeWindow.
    std::wstring line = formatText(L"Within 50 ms: %d", t.onTime);
    // A sign says which way the notes lean; none on 0, which leans neither way.
    if (t.onTime > 0)
        line += formatText(t.onTimeMedianMs == 0 ? L" (median %d ms)" : L" (median %+d ms)", t.onTimeMedianMs);
    line += formatText(L"   Early: %d", t.early);
    if (t.early > 0)
        line += formatText(L" (median %d ms)", t.earlyMedianMs);
    line += formatText(L"   Late: %d", t.late);
    if (t.late > 0)
        line += formatText(L" (median %d ms)", t.lateMedianMs);
    line += formatText(L"   Missed: %d   Extra: %d", t.missed, t.extra);
    return line;
}

std::wstring lastPassTimingLine(const TakeTiming& timing)
{
    return L"Last pass: " + takeTimingLine(timing);
}

std::vector<std::wstring> songOverKeysLines()
{
    // Two short lines: one long line runs off a window of the default width.
    return {L"R replay   Space restart   Ctrl+S save the take   Esc close",
            L"drag to scroll   Left/Right bar   [ ] loop   \\ no loop"};
}

// On false, offsetMs and usedTaps are left as the caller set them.
bool estimateTapOffset(const std::vector<double>& clicks, const std::vector<double>& taps,
                       int& offsetMs, int* usedTaps)
{
    if (clicks.empty())
        return false;
    std::vector<double> distances;
    // With kTapWarmUp taps or fewer the loop never runs and there is no result.
    for (std::size_t i = kTapWarmUp; i < taps.size(); ++i) {
        const double tap = taps[i];
        // The nearest click is either the first at or after the tap or the one before it. For
        // clicks at 1.0 and 2.0 s, a tap at 1.04 s finds 2.0, then switches to 1.0 and gives +40
        // ms.
        const auto after = std::lower_bound(clicks.begin(), clicks.end(), tap);
        double nearest = after == clicks.end() ? clicks.back() : *after;
        if (after != clicks.begin() && std::fabs(tap - *(after - 1)) < std::fabs(tap - nearest))
            nearest = *(after - 1);
        const double distance = tap - nearest;
        if (std::fabs(distance) <= kTapTolerance)
            distances.push_back(distance);
    }
    if (distances.empty())
        return false;
    if (usedTaps)
        *usedTaps = static_cast<int>(distances.size());
    offsetMs = std::clamp(wholeMs(median(distances)), -playopt::kInputOffsetLimitMs,
                          playopt::kInputOffsetLimitMs);
    return true;
}

std::vector<std::wstring> PlayState::takeTimingLines() const
{
    // A take played at several speeds is measured at the one it ended with.
    const double speed = takeSpeed;
    std::vector<std::wstring> lines{
        takeTimingLine(measureTakeTiming(songNotes.get(), noteCount, input.recording.get(), input.recordCount, speed))};
    if (loop.lastPass) {
        // Both lists are in time order: the pass's share of each is a tail.
        const TimedNote* const songBegin = songNotes.get();
        const TimedNote* const recordBegin = input.recording.get();
        // This local pointer hides the member songEnd, which is a time in seconds.
        const TimedNote* songEnd = songBegin + std::max(noteCount, 0);
        const TimedNote* recordEnd = recordBegin + std::max(input.recordCount, 0);
        // When no song note starts at or after the pass's beginning this yields the end pointer,
        // and the pass is measured with zero song notes.
        const TimedNote* songFrom = std::find_if(songBegin, songEnd, [&](const TimedNote& n) {
            return n.start >= loop.lastPass->songFrom;
        });
        const TimedNote* recordsFrom = std::find_if(recordBegin, recordEnd, [&](const TimedNote& n) {
            return n.start >= loop.lastPass->recordsFrom;
        });
        lines.push_back(lastPassTimingLine(measureTakeTiming(songFrom, static_cast<int>(songEnd - songFrom),
                                                             recordsFrom, static_cast<int>(recordEnd - recordsFrom),
                                                             speed)));
    }
    // A line of its own: the take's line fills a window of the default width.
    if (wait.enabled)
        lines.push_back(wait.waits == 1 ? formatText(L"Waited: %.1f s, 1 time", wait.waited)
                                        : formatText(L"Waited: %.1f s, %d times", wait.waited, wait.waits));
    return lines;
}

double PlayState::recordingEnd() const
{
    // A 60 s song ends its recording at 63 s, or later if a record reaches beyond that.
    double end = songEnd + kEndMargin;
    for (int i = 0; i < input.recordCount; ++i)
        end = std::max({end, input.recording[i].start, input.recording[i].end});
    return end;
}

std::wstring PlayState::takeTrackName() const
{
    std::wstring name;
    if (song) {
        // Packs track and channel into one number to compare with the part's key: track 2, channel
        // 9 gives 41.
        const int key = song->selectedTrack * 16 + (song->selectedChannel & 0x0F);
        for (const SongPart& part : song->listParts())
            if (part.key == key)
                name = part.label;
        // Used when no part matches or its label is empty. The channel is stored from 0 but shown
        // from 1.
        if (name.empty())
            name = formatText(L"Track %d Channel %d", song->selectedTrack, (song->selectedChannel & 0x0F) + 1);
    }
    return name + L" (take)";
}

bool PlayState::saveTake(const TakeTarget& target)
{
    if (!song)
        return false;
    TakeContent take;
    // The recording stays owned by input; the take only points at it, so it must not be replaced
    // before the image is built.
    take.notes = input.recording.get();
    take.count = input.recordCount;
    take.recordingEnd = recordingEnd();
    take.trackName = takeTrackName();
    take.withSongTracks = target.withSongTracks;
    take.partTrack = song->selectedTrack;
    take.partChannel = song->selectedChannel & 0x0F;
    if (!saveTakeFile(target.path, buildTakeImage(*song, take)))
        return false;
#ifdef _WIN32
    const std::wstring shown = target.path.filename().wstring();
#else
    const std::wstring shown = fromUtf8(target.path.filename().string());
#endif
    takeNotice = formatText(L"Take saved: %ls", shown.c_str());
    return true;
}

void PlayState::onSaveTakeKey()
{
    if (!chooseTakeFile)
        return;
    std::optional<TakeTarget> target = chooseTakeFile();
    // The key-up of Control went to the dialog; without this a later S alone would save.
    input.controlDown = false;
    if (!target)
        return;
    // A name like "take" becomes "take.mid", while one that already has an extension keeps it.
    if (!target->path.has_extension())
        target->path += ".mid";
    saveTake(*target);
}
