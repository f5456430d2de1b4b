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
//
// Messages for at once (sendShort, sendLong, reset) take no lock: they go into a
// ring made once with the port, the sender is woken by an atomic and a futex
// wake, and it sends them before anything scheduled that is due. So the MIDI
// input's driver thread (JACK's process thread) sounds the player's notes
// without waiting for the user interface's hand-overs and cancels, and a short
// message allocates nothing. From one thread they leave in the order handed. A
// full ring (8,192 waiting, more than a jump's chase sends) drops the message,
// and so does a send stuck in the port: the notice then comes from the sender or
// from the next scheduled hand-over, never from the thread that sent at once.
// Scheduled messages are handed over under a lock shared with the sender.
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

    // Any thread, the MIDI input's among them: no lock, no allocation.
    void sendShort(std::uint32_t packed) override;
    // Copies the bytes; false when the block is dropped (a send stuck in the port,
    // or a full ring).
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
    struct Message;
    struct Queued;
    struct State;
    bool handAtOnce(Message message);
    bool handScheduled(SteadyTime when, Message message);

    // Shared with the sender thread, which outlives the port when its send never returns.
    std::shared_ptr<State> state;
    std::thread sender;
};
