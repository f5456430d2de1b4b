#pragma once

// Recording fakes of the MIDI device seams, for tests of everything that sends
// through or reads from MIDIDevices.

#include "MIDIDevices.h"
#include "MidiPorts.h"
#include "WindowsCodes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What a fake output port was asked to do, in order. Kept apart from the port so
// that it survives the port's close.
struct FakeMidiOutputLog {
    // Cancel: what was scheduled and has not sounded is dropped. Reset does that too.
    enum class Kind { Short, Long, Reset, Cancel };
    struct Entry {
        Kind kind;
        std::uint32_t packed;            // Short
        std::vector<std::uint8_t> bytes; // Long
        std::optional<SteadyTime> at = std::nullopt; // the moment it is to sound; none for at once
        SteadyTime handed{};             // the moment the port was asked (steadytime::now)
        // What was asked, whenever it was asked.
        bool operator==(const Entry& o) const
        {
            return kind == o.kind && packed == o.packed && bytes == o.bytes && at == o.at;
        }
    };
    struct Scheduled {
        std::uint32_t packed;
        SteadyTime at;
    };
    std::vector<Entry> entries;
    int opened = 0;
    int closed = 0;
    // What the ports' stalled() answer: a port that takes nothing now.
    std::atomic<bool> stalled{false};

    // The short messages only, packed status | data1 << 8 | data2 << 16.
    std::vector<std::uint32_t> shorts() const
    {
        std::vector<std::uint32_t> out;
        for (const auto& e : entries)
            if (e.kind == Kind::Short)
                out.push_back(e.packed);
        return out;
    }
    std::vector<std::vector<std::uint8_t>> longs() const
    {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& e : entries)
            if (e.kind == Kind::Long)
                out.push_back(e.bytes);
        return out;
    }
    // The short messages handed over to sound at a moment, with it.
    std::vector<Scheduled> scheduled() const
    {
        std::vector<Scheduled> out;
        for (const auto& e : entries)
            if (e.kind == Kind::Short && e.at)
                out.push_back({e.packed, *e.at});
        return out;
    }
    // The short messages that sound, by the moment each sounds: those sent at once,
    // and the scheduled ones no cancel or reset dropped before their moment. In
    // hand-over order.
    std::vector<std::uint32_t> heard() const
    {
        std::vector<std::uint32_t> out;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            if (e.kind != Kind::Short)
                continue;
            bool dropped = false;
            for (std::size_t j = i + 1; j < entries.size() && e.at && !dropped; ++j) {
                const Kind k = entries[j].kind;
                dropped = (k == Kind::Cancel || k == Kind::Reset) && entries[j].handed < *e.at;
            }
            if (!dropped)
                out.push_back(e.packed);
        }
        return out;
    }
    int resets() const
    {
        int n = 0;
        for (const auto& e : entries)
            n += e.kind == Kind::Reset;
        return n;
    }
    void clear() { entries.clear(); }
};

inline std::uint32_t packShort(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    return std::uint32_t{status} | std::uint32_t{data1} << 8 | std::uint32_t{data2} << 16;
}

class FakeMidiOutputPort : public MidiOutputPort {
public:
    FakeMidiOutputPort(std::shared_ptr<FakeMidiOutputLog> log, int device)
        : log(std::move(log)), device(device)
    {
        ++this->log->opened;
    }
    ~FakeMidiOutputPort() override { ++log->closed; }

    void sendShort(std::uint32_t packed) override
    {
        log->entries.push_back({FakeMidiOutputLog::Kind::Short, packed, {}, std::nullopt, steadytime::now()});
    }
    bool sendLong(const std::uint8_t* bytes, std::size_t length) override
    {
        log->entries.push_back({FakeMidiOutputLog::Kind::Long, 0, {bytes, bytes + length}, std::nullopt,
                                steadytime::now()});
        return true;
    }
    void reset() override
    {
        log->entries.push_back({FakeMidiOutputLog::Kind::Reset, 0, {}, std::nullopt, steadytime::now()});
    }
    // It keeps time as the built-in synthesiser does: each scheduled message is
    // logged with its moment, and the log tells what sounds (heard).
    bool keepsTime() const override { return keepTime; }
    bool stalled() const override { return log->stalled.load(); }
    void sendShortAt(SteadyTime when, std::uint32_t packed) override
    {
        log->entries.push_back({FakeMidiOutputLog::Kind::Short, packed, {}, when, steadytime::now()});
    }
    bool sendLongAt(SteadyTime when, const std::uint8_t* bytes, std::size_t length) override
    {
        log->entries.push_back({FakeMidiOutputLog::Kind::Long, 0, {bytes, bytes + length}, when,
                                steadytime::now()});
        return true;
    }
    void cancelScheduled() override
    {
        log->entries.push_back({FakeMidiOutputLog::Kind::Cancel, 0, {}, std::nullopt, steadytime::now()});
    }
    bool keepTime = true;

    std::shared_ptr<FakeMidiOutputLog> log;
    int device;
};

// Lists the named devices (device -1, the mapper, always opens unless refused).
class FakeMidiOutputBackend : public MidiOutputBackend {
public:
    explicit FakeMidiOutputBackend(std::vector<std::wstring> names = {}) : names(std::move(names)) {}

