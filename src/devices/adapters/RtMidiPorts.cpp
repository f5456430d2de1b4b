#include "RtMidiPorts.h"

#include "TextFormat.h"

#include <RtMidi.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <strings.h>
#include <string>
#include <utility>
#include <vector>

namespace {


// The one place where RtMidi's exceptions stop. Constructors throw when the API
// cannot start (no /dev/snd/seq); everything else reports through the error
// callback installed below, so a failure shows as a closed port or no ports.
template <class F>
bool guarded(F&& f) noexcept
{
    try {
        f();
        return true;
    } catch (const RtMidiError&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

// Replaces RtMidi's printing to the terminal; remembers that something failed.
void noteError(RtMidiError::Type type, const std::string&, void* failed)
{
    if (type != RtMidiError::DEBUG_WARNING)
        static_cast<std::atomic<bool>*>(failed)->store(true);
}

RtMidi::Api rtApi(MidiSystemApi api)
{
    return api == MidiSystemApi::Jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
}

template <class Port>
std::unique_ptr<Port> makePort(MidiSystemApi api, const std::string& client, std::atomic<bool>& failed)
{
    // Without the sequencer device RtMidi and ALSA would both complain on the
    // terminal before throwing; there is simply nothing to list.
    std::error_code error;
    if (api == MidiSystemApi::Alsa && !std::filesystem::exists("/dev/snd/seq", error))
        return nullptr;
    std::unique_ptr<Port> port;
    if (!guarded([&] { port = std::make_unique<Port>(rtApi(api), client); }))
        return nullptr;
    port->setErrorCallback(&noteError, &failed);
    return port;
}

// Lists an API's ports. The RtMidi object is kept between calls (a JACK client
// or an ALSA sequencer client each), and made again when it could not start.
// The names seen by the last count are kept: a list entry means the port it
// showed, even when ports came or went (and the numbers moved) since.
template <class Port>
class PortLister {
public:
    PortLister(MidiSystemApi api, std::string client) : api(api), client(std::move(client)) {}

    int count()
    {
        if (!port)
            port = makePort<Port>(api, client, failed);
        std::vector<std::string> seen;
        if (port && !guarded([&] {
                const unsigned n = port->getPortCount();
                for (unsigned i = 0; i < n; ++i)
                    seen.push_back(port->getPortName(i));
            }))
            seen.clear();
        names = std::move(seen);
        return static_cast<int>(names.size());
    }

    std::wstring name(int device) const
    {
        if (device < 0 || static_cast<std::size_t>(device) >= names.size())
            return {};
        return fromUtf8(names[static_cast<std::size_t>(device)]);
    }

    // The current number of the port listed as device; negative when that port
    // has gone. A device never listed keeps its number.
    template <class Other>
    long resolve(Other& other, int device) const
    {
        if (device < 0)
            return -1;
        if (static_cast<std::size_t>(device) >= names.size())
            return device;
        const std::string& wanted = names[static_cast<std::size_t>(device)];
        long found = -1;
        guarded([&] {
            const unsigned n = other.getPortCount();
            for (unsigned i = 0; i < n && found < 0; ++i)
                if (other.getPortName(i) == wanted)
                    found = static_cast<long>(i);
        });
        return found;
    }

private:
    MidiSystemApi api;
    std::string client;
    std::atomic<bool> failed{false};
    std::unique_ptr<Port> port;
    std::vector<std::string> names;
};

std::size_t shortLength(std::uint8_t status)
{
    if (status < 0x80)
        return 0;
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 2;
    case 0xF0: break;
    default: return 3;
    }
    switch (status) {
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    case 0xF0:
    case 0xF7: return 0; // only ever part of a long message
    default: return 1;
    }
}

class RtMidiOutputPort : public MidiOutputPort {
public:
    RtMidiOutputPort(std::unique_ptr<RtMidiOut> out, std::unique_ptr<std::atomic<bool>> failed, MidiSystemApi api)
        : failed(std::move(failed)), out(std::move(out)), api(api)
    {
    }
    ~RtMidiOutputPort() override
    {
        guarded([&] { out->closePort(); });
        // RtMidi's JACK output frees its message buffer before it closes its
        // client, while a process cycle that began before the port was closed
        // may still read that buffer. Once the port is closed, later cycles
        // leave the buffer alone, so a few periods' wait closes the window.
        if (api == MidiSystemApi::Jack)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    void sendShort(std::uint32_t packed) override
    {
        const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(packed),
                                       static_cast<std::uint8_t>(packed >> 8),
                                       static_cast<std::uint8_t>(packed >> 16)};
        if (const std::size_t length = shortLength(bytes[0]))
            guarded([&] { out->sendMessage(bytes, length); });
    }

    // RtMidi copies the bytes before it returns, so the caller may reuse them.
    bool sendLong(const std::uint8_t* bytes, std::size_t length) override
    {
        failed->store(false);
        const bool sent = guarded([&] { out->sendMessage(bytes, length); });
        return sent && !failed->load();
    }

    // A system port has no reset of its own: lift the pedal and end every note
    // on every channel, so that nothing hangs.
    void reset() override
    {
        for (std::uint8_t channel = 0; channel < 16; ++channel) {
            sendShort(0xB0u | channel | 64u << 8);
            sendShort(0xB0u | channel | 123u << 8);
        }
    }

private:
    // Declared first so that it outlives the RtMidi object, whose error callback
    // points at it.
    std::unique_ptr<std::atomic<bool>> failed;
    std::unique_ptr<RtMidiOut> out;
    MidiSystemApi api;
};

class RtMidiOutputBackend : public MidiOutputBackend {
public:
    RtMidiOutputBackend(MidiSystemApi api, std::string client, MapperOpener mapper)
        : api(api), client(client), lister(api, client), mapper(std::move(mapper))
    {
    }

    int deviceCount() override { return lister.count(); }
    std::wstring deviceName(int device) override { return lister.name(device); }

    std::unique_ptr<MidiOutputPort> open(int device) override
    {
        if (device == -1)
            return mapper ? mapper() : nullptr;
        if (device < 0)
            return nullptr;
        auto failed = std::make_unique<std::atomic<bool>>(false);
        std::unique_ptr<RtMidiOut> out = makePort<RtMidiOut>(api, client, *failed);
        if (!out)
            return nullptr;
        const long number = lister.resolve(*out, device);
        if (number < 0)
            return nullptr;
        bool open = false;
        guarded([&] {
            out->openPort(static_cast<unsigned>(number), "Tonelane MIDI Out");
            open = out->isPortOpen() && !failed->load();
        });
        if (!open)
            return nullptr;
        return std::make_unique<RtMidiOutputPort>(std::move(out), std::move(failed), api);
    }

private:
    MidiSystemApi api;
    std::string client;
    PortLister<RtMidiOut> lister;
    MapperOpener mapper;
};

class RtMidiInputPort : public MidiInputPort {
public:
    RtMidiInputPort(std::unique_ptr<RtMidiIn> in, std::unique_ptr<std::atomic<bool>> failed,
                    MidiInputCallback callback)
        : failed(std::move(failed)), in(std::move(in)), callback(callback)
    {
    }
    ~RtMidiInputPort() override
    {
        // The callback stays installed: RtMidi reads its callback flag and
        // pointer without a lock, so cancelling it while a message arrives could
        // make RtMidi's thread call a null function. Stopped, receive ignores
        // everything. Destroying the RtMidi object here, while every member is
        // still alive, joins its thread or closes its JACK client, so no callback
        // outlives this.
        guarded([&] {
            in->closePort();
            in.reset();
        });
    }

    // RtMidi delivers from the moment the port opens; the holder expects nothing
    // before start, so messages are passed on only while started.
    bool start() override
    {
        startTime = std::chrono::steady_clock::now();
        started.store(true, std::memory_order_release);
        return true;
    }
    void stop() override { started.store(false, std::memory_order_release); }
    void reset() override {}

    bool connect(unsigned device)
    {
        bool open = false;
        guarded([&] {
            in->ignoreTypes(true, true, true);
            in->setCallback(&RtMidiInputPort::receive, this);
            in->openPort(device, "Tonelane MIDI In");
            open = in->isPortOpen() && !failed->load();
        });
        return open;
    }

private:
    // Runs on RtMidi's thread: no allocation, no lock.
    static void receive(double, std::vector<unsigned char>* message, void* self)
    {
        auto* port = static_cast<RtMidiInputPort*>(self);
        if (!message || message->empty() || !port->started.load(std::memory_order_acquire))
            return;
        std::uint32_t packed = (*message)[0];
        if (message->size() > 1)
            packed |= std::uint32_t{(*message)[1]} << 8;
        if (message->size() > 2)
            packed |= std::uint32_t{(*message)[2]} << 16;
        const auto elapsed = std::chrono::steady_clock::now() - port->startTime;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        port->callback(port, 963, packed, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(ms)));
    }

    // Declared first so that it outlives the RtMidi object, whose error callback
    // points at it.
    std::unique_ptr<std::atomic<bool>> failed;
    std::unique_ptr<RtMidiIn> in;
    MidiInputCallback callback;
    std::atomic<bool> started{false};
    // Written before started is released, read after it is acquired.
    std::chrono::steady_clock::time_point startTime{};
};

class RtMidiInputBackend : public MidiInputBackend {
public:
    RtMidiInputBackend(MidiSystemApi api, std::string client) : api(api), client(client), lister(api, client) {}

