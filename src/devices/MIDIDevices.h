#pragma once

#include "InputWakeUp.h"
#include "MidiPorts.h"
#include "RingRoom.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// One message received from the MIDI input.
struct MIDIInEntry {
    std::uint32_t time;  // milliseconds since the input was started
    std::uint8_t status; // 0x80 to 0xEF
    std::uint8_t data1;
    std::uint8_t data2;
};
static_assert(sizeof(MIDIInEntry) == 8, "a ring slot is 8 bytes");

// The process-wide holder of the one MIDI output and the one MIDI input in use.
// Output list: entry 0 is "MIDI Mapper" (device -1), entry k is device k - 1.
// Input list: entry i is device i.
class MIDIDevices {
public:
    static MIDIDevices* instance();
    static void destroy();

    // The backends are chosen once at start-up by the application (or a test).
    // Without them there are no devices. Either may be null.
    static void setBackends(std::shared_ptr<MidiOutputBackend> outputs,
                            std::shared_ptr<MidiInputBackend> inputs);

    // Output side. Opening and closing run on the user-interface thread, and never
    // while an input with a sounder is open; while the output is open its sends and
    // schedules are safe from any thread (the player's MIDI notes are sounded from
    // the input's thread).
    bool fillOutputList(DeviceList& list);
    void openOutput(int listIndex);
    void closeOutput();
    // Drops what is scheduled and turns every sounding note off.
    void resetOutput();
    void sendShort(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    void sendLong(const std::uint8_t* bytes, std::uint32_t length);
    // The message sounds at `when` on the steady clock (at once when that has
    // passed). The bytes of a long message may be reused at once.
    void sendShortAt(SteadyTime when, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    void sendLongAt(SteadyTime when, const std::uint8_t* bytes, std::uint32_t length);
    // Drops every scheduled message that has not sounded yet; what sounds goes on.
    void cancelScheduled();
    bool outputOpen() const { return midiOut != nullptr; }
    // The output takes nothing now (a stalled server, a send that does not return):
    // its messages are being dropped until it moves again.
    bool outputStalled() const { return midiOut && midiOut->stalled(); }

    // Input side. Everything but onInput runs on the user-interface thread.
    // Reads the input devices again; every list filled since, and every open, speaks
    // of the devices of the last reading.
    bool fillInputList(DeviceList& list, bool warnIfNone);
    // The devices of the last reading, without reading them again and with no entry
    // selected: a list shown beside one that another dialog refilled.
    void listInputs(DeviceList& list);
    bool openInput(int deviceIndex, MidiNotifyTarget* window);
    void startInput();
    void closeInput();
    std::optional<MIDIInEntry> peekInput();
    void popInput();
    // The moment an entry arrived, from its time stamp (milliseconds since the
    // input was started, counted down to the millisecond): the middle of that
    // millisecond, never later than now.
    SteadyTime arrivalOf(const MIDIInEntry& entry) const;
    bool inputOpen() const { return midiIn.load(std::memory_order_acquire) != nullptr; }
    // Ports that come and go. A number that moves whenever the system's ports may
    // have changed: a dialog's timer compares it with the last it saw and fills its
    // lists again.
    unsigned portChanges() const;
    // What followPorts saw happen to the open input and output, each said once.
    struct PortNews {
        bool inputLost = false;
        bool inputBack = false;
        bool outputLost = false;
        bool outputBack = false;
        bool any() const { return inputLost || inputBack || outputLost || outputBack; }
    };
    // During a play, on the user-interface thread: when the ports changed, reads
    // them again; the port an open input or output was opened by is looked for by
    // its name, and when it has come back it is opened again the way the play
    // opened it (the output before the input, the input started, the same notify
    // window and sounder). Shows no message: a box would stop the play.
    PortNews followPorts();
    // The names followPorts looks for; empty when nothing is followed (the
    // built-in synthesiser never goes).
    const std::wstring& inputName() const { return inputFollowed.name; }
    const std::wstring& outputName() const { return outputFollowed.name; }

    // For tests that feed the input from their own thread: returns once the wake-up
    // for what they fed has been posted.
    void waitForWakeUp() const { wakeUp.waitUntilPosted(); }

    // Called on the driver's thread for every channel message the ring would take,
    // as it arrives and before it is queued: the play sounds the player's MIDI notes
    // from here, so that they never wait for the user-interface thread. Like the rest
    // of the driver's side it must not block nor allocate: sendShort is the one call
    // it may make into the output. That takes no lock here (midiOut is read as it
    // is: the output is opened before the input and closed after it, so it never
    // changes under the driver's thread), and both outputs take it into a lock-free
    // ring without allocating: the sender's for a system port, the synthesiser's
    // own (unless its audio driver renders by itself, without our callback). Set
    // only while no data can arrive (before startInput, after closeInput).
    using InputSounder = void (*)(const MIDIInEntry& entry);
    void setInputSounder(InputSounder sounder) { inputSounder.store(sounder, std::memory_order_release); }

    // The driver callback; runs on the driver's thread. It takes no lock and
    // allocates nothing: it fills a ring slot and raises the wake-up's flag, and the
    // wake-up's own thread posts message 963 to notifyWindow.
    static void onInput(MidiInputPort* handle, unsigned kind, std::uintptr_t param1,
                        std::uintptr_t param2);

    // Ring geometry: 64 slots of 8 bytes addressed by byte offsets.
    static constexpr int kSlotBytes = 8;
    static constexpr int kRingSlots = 64;
    static constexpr int kRingMask = kRingSlots * kSlotBytes - 1; // 0x1FF

    // Fields as the design names them.
    std::atomic<MidiInputPort*> midiIn{nullptr};
    std::unique_ptr<MidiOutputPort> midiOut;
    std::unique_ptr<MIDIInEntry[]> inQueue; // 64 slots of 8 bytes
    std::atomic<int> inRead{0};             // byte offset of the oldest unread slot
    std::atomic<int> inWrite{0};            // byte offset of the next slot to fill
    MidiNotifyTarget* notifyWindow = nullptr;
    SteadyTime inputStartedAt{}; // the moment startInput started the input

private:
    MIDIDevices();
    ~MIDIDevices();
    void queueInput(std::uintptr_t packed, std::uintptr_t time);
    // The open and close steps without the messages and without touching what
    // is followed.
    bool openInputPort(int deviceIndex, MidiNotifyTarget* window);
    void closeInputPort();
    bool openOutputPort(int device);
    bool startInputPort();
    void closeOutputPort();

    struct Followed {
        std::wstring name;
        bool lost = false;
    };
    Followed inputFollowed;
    Followed outputFollowed;
    unsigned portsSeen = 0;
    bool lookAgain = false; // a port that came back did not open: try on the next look

    std::unique_ptr<MidiInputPort> inputPort; // owns what midiIn points at
    std::atomic<InputSounder> inputSounder{nullptr};
    RingRoom ringRoom; // the driver's thread's own
    InputWakeUp wakeUp;
};
