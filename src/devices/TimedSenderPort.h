#pragma once

#include "MidiPorts.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Gives a port that sends only at once (a system MIDI port) messages that sound at
// their moments: a thread of its own sleeps to each scheduled message's moment on
// the steady clock and sends it then. Messages due at the same moment go out in the
// order they were handed over. The port is used from that thread and from the
// callers' threads (the user interface, the MIDI input), so every use of it is
// serialised here.
class TimedSenderPort : public MidiOutputPort {
public:
    explicit TimedSenderPort(std::unique_ptr<MidiOutputPort> inner);
    // Stops the thread; what is still scheduled is dropped.
    ~TimedSenderPort() override;

    void sendShort(std::uint32_t packed) override;
    bool sendLong(const std::uint8_t* bytes, std::size_t length) override;
    void reset() override;

    bool keepsTime() const override { return true; }
    void sendShortAt(SteadyTime when, std::uint32_t packed) override;
    bool sendLongAt(SteadyTime when, const std::uint8_t* bytes, std::size_t length) override;
    void cancelScheduled() override;

    // Messages scheduled and not yet sent.
    std::size_t pending();

    TimedSenderPort(const TimedSenderPort&) = delete;
    TimedSenderPort& operator=(const TimedSenderPort&) = delete;

private:
    struct Scheduled {
        SteadyTime when;
        std::uint64_t order;
        std::uint32_t packed;
        std::vector<std::uint8_t> bytes; // a long message when not empty
    };
    void schedule(Scheduled message);
    void run();

    std::unique_ptr<MidiOutputPort> inner;
    // Held while the inner port is used. The sender takes it inside queueLock, so
    // a cancel that returns has let nothing of what it dropped out.
    std::mutex sendLock;
    std::mutex queueLock;
    std::condition_variable wake;
    std::vector<Scheduled> queue; // a heap, earliest (then first handed over) on top
    std::uint64_t handedOver = 0;
    bool stopping = false;
    std::thread sender;
};
