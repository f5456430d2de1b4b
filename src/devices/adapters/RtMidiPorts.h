#pragma once

#include "MidiPorts.h"

#include <functional>
#include <memory>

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
std::shared_ptr<MidiOutputBackend> makeRtMidiOutputBackend(MidiSystemApi api, MapperOpener mapper);
std::shared_ptr<MidiInputBackend> makeRtMidiInputBackend(MidiSystemApi api);