    int deviceCount() override { return static_cast<int>(names.size()); }
    std::wstring deviceName(int device) override { return names.at(static_cast<std::size_t>(device)); }
    std::unique_ptr<MidiOutputPort> open(int device) override
    {
        openedDevices.push_back(device);
        if (refuseOpen)
            return nullptr;
        return std::make_unique<FakeMidiOutputPort>(log, device);
    }

    std::vector<std::wstring> names;
    bool refuseOpen = false;
    std::vector<int> openedDevices; // every device number asked for, in order
    std::shared_ptr<FakeMidiOutputLog> log = std::make_shared<FakeMidiOutputLog>();
};

// An input port whose messages a test delivers through the registered callback,
// from any thread, exactly as a driver would.
class FakeMidiInputPort : public MidiInputPort {
public:
    FakeMidiInputPort(int device, MidiInputCallback callback, std::vector<std::string>* steps)
        : device(device), callback(callback), steps(steps)
    {
    }
    ~FakeMidiInputPort() override
    {
        if (steps)
            steps->push_back("close " + std::to_string(device));
    }

    bool start() override
    {
        if (steps)
            steps->push_back("start " + std::to_string(device));
        if (refuseStart)
            return false;
        started.store(true);
        return true;
    }
    void stop() override
    {
        started.store(false);
        if (steps)
            steps->push_back("stop " + std::to_string(device));
    }
    void reset() override
    {
        if (steps)
            steps->push_back("reset " + std::to_string(device));
    }

    // Delivers a data message (kind 963) the way the driver does: even before
    // start, since the holder must cope with a driver that does. Returns once the
    // wake-up it may have caused is posted, so that a test can pump it at once.
    void deliver(std::uint32_t packed, std::uint32_t time)
    {
        deliverKind(msg::kMidiData, packed, time);
        MIDIDevices::instance()->waitForWakeUp();
    }
    // As the driver calls: returns without waiting for the wake-up.
    void deliverKind(unsigned kind, std::uintptr_t param1, std::uintptr_t param2)
    {
        callback(this, kind, param1, param2);
    }

    int device;
    MidiInputCallback callback;
    std::vector<std::string>* steps;
    bool refuseStart = false;
    std::atomic<bool> started{false};
};

class FakeMidiInputBackend : public MidiInputBackend {
public:
    explicit FakeMidiInputBackend(std::vector<std::wstring> names = {}) : names(std::move(names)) {}

    // Once set, the system's devices: the listed names take them only at a reading,
    // as a backend that keeps its last reading does.
    void rescan() override
    {
        if (system)
            names = *system;
    }
    int deviceCount() override { return static_cast<int>(names.size()); }
    std::wstring deviceName(int device) override { return names.at(static_cast<std::size_t>(device)); }
    std::unique_ptr<MidiInputPort> open(int device, MidiInputCallback callback) override
    {
        steps.push_back("open " + std::to_string(device));
        if (refuseOpen)
            return nullptr;
        auto port = std::make_unique<FakeMidiInputPort>(device, callback, &steps);
        port->refuseStart = refuseStart;
        last = port.get();
        return port;
    }

    std::vector<std::wstring> names; // the last reading
    std::optional<std::vector<std::wstring>> system;
    bool refuseOpen = false;
    bool refuseStart = false;
    FakeMidiInputPort* last = nullptr; // the port opened last; dangling once closed
    std::vector<std::string> steps;    // "open 1", "start 1", "stop 1", "reset 1", "close 1"
};

// Counts the wake-ups; safe to post from the driver's thread.
class CountingNotifyTarget : public MidiNotifyTarget {
public:
    void postMidiData() override { posts.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int> posts{0};
};

class VectorDeviceList : public DeviceList {
public:
    void resetContent() override
    {
        items.clear();
        selection = -1;
        ++resets;
    }
    void addString(const std::wstring& text) override { items.push_back(text); }
    void setCurSel(int index) override { selection = index; }

    std::vector<std::wstring> items;
    int selection = -1;
    int resets = 0;
};

// Installs fake backends into MIDIDevices for a test's lifetime and removes
// them (and the holder) afterwards, so tests do not leak state into each other.
struct FakeMidiSetup {
    explicit FakeMidiSetup(std::vector<std::wstring> outputNames = {},
                           std::vector<std::wstring> inputNames = {})
        : outputs(std::make_shared<FakeMidiOutputBackend>(std::move(outputNames))),
          inputs(std::make_shared<FakeMidiInputBackend>(std::move(inputNames)))
    {
        MIDIDevices::destroy();
        MIDIDevices::setBackends(outputs, inputs);
    }
    ~FakeMidiSetup()
    {
        MIDIDevices::destroy();
        MIDIDevices::setBackends(nullptr, nullptr);
    }
    FakeMidiSetup(const FakeMidiSetup&) = delete;
    FakeMidiSetup& operator=(const FakeMidiSetup&) = delete;

    std::shared_ptr<FakeMidiOutputBackend> outputs;
    std::shared_ptr<FakeMidiInputBackend> inputs;
};
