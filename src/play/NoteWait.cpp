#include "NoteWait.h"

#include "MIDIFile.h"

#include <chrono>

void NoteWait::wantFrom(const TimedNote* notes, int count, double from)
{
    int index = 0;
    while (index < count && notes[index].start < from)
        ++index;
    // Back at the chord still wanted (a pause there): what was played of it stays
    // played, and its stand is the same stand.
    if (index == first && wants())
        return;
    want(notes, count, index);
}

void NoteWait::wantNext(const TimedNote* notes, int count)
{
    want(notes, count, chordEnd);
}

void NoteWait::want(const TimedNote* notes, int count, int index)
{
    first = chordEnd = index;
    toPlay.reset();
    counted = false;
    if (index >= count)
        return;
    at = notes[index].start;
    while (chordEnd < count && notes[chordEnd].start <= at + kRestrikeWindow)
        toPlay.set(notes[chordEnd++].onNote & 0x7F);
}

bool NoteWait::strike(std::uint8_t note)
{
    if (!wants() || note >= 128 || !toPlay.test(note))
        return false;
    toPlay.reset(note);
    return toPlay.none();
}

void NoteWait::stood(SteadyTime from, SteadyTime to)
{
    if (to <= from)
        return;
    waited += std::chrono::duration<double>(to - from).count();
    if (!counted)
        ++waits;
    counted = true;
}
