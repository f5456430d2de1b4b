#pragma once

#include <string>
#include <vector>

struct TimedNote;

// How the player's notes met the song's: information shown at "SONG OVER", not a score.
struct TakeTiming {
    int onTime = 0;       // within kOnTimeWindow of the song's note
    int early = 0;        // earlier than that
    int late = 0;         // later than that
    int missed = 0;       // no note of the player near enough
    int extra = 0;        // the player's notes that played no note of the song
    int onTimeMedianMs = 0; // signed, the median offset of the notes within kOnTimeWindow
    int earlyMedianMs = 0; // how far early, the median of the early notes
    int lateMedianMs = 0;
};

inline constexpr double kOnTimeWindow = 0.050; // real seconds, as are the others here
// A player's note further than this from every song note of its key played nothing of
// the song: the song's note counts as missed.
inline constexpr double kMatchWindow = 0.250;

// Pairs each song note with the nearest unpaired note of the same key in the recording,
// song notes in order; both lists are in note-on order, on the song's timeline, which
// ran at `speed` (above 0). The windows and the medians are real time, as the player
// heard and played.
TakeTiming measureTakeTiming(const TimedNote* songNotes, int noteCount, const TimedNote* recording,
                             int recordCount, double speed);

// The lines under "SONG OVER": the counts, then the keys that work there.
std::wstring takeTimingLine(const TakeTiming& timing);
// The same counts for the pass the take ended with, after a practice made several.
std::wstring lastPassTimingLine(const TakeTiming& timing);
std::vector<std::wstring> songOverKeysLines();

// The offset of the player's taps against a click track (both in seconds, in order):
// the median of tap minus nearest click, leaving out the first kTapWarmUp taps and
// every tap more than kTapTolerance from its click; in whole ms, held to the option's
// range. Nothing when no tap is left. usedTaps, when given, gets how many taps the
// figure rests on.
inline constexpr int kTapWarmUp = 4;
inline constexpr double kTapTolerance = 0.150;
bool estimateTapOffset(const std::vector<double>& clicks, const std::vector<double>& taps,
                       int& offsetMs, int* usedTaps = nullptr);
