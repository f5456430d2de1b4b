#include "MIDIDevices.h"

#include "Message.h"
#include "WindowsCodes.h"
#include "TimedSenderPort.h"

#include <algorithm>
#include <utility>

namespace {

// The callback thread reads the holder pointer, so it is published atomically.
std::atomic<MIDIDevices*> holder{nullptr};
std::shared_ptr<MidiOutputBackend> outputBackend;
std::shared_ptr<MidiInputBackend> inputBackend;

int outputCount()
{
    return outputBackend ? outputBackend->deviceCount() : 0;
}

int inputCount()
{
    return inputBackend ? inputBackend->deviceCount() : 0;
}

} // namespace

MIDIDevices::MIDIDevices() : inQueue(new MIDIInEntry[kRingSlots]()) {}

MIDIDevices::~MIDIDevices() = default;

MIDIDevices* MIDIDevices::instance()
{
    MIDIDevices* devices = holder.load(std::memory_order_acquire);
    if (!devices) {
        devices = new MIDIDevices();
        holder.store(devices, std::memory_order_release);
    }
    return devices;
}

void MIDIDevices::destroy()
{
    MIDIDevices* devices = holder.load(std::memory_order_acquire);
    if (!devices)
        return;
    devices->closeInput();
    devices->closeOutput();
    holder.store(nullptr, std::memory_order_release);
    delete devices;
}

void MIDIDevices::setBackends(std::shared_ptr<MidiOutputBackend> outputs,
                              std::shared_ptr<MidiInputBackend> inputs)
{
    outputBackend = std::move(outputs);
    inputBackend = std::move(inputs);
}

bool MIDIDevices::fillOutputList(DeviceList& list)
{
    list.resetContent();
    list.addString(L"MIDI Mapper");
    if (outputBackend)
        outputBackend->rescan();
    for (int i = 0; i < outputCount(); ++i)
        list.addString(outputBackend->deviceName(i));
    list.setCurSel(0);
    return true;
}

void MIDIDevices::openOutput(int listIndex)
{
    // Replacing an open port without closing it would leave its notes sounding.
    closeOutput();
    const int device = listIndex - 1;
    // Below -1 there is no device either: a list without selection gives -1.
    if (device < -1 || device >= outputCount()) {
        showMessage(kCaptionError, L"Invalid MIDI selection");
        return;
    }
    if (!openOutputPort(device)) {
        // The message stays the first line; what the backend knows of the cause follows.
        const std::wstring cause = outputBackend ? outputBackend->openFailure() : std::wstring();
        if (cause.empty())
            showMessage(kCaptionError, L"Cannot open MIDI device");
        else
            showMessage(kCaptionError, L"Cannot open MIDI device\n%ls", cause.c_str());
        return;
    }
    if (device >= 0)
        outputFollowed = {outputBackend->deviceName(device), false};
    portsSeen = portChanges();
}

bool MIDIDevices::openOutputPort(int device)
{
    if (outputBackend)
        midiOut = outputBackend->open(device);
    if (!midiOut)
        return false;
    // A port that cannot play a message at a given moment gets a thread that
    // sends each one then.
    if (!midiOut->keepsTime())
        midiOut = std::make_unique<TimedSenderPort>(std::move(midiOut));
    return true;
}

void MIDIDevices::closeOutput()
{
    outputFollowed = {};
    closeOutputPort();
}

void MIDIDevices::closeOutputPort()
{
    if (!midiOut)
        return;
    midiOut->cancelScheduled();
    midiOut->reset();
    midiOut.reset();
}

void MIDIDevices::resetOutput()
{
    if (midiOut)
        midiOut->reset();
}

void MIDIDevices::sendShort(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    if (midiOut)
        midiOut->sendShort(std::uint32_t{status} | std::uint32_t{data1} << 8 |
                           std::uint32_t{data2} << 16);
}

void MIDIDevices::sendLong(const std::uint8_t* bytes, std::uint32_t length)
{
    if (!midiOut || !bytes || length == 0)
        return;
    midiOut->sendLong(bytes, length); // a failed send is not reported
}

void MIDIDevices::sendShortAt(SteadyTime when, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    if (midiOut)
        midiOut->sendShortAt(when, std::uint32_t{status} | std::uint32_t{data1} << 8 |
                                       std::uint32_t{data2} << 16);
}

void MIDIDevices::sendLongAt(SteadyTime when, const std::uint8_t* bytes, std::uint32_t length)
{
    if (!midiOut || !bytes || length == 0)
        return;
    midiOut->sendLongAt(when, bytes, length);
}

