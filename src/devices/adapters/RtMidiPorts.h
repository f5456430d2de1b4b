#pragma once

// The system's MIDI ports on RtMidi (the ALSA sequencer, or JACK when chosen).
// Implements: MidiOutputBackend and MidiInputBackend; port lists that keep their
//   names until the next rescan and open the port they showed; short messages and
//   system-exclusive blocks out; reset as pedal up and all notes off on every
//   channel; input as kind msg::kMidiData with milliseconds since start, from
//   RtMidi's thread; a virtual source port for loopback checks; a JACK server
//   that stalls (runs no cycles) seen by the port as `stalled`, which sends
//   nothing and closes nothing then.
// Leaves out: sysex, clock and active sensing on input (RtMidi drops them);
//   RtMidi's own timestamps; its other APIs; starting a JACK server; any report
//   of a failed send.

#include "MidiPorts.h"

#include <functional>
#include <memory>
#include <string>

// The system's MIDI ports through RtMidi.
enum class MidiSystemApi { Alsa, Jack };

// "jack" (in any case) selects JACK; anything else, or nothing, the ALSA sequencer.
MidiSystemApi midiApiFromName(const char* name);
// Reads TONELANE_MIDI_API.
MidiSystemApi midiApiFromEnvironment();
// True when the API can start here (the ALSA sequencer exists, a JACK server runs).
bool midiApiAvailable(MidiSystemApi api);

// Opens output device -1, the "MIDI Mapper" entry; may be empty for none.
using MapperOpener = std::function<std::unique_ptr<MidiOutputPort>()>;

// Devices 0 and up are the API's output ports in its order, named as it names
// them. When the API cannot start there are no ports and nothing is reported.
// The client name is what other programs see (JACK makes it unique).
std::shared_ptr<MidiOutputBackend> makeRtMidiOutputBackend(MidiSystemApi api, MapperOpener mapper,
                                                           const std::string& clientName = "Tonelane");
std::shared_ptr<MidiInputBackend> makeRtMidiInputBackend(MidiSystemApi api,
                                                         const std::string& clientName = "Tonelane");

// A virtual output port of its own client that other programs' inputs (and the
// holder's input list) see as a source named name; null when the API cannot
// make one. For loopback checks: a stand-in for a keyboard.
std::unique_ptr<MidiOutputPort> openVirtualMidiSource(MidiSystemApi api, const std::string& clientName,
                                                      const std::string& name);
