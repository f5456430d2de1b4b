#pragma once

#include "MIDIDevices.h"
#include "SynthOutput.h"

#include <memory>
#include <string>

// Output device -1 is the synthesiser rendered offline, reverb and chorus off,
// so that silence after a reset is exact.
class OfflineSynthBackend : public MidiOutputBackend {
public:
    explicit OfflineSynthBackend(std::string soundFont) : soundFont(std::move(soundFont)) {}
    int deviceCount() override { return 0; }
    std::wstring deviceName(int) override { return {}; }
    std::unique_ptr<MidiOutputPort> open(int device) override
    {
        if (device != -1)
            return nullptr;
        SynthOptions options;
        options.soundFont = soundFont;
        options.offline = true;
        options.effects = false;
        auto port = SynthOutputPort::open(options);
        synth = port.get();
        return port;
    }
    std::string soundFont;
    SynthOutputPort* synth = nullptr;
};