void MIDIDevices::cancelScheduled()
{
    if (midiOut)
        midiOut->cancelScheduled();
}

bool MIDIDevices::fillInputList(DeviceList& list, bool warnIfNone)
{
    if (inputBackend)
        inputBackend->rescan();
    listInputs(list);
    if (inputCount() == 0) {
        if (warnIfNone)
            showMessage(kCaptionError, L"There are no MIDI devices");
        return false;
    }
    list.setCurSel(0);
    return true;
}

void MIDIDevices::listInputs(DeviceList& list)
{
    list.resetContent();
    // The count is asked on every step; it stays that of the last reading.
    for (int i = 0; i < inputCount(); ++i)
        list.addString(inputBackend->deviceName(i));
}

bool MIDIDevices::openInput(int deviceIndex, MidiNotifyTarget* window)
{
    closeInput();
    if (static_cast<unsigned>(deviceIndex) >= static_cast<unsigned>(inputCount())) {
        showMessage(kCaptionError, L"Invalid MIDI selection");
        return false;
    }
    if (!openInputPort(deviceIndex, window)) {
        showMessage(kCaptionError, L"Cannot open MIDI device");
        return false;
    }
    inputFollowed = {inputBackend->deviceName(deviceIndex), false};
    portsSeen = portChanges();
    return true;
}

bool MIDIDevices::openInputPort(int deviceIndex, MidiNotifyTarget* window)
{
    std::unique_ptr<MidiInputPort> port = inputBackend->open(deviceIndex, &MIDIDevices::onInput);
    if (!port)
        return false;
    // Nothing arrives before start(), so the callback cannot race with these.
    notifyWindow = window;
    inRead.store(0, std::memory_order_relaxed);
    inWrite.store(0, std::memory_order_relaxed);
    ringRoom.clear();
    wakeUp.start(window);
    inputPort = std::move(port);
    midiIn.store(inputPort.get(), std::memory_order_release);
    return true;
}

void MIDIDevices::startInput()
{
    if (!startInputPort())
        showMessage(kCaptionError, L"Cannot start MIDI device");
}

bool MIDIDevices::startInputPort()
{
    MidiInputPort* port = midiIn.load(std::memory_order_acquire);
    if (!port)
        return true;
    inputStartedAt = steadytime::now();
    return port->start();
}

void MIDIDevices::closeInput()
{
    inputFollowed = {};
    closeInputPort();
}

void MIDIDevices::closeInputPort()
{
    MidiInputPort* port = midiIn.load(std::memory_order_acquire);
    if (!port)
        return;
    port->stop();
    port->reset();
    // Cleared before the port goes, so a late callback for it is ignored.
    midiIn.store(nullptr, std::memory_order_release);
    inputPort.reset();
    // After the port: no callback outlives it, so none signals a stopped wake-up.
    wakeUp.stop();
}

unsigned MIDIDevices::portChanges() const
{
    return (outputBackend ? outputBackend->changeCount() : 0u) + (inputBackend ? inputBackend->changeCount() : 0u);
}

namespace {

template <class Backend>
int deviceNamed(Backend& backend, const std::wstring& name)
{
    for (int i = 0; i < backend.deviceCount(); ++i)
        if (backend.deviceName(i) == name)
            return i;
    return -1;
}

// A followed port that is not there is said lost once; one that is there again
// after that is to be opened again.
bool comesBack(bool present, bool& lost, bool& saidLost)
{
    if (!present && !lost)
        lost = saidLost = true;
    return present && lost;
}

} // namespace

