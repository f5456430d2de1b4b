#pragma once

#include "PlayTransport.h"

#include <bitset>
#include <optional>
#include <vector>

// What the player practises with: a stretch of the song that repeats, the song's
// bar lines that the bar steps go to, and the passes of the recording that a
// repeating stretch makes. The play moves the song; this keeps where it may go.
class PracticeLoop {
public:
    // A loop shorter than this would jump back before the jump before it was heard.
    static constexpr double kShortestLoop = 0.25;

    // The newer end wins: an end that no longer comes after the start is dropped.
    void setLoopStart(double at);
    void setLoopEnd(double at);
    void clearLoop() { hasLoopStart = hasLoopEnd = false; }
    bool loopSet() const { return hasLoopStart && hasLoopEnd; }

    // The bar line after `from` (direction > 0) or before it, not past `last`;
    // nothing when there is none. barLines must be known.
    std::optional<double> barLineFrom(double from, int direction, double last) const;
    // The number of the bar `at` lies in, the first bar line's being 1; a position on a
    // bar line is in the bar it opens. 0 before the first.
    int barNumberAt(double at) const;

    // One finished pass of the recording: records [first, last) made while the song
    // ran from `start` to `end`, each record at its song time.
    struct TakePass {
        int first = 0;
        int last = 0;
        double start = 0.0;
        double end = 0.0;
    };
    // The pass a take of several passes ended with, kept by the merge: the song time
    // it began at, and its earliest record's (a note struck early for the loop's first
    // note lies before it). Its records are the merged recording's from there on.
    struct LastPass {
        double songFrom = 0.0;
        double recordsFrom = 0.0;
    };

    bool hasLoopStart = false;
    bool hasLoopEnd = false;
    double loopStart = 0.0;
    double loopEnd = 0.0;
    std::vector<double> barLines; // the song's bar lines, found as the play starts
    bool barLinesKnown = false;
    std::vector<TakePass> passes; // the finished passes, in the order played
    std::optional<LastPass> lastPass;
    double passStart = PlayTransport::kStartTime; // the song time the pass being recorded began at
    std::bitset<128> cutAtJump;   // the player's notes the jump handed over ends
};
