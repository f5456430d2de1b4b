#pragma once

#include "MidiPorts.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// Gives a port that sends only at once (a system MIDI port) messages that sound at
// their moments: a thread of its own sleeps to each scheduled message's moment on
// the steady clock and sends it then. Messages due at the same moment go out in the
// order they were handed over.
//
// Every message, the ones for at once too, reaches the port through that thread,
// and no caller ever waits for the port: the callers are the user interface and
// the MIDI input, and a port can stop taking messages (a stopped JACK server, a
// hung device). A send that has not returned within the stall bound, or a port
// that says it cannot take anything now (`stalled`), stalls the port: its
// messages are dropped, and the notice is told once; when a send goes through
// again, it is told once that the port moves again.
class TimedSenderPort : public MidiOutputPort {
public:
    // Called from whichever thread notices the change, outside every lock here.
    using Notice = std::function<void(const std::wstring& text)>;
    static constexpr std::chrono::milliseconds kStallBound{200};
    static constexpr const wchar_t* kStalledNotice =
        L"The MIDI output does not take messages: they are dropped until it moves again.";
    static constexpr const wchar_t* kMovingNotice = L"The MIDI output moves again.";

    // Without a notice, the two lines go to stderr.
    explicit TimedSenderPort(std::unique_ptr<MidiOutputPort> inner, Notice notice = {},
                             std::chrono::milliseconds stallBound = kStallBound);
    // Sends what is still queued for at once (the notes-off of a close) and
    // stops the thread; what is scheduled is dropped. A thread whose send does
    // not return is left to finish on its own, with the port.
    ~TimedSenderPort() override;

    void sendShort(std::uint32_t packed) override;
    // Copies the bytes; false when the port has stalled and the block is dropped.
    bool sendLong(const std::uint8_t* bytes, std::size_t length) override;
    // The notes-off are queued for at once, after the cancel.
    void reset() override;

    bool keepsTime() const override { return true; }
    void sendShortAt(SteadyTime when, std::uint32_t packed) override;
    bool sendLongAt(SteadyTime when, const std::uint8_t* bytes, std::size_t length) override;
    // Once it returns, nothing scheduled before it is sent. It waits for a
    // scheduled message already in the port's hands, but never past the bound.
    void cancelScheduled() override;
    // True from the stall notice to the moving one.
    bool stalled() const override;

    // Messages queued and not yet sent.
    std::size_t pending();

    TimedSenderPort(const TimedSenderPort&) = delete;
    TimedSenderPort& operator=(const TimedSenderPort&) = delete;

private:
    struct Queued;
    struct State;
    bool hand(Queued message);

    // Shared with the sender thread, which outlives the port when its send never returns.
    std::shared_ptr<State> state;
    std::thread sender;
};
