#pragma once

#include "MidiPorts.h"

#include <cstdint>

// The events of a loaded song. Each kept event of a track is one object of this
// family; the song cursor calls send on whatever comes due and uses getChannel
// and isNote to pick out the notes of the player's part.
//
// `time` holds the event's absolute tick while its track is built and seconds
// from the start of the song once the file is read.
class MIDIEvent {
public:
    virtual ~MIDIEvent() = default;

    // Sends the event to the MIDI output of the device holder: at once, or, with
    // a moment, scheduled to sound then. The work buffer is the song's, sized for
    // its longest system-exclusive event; only system-exclusive events use it.
    virtual void send(std::uint8_t* workBuffer, const SteadyTime* when = nullptr) const = 0;
    // Called once, right after `time` became seconds.
    virtual void afterTimeConversion() = 0;
    // 0 to 15 for channel events, 255 for everything else.
    virtual std::uint8_t getChannel() const { return 255; }
    virtual bool isNote() const { return false; }

    double time = 0.0;
    // Channel events: the status byte's high nibble (8 to 14). System-exclusive:
    // the whole status byte (0xF0 or 0xF7). Meta: the meta type.
    std::uint8_t status = 0;

protected:
    MIDIEvent() = default;
    MIDIEvent(const MIDIEvent&) = default;
    MIDIEvent& operator=(const MIDIEvent&) = default;
};

// Note-off (status 8) and note-on (status 9). A note-on of velocity 0 is kept as
// a note-off, so status 9 always has a non-zero velocity. The data bytes are the
// file's, 0x80 and above included; they are sent as their low seven bits (so a
// velocity of 0x80 counts as 0), and a note number of 0x80 or more has no lane and
// is not counted.
class MIDINote final : public MIDIEvent {
public:
    void send(std::uint8_t* workBuffer, const SteadyTime* when = nullptr) const override;
    void afterTimeConversion() override {}
    std::uint8_t getChannel() const override { return channel; }
    bool isNote() const override { return true; }

    std::uint8_t channel = 0;
    std::uint8_t data1 = 0; // note number
    std::uint8_t data2 = 0; // velocity
};

// Polyphonic key pressure (0xA), control change (0xB), pitch bend (0xE).
class MIDIChanDouble final : public MIDIEvent {
public:
    void send(std::uint8_t* workBuffer, const SteadyTime* when = nullptr) const override;
    void afterTimeConversion() override {}
    std::uint8_t getChannel() const override { return channel; }

    std::uint8_t channel = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

// Program change (0xC), channel pressure (0xD).
class MIDIChanSingle final : public MIDIEvent {
public:
    void send(std::uint8_t* workBuffer, const SteadyTime* when = nullptr) const override;
    void afterTimeConversion() override {}
    std::uint8_t getChannel() const override { return channel; }

    std::uint8_t channel = 0;
    std::uint8_t data1 = 0;
};

// A system-exclusive event, 0xF0 or 0xF7. `data` points into the owning track's
// copy of its chunk and stays valid as long as the track exists.
class MIDISystem final : public MIDIEvent {
public:
    // 0xF0 sends F0 and the data bytes; 0xF7 sends the data bytes alone.
    void send(std::uint8_t* workBuffer, const SteadyTime* when = nullptr) const override;
    void afterTimeConversion() override {}

    std::int32_t length = 0;
    const std::uint8_t* data = nullptr;
};

// Any meta event but a usable Set Tempo (a Set Tempo of value 0 or shorter
// than three bytes stays a meta event). It sends nothing.
class MIDIMeta final : public MIDIEvent {
public:
    void send(std::uint8_t*, const SteadyTime* = nullptr) const override {}
    void afterTimeConversion() override {}

    std::int32_t length = 0;
    const std::uint8_t* data = nullptr;
};
