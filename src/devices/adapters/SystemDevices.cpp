#include "SystemDevices.h"

#include "GamepadInput.h"
#include "MIDIDevices.h"
#include "RtMidiPorts.h"
#include "SdlGamepad.h"
#include "SynthOutput.h"

void installSystemDevices()
{
    const MidiSystemApi api = midiApiFromEnvironment();
    MapperOpener synth = []() -> std::unique_ptr<MidiOutputPort> {
        return SynthOutputPort::open(SynthOptions::fromEnvironment());
    };
    MIDIDevices::setBackends(makeRtMidiOutputBackend(api, std::move(synth)), makeRtMidiInputBackend(api));
    GamepadInput::setBackend(makeSdlGamepadBackend());
}
