#pragma once

#include "SteadyTime.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The seams between the MIDI device holder and the platform. Adapters (RtMidi,
// the built-in synthesiser) implement them; tests use recording fakes.

// One open MIDI output.
class MidiOutputPort {
public:
    virtual ~MidiOutputPort() = default;
    // A short message packed status | data1 << 8 | data2 << 16, sent at once.
    virtual void sendShort(std::uint32_t packed) = 0;
    // One system-exclusive block; returns once the bytes may be reused.
    virtual bool sendLong(const std::uint8_t* bytes, std::size_t length) = 0;
    // Turns every sounding note off and drops what is scheduled; the port stays open.
    virtual void reset() = 0;

    // True for a port that plays scheduled messages at their moments itself (the
    // built-in synthesiser renders each at its own sample). Any other port is given
    // a sender thread of the device holder's that sends each at its moment.
    virtual bool keepsTime() const { return false; }
    // A port that keeps time: the message sounds at `when` (at once when that has
    // passed); the bytes may be reused at once. Others send at once.
    virtual void sendShortAt(SteadyTime, std::uint32_t packed) { sendShort(packed); }
    virtual bool sendLongAt(SteadyTime, const std::uint8_t* bytes, std::size_t length)
    {
        return sendLong(bytes, length);
    }
    // Drops every scheduled message that has not sounded yet.
    virtual void cancelScheduled() {}
    // True while the port cannot take a message without waiting for something
    // that does not move (a JACK server that runs no cycles): a send then is
    // dropped or would hang, so the sender thread does not make it.
    virtual bool stalled() const { return false; }
};

// Lists and opens the system's MIDI outputs. Device -1 is the "MIDI Mapper"
// entry, which here is the built-in synthesiser.
class MidiOutputBackend {
public:
    virtual ~MidiOutputBackend() = default;
    // Reads the system's devices afresh. Count, names and the device numbers
    // that open takes stay those of the last reading, so a list filled from it
    // keeps meaning the devices it showed while other programs' ports come and
    // go; a backend whose devices never move needs nothing here.
    virtual void rescan() {}
    virtual int deviceCount() = 0;
    virtual std::wstring deviceName(int device) = 0;
    // Null when the device cannot be opened.
    virtual std::unique_ptr<MidiOutputPort> open(int device) = 0;
    // Why the last open failed, for the player: the cause and what to do about
    // it, a line each. Empty when the backend cannot tell.
    virtual std::wstring openFailure() { return {}; }
    // A number that moves whenever the system's ports may have come or gone since
    // it was last asked; cheap enough for a user-interface timer. Nothing is read
    // again by it: a list shows a change only after rescan.
    virtual unsigned changeCount() { return 0; }
};

class MidiInputPort;

// Called on the driver's thread for every message of an open input:
// kind 963 (data) with param1 the packed short message and param2 the time in
// milliseconds since the input was started.
using MidiInputCallback = void (*)(MidiInputPort* handle, unsigned kind,
                                   std::uintptr_t param1, std::uintptr_t param2);

// One open MIDI input. Nothing arrives before start().
class MidiInputPort {
public:
    virtual ~MidiInputPort() = default;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual void reset() = 0;
};

class MidiInputBackend {
public:
    virtual ~MidiInputBackend() = default;
    // As for the outputs.
    virtual void rescan() {}
    virtual unsigned changeCount() { return 0; }
    virtual int deviceCount() = 0;
    virtual std::wstring deviceName(int device) = 0;
    // Null when the device cannot be opened. The port calls the callback from
    // the driver's thread with itself as the handle.
    virtual std::unique_ptr<MidiInputPort> open(int device, MidiInputCallback callback) = 0;
};

// Receives the wake-up (message 963) for queued MIDI input. The Qt window
// adapters post an event; posting must be safe from any thread.
class MidiNotifyTarget {
public:
    virtual ~MidiNotifyTarget() = default;
    virtual void postMidiData() = 0;
};

// A drop-down list as the device holders fill it.
class DeviceList {
public:
    virtual ~DeviceList() = default;
    virtual void resetContent() = 0;
    virtual void addString(const std::wstring& text) = 0;
    virtual void setCurSel(int index) = 0;
};