MIDIDevices::PortNews MIDIDevices::followPorts()
{
    PortNews news;
    const bool followsInput = !inputFollowed.name.empty() && inputBackend;
    const bool followsOutput = !outputFollowed.name.empty() && outputBackend;
    if (!followsInput && !followsOutput)
        return news;
    const unsigned changes = portChanges();
    if (changes == portsSeen && !lookAgain)
        return news;
    portsSeen = changes;
    lookAgain = false;

    int inputDevice = -1;
    if (followsInput) {
        inputBackend->rescan();
        inputDevice = deviceNamed(*inputBackend, inputFollowed.name);
    }
    bool reopenInput = followsInput && comesBack(inputDevice >= 0, inputFollowed.lost, news.inputLost);
    if (followsOutput) {
        outputBackend->rescan();
        const int device = deviceNamed(*outputBackend, outputFollowed.name);
        if (comesBack(device >= 0, outputFollowed.lost, news.outputLost)) {
            // The input's thread sounds the player's notes on the output, so it
            // must not run while the output is replaced: the input goes first and
            // comes after, as at the play's start.
            if (inputOpen()) {
                closeInputPort();
                reopenInput = inputDevice >= 0;
            }
            closeOutputPort();
            if (openOutputPort(device)) {
                outputFollowed.lost = false;
                news.outputBack = true;
            } else {
                lookAgain = true; // it may be there but not yet ready
            }
        }
    }
    if (reopenInput) {
        MidiNotifyTarget* window = notifyWindow;
        closeInputPort();
        if (openInputPort(inputDevice, window) && startInputPort()) {
            news.inputBack = inputFollowed.lost;
            inputFollowed.lost = false;
        } else {
            closeInputPort();
            if (!inputFollowed.lost)
                inputFollowed.lost = news.inputLost = true;
            lookAgain = true;
        }
    }
    return news;
}

std::optional<MIDIInEntry> MIDIDevices::peekInput()
{
    if (!midiIn.load(std::memory_order_acquire))
        return std::nullopt;
    const int read = inRead.load(std::memory_order_relaxed);
    // Acquire pairs with the producer's release: the slot is complete.
    if (read == inWrite.load(std::memory_order_acquire)) {
        // Empty: the next entry must wake the consumer again. One published while
        // the flag was still up posted nothing, so the ring is looked at once more;
        // the flag's exchange makes that entry visible.
        if (!wakeUp.clear() || read == inWrite.load(std::memory_order_acquire))
            return std::nullopt;
    }
    return inQueue[read / kSlotBytes];
}

SteadyTime MIDIDevices::arrivalOf(const MIDIInEntry& entry) const
{
    const SteadyTime stamped =
        inputStartedAt + std::chrono::milliseconds(entry.time) + std::chrono::microseconds(500);
    return std::min(stamped, steadytime::now());
}

void MIDIDevices::popInput()
{
    const int read = inRead.load(std::memory_order_relaxed);
    if (read == inWrite.load(std::memory_order_acquire))
        return;
    // Release: the producer may reuse the slot only after it has been read.
    inRead.store((read + kSlotBytes) & kRingMask, std::memory_order_release);
}

void MIDIDevices::onInput(MidiInputPort* handle, unsigned kind, std::uintptr_t param1,
                          std::uintptr_t param2)
{
    MIDIDevices* devices = holder.load(std::memory_order_acquire);
    if (!devices || !handle || handle != devices->midiIn.load(std::memory_order_acquire))
        return;
    if (kind != msg::kMidiData)
        return;
    devices->queueInput(param1, param2);
}

void MIDIDevices::queueInput(std::uintptr_t packed, std::uintptr_t time)
{
    const auto status = static_cast<std::uint8_t>(packed & 0xFF);
    const auto data1 = static_cast<std::uint8_t>((packed >> 8) & 0xFF);
    const auto data2 = static_cast<std::uint8_t>((packed >> 16) & 0xFF);
    // Only channel messages are queued. Consumers index 128-entry note tables
    // with data1, so a message with a data byte of 0x80 or more is refused here;
    // data2 of program change and channel pressure is whatever the driver gave.
    if (status < 0x80 || status >= 0xF0 || data1 >= 0x80)
        return;
    const bool oneDataByte = (status & 0xE0) == 0xC0;
    if (!oneDataByte && data2 >= 0x80)
        return;
    // Sounded first, whether or not the ring has room: sounding must not wait for
    // the consumer.
    if (const InputSounder sounder = inputSounder.load(std::memory_order_acquire))
        sounder(MIDIInEntry{static_cast<std::uint32_t>(time), status, data1, data2});
    const int write = inWrite.load(std::memory_order_relaxed);
    const int read = inRead.load(std::memory_order_acquire);
    // One slot always stays free so that a full ring differs from an empty one.
    const int freeSlots = kRingSlots - 1 - ((write - read) & kRingMask) / kSlotBytes;
    if (!ringRoom.take(freeSlots, status, data1, data2))
        return;
    MIDIInEntry& slot = inQueue[write / kSlotBytes];
    slot.time = static_cast<std::uint32_t>(time);
    slot.status = status;
    slot.data1 = data1;
    slot.data2 = data2;
    inWrite.store((write + kSlotBytes) & kRingMask, std::memory_order_release);
    wakeUp.signal();
}
