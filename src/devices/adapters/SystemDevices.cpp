#include "SystemDevices.h"

#include "GamepadInput.h"
#include "MIDIDevices.h"
#include "RtMidiPorts.h"
#include "SdlGamepad.h"
#include "SynthOutput.h"

#include <utility>

namespace {

// The system's outputs with the built-in synthesiser as device -1, telling why
// the synthesiser did not start: it is the output a newcomer plays on, and
// silence without a reason leaves them nothing to go on.
class SystemOutputBackend : public MidiOutputBackend {
public:
    explicit SystemOutputBackend(MidiSystemApi api)
        : synthFailure(std::make_shared<std::wstring>())
        , ports(makeRtMidiOutputBackend(api, [failure = synthFailure]() -> std::unique_ptr<MidiOutputPort> {
            return SynthOutputPort::open(SynthOptions::fromEnvironment(), failure.get());
        }))
    {
    }

    void rescan() override { ports->rescan(); }
    unsigned changeCount() override { return ports->changeCount(); }
    int deviceCount() override { return ports->deviceCount(); }
    std::wstring deviceName(int device) override { return ports->deviceName(device); }
    std::unique_ptr<MidiOutputPort> open(int device) override
    {
        synthFailure->clear();
        return ports->open(device);
    }
    std::wstring openFailure() override { return synthFailure->empty() ? ports->openFailure() : *synthFailure; }

private:
    std::shared_ptr<std::wstring> synthFailure;
    std::shared_ptr<MidiOutputBackend> ports;
};

} // namespace

void installSystemDevices()
{
    const MidiSystemApi api = midiApiFromEnvironment();
    MIDIDevices::setBackends(std::make_shared<SystemOutputBackend>(api), makeRtMidiInputBackend(api));
    GamepadInput::setBackend(makeSdlGamepadBackend());
}