    int deviceCount() override { return lister.count(); }
    std::wstring deviceName(int device) override { return lister.name(device); }

    std::unique_ptr<MidiInputPort> open(int device, MidiInputCallback callback) override
    {
        if (device < 0 || !callback)
            return nullptr;
        auto failed = std::make_unique<std::atomic<bool>>(false);
        std::unique_ptr<RtMidiIn> in = makePort<RtMidiIn>(api, client, *failed);
        if (!in)
            return nullptr;
        const long number = lister.resolve(*in, device);
        if (number < 0)
            return nullptr;
        auto port = std::make_unique<RtMidiInputPort>(std::move(in), std::move(failed), callback);
        if (!port->connect(static_cast<unsigned>(number)))
            return nullptr;
        return port;
    }

private:
    MidiSystemApi api;
    std::string client;
    PortLister<RtMidiIn> lister;
};

} // namespace

MidiSystemApi midiApiFromName(const char* name)
{
    return name && strcasecmp(name, "jack") == 0 ? MidiSystemApi::Jack : MidiSystemApi::Alsa;
}

MidiSystemApi midiApiFromEnvironment()
{
    return midiApiFromName(std::getenv("TONELANE_MIDI_API"));
}

bool midiApiAvailable(MidiSystemApi api)
{
    std::atomic<bool> failed{false};
    std::unique_ptr<RtMidiIn> probe = makePort<RtMidiIn>(api, "Tonelane probe", failed);
    if (!probe)
        return false;
    guarded([&] { probe->getPortCount(); });
    return !failed.load();
}

std::shared_ptr<MidiOutputBackend> makeRtMidiOutputBackend(MidiSystemApi api, MapperOpener mapper,
                                                           const std::string& clientName)
{
    return std::make_shared<RtMidiOutputBackend>(api, clientName, std::move(mapper));
}

std::shared_ptr<MidiInputBackend> makeRtMidiInputBackend(MidiSystemApi api, const std::string& clientName)
{
    return std::make_shared<RtMidiInputBackend>(api, clientName);
}

std::unique_ptr<MidiOutputPort> openVirtualMidiSource(MidiSystemApi api, const std::string& clientName,
                                                      const std::string& name)
{
    auto failed = std::make_unique<std::atomic<bool>>(false);
    std::unique_ptr<RtMidiOut> out = makePort<RtMidiOut>(api, clientName, *failed);
    if (!out)
        return nullptr;
    if (!guarded([&] { out->openVirtualPort(name); }) || failed->load())
        return nullptr;
    return std::make_unique<RtMidiOutputPort>(std::move(out), std::move(failed), api);
}
