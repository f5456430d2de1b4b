#pragma once

#include <array>
#include <cstdint>

// Which channel messages the 64-slot input ring takes, so that a stream of pressure
// or controllers while the window is busy can never push out what the play uses.
// A note-off of a key whose note-on was queued always finds a slot: one stays free
// for every such held key. Note-ons take what is left; every other message leaves
// kNoteRoom slots to the notes. Keys are told apart by note number alone, since the
// play takes a note on any channel as the part's note.
// Producer-side only: the driver's thread reads and writes it, the consumer never.
class RingRoom {
public:
    static constexpr int kNoteRoom = 16;

    // No key held: the ring is empty.
    void clear()
    {
        held.fill(false);
        heldCount = 0;
    }

    // True when the message may take one of `freeSlots`; it is then counted as queued.
    // freeSlots may be fewer than the ring has (a stale view of the consumer's
    // offset), never more.
    bool take(int freeSlots, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
    {
        const int kind = status & 0xF0;
        const bool noteOn = kind == 0x90 && data2 != 0;
        const bool noteOff = kind == 0x80 || (kind == 0x90 && data2 == 0);
        const bool isHeld = held[data1 & 0x7F];
        int keepFree; // slots that must stay free once this one is taken
        if (noteOff && isHeld)
            keepFree = heldCount - 1;
        else if (noteOn && !isHeld)
            keepFree = heldCount + 1;
        else if (noteOn || noteOff)
            keepFree = heldCount;
        else
            keepFree = heldCount + kNoteRoom;
        if (freeSlots <= keepFree)
            return false;
        if ((noteOn && !isHeld) || (noteOff && isHeld)) {
            held[data1 & 0x7F] = noteOn;
            heldCount += noteOn ? 1 : -1;
        }
        return true;
    }

private:
    std::array<bool, 128> held{};
    int heldCount = 0;
};
