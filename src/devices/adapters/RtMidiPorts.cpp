#include "RtMidiPorts.h"

#include "TextFormat.h"
#include "WindowsCodes.h"

#include <RtMidi.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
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

// A JACK server that stops takes this process's clients with it, and libjack
// frees what is left of them as soon as the process opens its next client (to
// a restarted server, or merely trying to). Listing, sending or closing through
// such a client afterwards touches freed memory; listing through it before that
// still shows the dead server's ports. So every JACK client held here is tied
// to the server that ran when it was made, and once that server has gone the
// client is never touched again, only forgotten (RtMidi's data and, for an
// output, its 16 KB buffer: once for each client a server took with it).
// A client of our own with no ports tells when the server goes; it stays for
// as long as its server runs (libjack can deadlock closing a client while its
// notification thread is busy, so it is not opened and closed around every
// use) and ends with the process.
//
// A server can also stall: alive, running no cycles (stopped by a signal, or
// hung). Then every call that asks the server something waits for it, and
// RtMidi's send waits for room in a buffer that only a cycle empties. So the
// watch also counts cycles, and while none has come for a while its clients
// send nothing and are forgotten, not closed, like those of a server that has
// gone.
class JackServer {
public:
    // The server running now; null when none runs. A server that stopped is
    // never answered again, even when one of the same name has started since.
    static std::shared_ptr<JackServer> current()
    {
        static std::mutex mutex;
        // Never destroyed, so the watch is not closed at exit either.
        static auto* last = new std::shared_ptr<JackServer>();
        const std::lock_guard<std::mutex> lock(mutex);
        if (*last && (*last)->running())
            return *last;
        last->reset();
        jack_client_t* client = jack_client_open("Tonelane watch", JackNoStartServer, nullptr);
        if (!client)
            return nullptr;
        *last = std::shared_ptr<JackServer>(new JackServer(client));
        return *last;
    }

    // The client is not closed: it is replaced only once its server has gone,
    // and then libjack may already have freed it. What its threads write stays
    // with it.
    ~JackServer() = default;

    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    bool running() const { return !watched->gone.load(std::memory_order_acquire); }

    // Running, and a cycle came within the bound. A server whose watch could
    // not join its cycles counts as cycling, as every server did before.
    bool cycling() const
    {
        if (!running())
            return false;
        if (!watched->counting)
            return true;
        const auto last = std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(watched->lastCycle.load(std::memory_order_acquire)));
        return std::chrono::steady_clock::now() - last < watched->stallBound;
    }

private:
    struct Watched {
        std::atomic<bool> gone{false};
        std::atomic<std::chrono::steady_clock::rep> lastCycle{0};
        bool counting = false;
        std::chrono::steady_clock::duration stallBound{};
    };

    explicit JackServer(jack_client_t* client)
    {
        jack_on_info_shutdown(client, &JackServer::stopped, watched);
        // Long enough for a loaded machine's late cycles; a few periods at least
        // for a server with long ones.
        const double period = static_cast<double>(jack_get_buffer_size(client)) /
                              std::max<double>(1.0, jack_get_sample_rate(client));
        watched->stallBound = std::max<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(200),
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(4 * period)));
        noteCycle(watched);
        // Before activation: libjack takes callbacks only from an inactive client.
        jack_set_port_registration_callback(client, &JackServer::portRegistered, nullptr);
        watched->counting = jack_set_process_callback(client, &JackServer::cycle, watched) == 0 &&
                            jack_activate(client) == 0;
        // A new server's ports are news to every list, even if no port moved since.
        portChanges().fetch_add(1, std::memory_order_release);
    }

public:
    // Moves whenever a port of any server this process watched came or went.
    static std::atomic<unsigned>& portChanges()
    {
        static std::atomic<unsigned> changes{0};
        return changes;
    }

private:
    // Runs on libjack's notification thread: the lists are the user interface's,
    // so only a counter is moved here, which its timers read.
    static void portRegistered(jack_port_id_t, int, void*)
    {
        portChanges().fetch_add(1, std::memory_order_release);
    }

    static void noteCycle(Watched* w)
    {
        w->lastCycle.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_release);
    }

    // Runs on libjack's process thread once a cycle: no lock, no allocation.
    static int cycle(jack_nframes_t, void* w)
    {
        noteCycle(static_cast<Watched*>(w));
        return 0;
    }

    // Runs on libjack's thread when the server shuts the client down or dies.
    static void stopped(jack_status_t, const char*, void* w)
    {
        static_cast<Watched*>(w)->gone.store(true, std::memory_order_release);
    }

    Watched* watched = new Watched();
};

// One RtMidi object (one ALSA or JACK client) with the flag its error callback
// writes and, for JACK, the server it belongs to.
template <class Port>
class Client {
public:
    Client() = default;

    // Empty when the API cannot start (no ALSA sequencer, no JACK server).
    static Client make(MidiSystemApi api, const std::string& name)
    {
        Client made;
        // Without the sequencer device RtMidi and ALSA would both complain on
        // the terminal before throwing; there is simply nothing to list.
        std::error_code error;
        if (api == MidiSystemApi::Alsa && !std::filesystem::exists("/dev/snd/seq", error))
            return made;
        if (api == MidiSystemApi::Jack) {
            made.server = JackServer::current();
            if (!made.server)
                return made;
        }
        made.failedFlag = std::make_unique<std::atomic<bool>>(false);
        if (!guarded([&] { made.port = std::make_unique<Port>(rtApi(api), name); }))
            return made;
        made.port->setErrorCallback(&noteError, made.failedFlag.get());
        return made;
    }

    Client(Client&& other) noexcept = default;
    Client& operator=(Client&& other) noexcept
    {
        if (this != &other) {
            forget();
            failedFlag = std::move(other.failedFlag);
            port = std::move(other.port);
            server = std::move(other.server);
        }
        return *this;
    }
    ~Client() { forget(); }

    explicit operator bool() const { return port != nullptr; }
    // False once its JACK server has gone: the client must not be touched.
    bool usable() const { return port && (!server || server->running()); }
    // False while its JACK server runs no cycles: anything asked of it would
    // wait for the server.
    bool moving() const { return !server || server->cycling(); }

    Port& operator*() const { return *port; }
    Port* operator->() const { return port.get(); }
    std::atomic<bool>& failed() const { return *failedFlag; }

private:
    void forget() noexcept
    {
        if (port && (!usable() || !moving())) {
            // Its error callback points at the flag: both stay.
            (void)port.release();
            (void)failedFlag.release();
        }
        port.reset();
        failedFlag.reset();
        server.reset();
    }

    // Declared first so that it outlives the RtMidi object, whose error
    // callback points at it.
    std::unique_ptr<std::atomic<bool>> failedFlag;
    std::unique_ptr<Port> port;
    std::shared_ptr<JackServer> server;
};

// Reads the name of every port. RtMidi asks the system again for each name, so
// a port that another program opens or closes meanwhile shifts the numbers
// under the reading (a number past the end is reported as a warning). A reading
// counts only when it ran without a warning and the next one agrees with it.
template <class Port>
std::optional<std::vector<std::string>> readPortNames(Port& port, std::atomic<bool>& failed)
{
    constexpr int kReadings = 6;
    auto readOnce = [&]() -> std::optional<std::vector<std::string>> {
        failed.store(false);
        std::vector<std::string> names;
        const bool read = guarded([&] {
            const unsigned n = port.getPortCount();
            for (unsigned i = 0; i < n; ++i)
                names.push_back(port.getPortName(i));
        });
        if (!read || failed.load())
            return std::nullopt;
        return names;
    };
    std::optional<std::vector<std::string>> previous = readOnce();
    for (int reading = 1; reading < kReadings; ++reading) {
        std::optional<std::vector<std::string>> current = readOnce();
        if (current && previous && *current == *previous)
            return current;
        previous = std::move(current);
    }
    return std::nullopt;
}

// Lists an API's ports. The RtMidi object is kept between calls (a JACK client
// or an ALSA sequencer client each), and made again when it could not start or
// its JACK server has gone, so a reading shows the server that runs now.
// The names of the last reading are kept until the next: a list entry means the
// port it showed, even when ports came or went (and the numbers moved) since.
template <class Port>
class PortLister {
public:
    // What resolve answers besides a port number.
    static constexpr long kGone = -1;     // the listed port is no longer there
    static constexpr long kUnsteady = -2; // the ports kept changing while being read

    PortLister(MidiSystemApi api, std::string client) : api(api), client(std::move(client)) {}

    int count()
    {
        if (!scanned)
            rescan();
        return static_cast<int>(names.size());
    }

    void rescan()
    {
        scanned = true;
        if (!port.usable())
            port = Client<Port>::make(api, client);
        std::optional<std::vector<std::string>> seen;
        if (port)
            seen = readPortNames(*port, port.failed());
        names = seen ? std::move(*seen) : std::vector<std::string>{};
    }

    // The JACK watch's count of port registrations. RtMidi gives the ALSA
    // sequencer's announcements to nobody, so there the ports are read again at a
    // low rate and the count moves when their names differ from the last look.
    unsigned changes()
    {
        const auto now = std::chrono::steady_clock::now();
        if (api == MidiSystemApi::Jack) {
            // Asking for the server opens a client when none is known: not on every tick.
            if (!watchedServer || !watchedServer->running()) {
                if (now - lastLook < kRelistEvery)
                    return JackServer::portChanges().load(std::memory_order_acquire);
                lastLook = now;
                watchedServer = JackServer::current();
            }
            return JackServer::portChanges().load(std::memory_order_acquire);
        }
        if (now - lastLook < kRelistEvery)
            return relisted;
        lastLook = now;
        if (!look.usable())
            look = Client<Port>::make(api, client);
        std::optional<std::vector<std::string>> seen;
        if (look)
            seen = readPortNames(*look, look.failed());
        std::vector<std::string> current = seen ? std::move(*seen) : std::vector<std::string>{};
        if (current != lookedAt) {
            lookedAt = std::move(current);
            ++relisted;
        }
        return relisted;
    }

    std::wstring name(int device) const
    {
        if (device < 0 || static_cast<std::size_t>(device) >= names.size())
            return {};
        return fromUtf8(names[static_cast<std::size_t>(device)]);
    }

    // The current number, as other sees the ports, of the port listed as
    // device. A device never listed keeps its number.
    template <class Other>
    long resolve(Other& other, std::atomic<bool>& otherFailed, int device) const
    {
        if (device < 0)
            return kGone;
        if (static_cast<std::size_t>(device) >= names.size())
            return device;
        const std::optional<std::vector<std::string>> current = readPortNames(other, otherFailed);
        if (!current)
            return kUnsteady;
        const auto found = std::find(current->begin(), current->end(), names[static_cast<std::size_t>(device)]);
        return found == current->end() ? kGone : static_cast<long>(found - current->begin());
    }

private:
    static constexpr std::chrono::milliseconds kRelistEvery{1000};

    MidiSystemApi api;
    std::string client;
    Client<Port> port;
    std::vector<std::string> names;
    bool scanned = false;
    // What changes() looks through, apart from the reading the lists show.
    Client<Port> look;
    std::vector<std::string> lookedAt;
    unsigned relisted = 0;
    std::shared_ptr<JackServer> watchedServer;
    std::chrono::steady_clock::time_point lastLook{};
};

// RtMidi opens a port by its number, which it turns into a name once more; a
// port that comes or goes between our reading and that moment makes the number
// mean another port. So the number is read again after the open: a port that
// is no longer at it is closed and the open tried afresh, a few times.
constexpr int kOpenAttempts = 4;

template <class Port, class Lister, class Connect>
Client<Port> openListedPort(MidiSystemApi api, const std::string& client, const Lister& lister, int device,
                            Connect&& connect)
{
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        Client<Port> port = Client<Port>::make(api, client);
        if (!port)
            return {};
        const long number = lister.resolve(*port, port.failed(), device);
        if (number == Lister::kGone)
            return {};
        if (number == Lister::kUnsteady)
            continue;
        port.failed().store(false);
        if (!connect(*port, static_cast<unsigned>(number)) || port.failed().load())
            continue;
        if (lister.resolve(*port, port.failed(), device) != number)
            continue;
        return port;
    }
    return {};
}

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
    RtMidiOutputPort(Client<RtMidiOut> out, MidiSystemApi api) : out(std::move(out)), api(api) {}
    ~RtMidiOutputPort() override
    {
        // A client whose server has gone or stalls is left alone (Client
        // forgets it).
        if (!out.usable() || !out.moving())
            return;
        guarded([&] { out->closePort(); });
        // RtMidi's JACK output frees its message buffer before it closes its
        // client, while a process cycle that began before the port was closed
        // may still read that buffer. Once the port is closed, later cycles
        // leave the buffer alone, so a few periods' wait closes the window.
        if (api == MidiSystemApi::Jack)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // RtMidi's JACK output waits, without end, for room in the buffer that its
    // process cycle empties; with the server gone or stalled nothing empties
    // it, so nothing is sent then and the play goes on in silence. The buffer
    // holds some two thousand short messages, far more than are sent in the
    // time the watch takes to see that the cycles stopped.
    void sendShort(std::uint32_t packed) override
    {
        const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(packed),
                                       static_cast<std::uint8_t>(packed >> 8),
                                       static_cast<std::uint8_t>(packed >> 16)};
        if (const std::size_t length = shortLength(bytes[0]); length && sendable())
            guarded([&] { out->sendMessage(bytes, length); });
    }

    // RtMidi copies the bytes before it returns, so the caller may reuse them.
    bool sendLong(const std::uint8_t* bytes, std::size_t length) override
    {
        if (!sendable())
            return false;
        out.failed().store(false);
        const bool sent = guarded([&] { out->sendMessage(bytes, length); });
        return sent && !out.failed().load();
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

    bool stalled() const override { return !sendable(); }

private:
    bool sendable() const { return out.usable() && out.moving(); }

    Client<RtMidiOut> out;
    MidiSystemApi api;
};

class RtMidiOutputBackend : public MidiOutputBackend {
public:
    RtMidiOutputBackend(MidiSystemApi api, std::string client, MapperOpener mapper)
        : api(api), client(client), lister(api, client), mapper(std::move(mapper))
    {
    }

    void rescan() override { lister.rescan(); }
    unsigned changeCount() override { return lister.changes(); }
    int deviceCount() override { return lister.count(); }
    std::wstring deviceName(int device) override { return lister.name(device); }

    std::unique_ptr<MidiOutputPort> open(int device) override
    {
        if (device == -1)
            return mapper ? mapper() : nullptr;
        if (device < 0)
            return nullptr;
        Client<RtMidiOut> out =
            openListedPort<RtMidiOut>(api, client, lister, device, [](RtMidiOut& port, unsigned number) {
                return guarded([&] { port.openPort(number, "Tonelane MIDI Out"); }) && port.isPortOpen();
            });
        if (!out)
            return nullptr;
        return std::make_unique<RtMidiOutputPort>(std::move(out), api);
    }

private:
    MidiSystemApi api;
    std::string client;
    PortLister<RtMidiOut> lister;
    MapperOpener mapper;
};

// What RtMidi's thread calls into. It lives on the heap from before the port
// opens until after the RtMidi object is gone, so RtMidi's callback pointer and
// user data can be set before the port opens and never change.
class InputReceiver {
public:
    explicit InputReceiver(MidiInputCallback callback) : callback(callback) {}

    // RtMidi delivers from the moment the port opens; the holder expects nothing
    // before start, so messages are passed on only while started.
    void start(MidiInputPort* owner)
    {
        handle = owner;
        startTime = std::chrono::steady_clock::now();
        started.store(true, std::memory_order_release);
    }
    void stop() { started.store(false, std::memory_order_release); }

    // Runs on RtMidi's thread: no allocation, no lock.
    static void receive(double, std::vector<unsigned char>* message, void* self)
    {
        auto* receiver = static_cast<InputReceiver*>(self);
        if (!message || message->empty() || !receiver->started.load(std::memory_order_acquire))
            return;
        std::uint32_t packed = (*message)[0];
        if (message->size() > 1)
            packed |= std::uint32_t{(*message)[1]} << 8;
        if (message->size() > 2)
            packed |= std::uint32_t{(*message)[2]} << 16;
        const auto elapsed = std::chrono::steady_clock::now() - receiver->startTime;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        receiver->callback(receiver->handle, msg::kMidiData, packed, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(ms)));
    }

private:
    MidiInputCallback callback;
    std::atomic<bool> started{false};
    // Written before started is released, read after it is acquired.
    MidiInputPort* handle = nullptr;
    std::chrono::steady_clock::time_point startTime{};
};

class RtMidiInputPort : public MidiInputPort {
public:
    RtMidiInputPort(Client<RtMidiIn> in, std::unique_ptr<InputReceiver> receiver)
        : receiver(std::move(receiver)), in(std::move(in))
    {
    }
    ~RtMidiInputPort() override
    {
        // With its server gone or stalled the client is forgotten, not closed,
        // and the receiver it points at stays with it.
        if (!in.usable() || !in.moving()) {
            (void)receiver.release();
            return;
        }
        // The callback stays installed: RtMidi reads its callback flag and
        // pointer without a lock, so cancelling it while a message arrives could
        // make RtMidi's thread call a null function. Stopped, the receiver
        // ignores everything. Destroying the RtMidi object here, while the
        // receiver is still alive, joins its thread or closes its JACK client,
        // so no callback outlives this.
        guarded([&] {
            in->closePort();
            in = {};
        });
    }

    bool start() override
    {
        receiver->start(this);
        return true;
    }
    void stop() override { receiver->stop(); }
    void reset() override {}

private:
    // Declared before the RtMidi object so that it outlives it: its input
    // callback points at the receiver.
    std::unique_ptr<InputReceiver> receiver;
    Client<RtMidiIn> in;
};

class RtMidiInputBackend : public MidiInputBackend {
public:
    RtMidiInputBackend(MidiSystemApi api, std::string client) : api(api), client(client), lister(api, client) {}

    void rescan() override { lister.rescan(); }
    unsigned changeCount() override { return lister.changes(); }
    int deviceCount() override { return lister.count(); }
    std::wstring deviceName(int device) override { return lister.name(device); }

    std::unique_ptr<MidiInputPort> open(int device, MidiInputCallback callback) override
    {
        if (device < 0 || !callback)
            return nullptr;
        // Made first: each attempt installs it before its port opens, and an
        // attempt's RtMidi object is gone before the next one starts.
        auto receiver = std::make_unique<InputReceiver>(callback);
        Client<RtMidiIn> in = openListedPort<RtMidiIn>(
            api, client, lister, device, [&](RtMidiIn& port, unsigned number) {
                return guarded([&] {
                    port.ignoreTypes(true, true, true);
                    port.setCallback(&InputReceiver::receive, receiver.get());
                    port.openPort(number, "Tonelane MIDI In");
                }) && port.isPortOpen();
            });
        if (!in)
            return nullptr;
        return std::make_unique<RtMidiInputPort>(std::move(in), std::move(receiver));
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
    Client<RtMidiIn> probe = Client<RtMidiIn>::make(api, "Tonelane probe");
    if (!probe)
        return false;
    guarded([&] { probe->getPortCount(); });
    return !probe.failed().load();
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
    Client<RtMidiOut> out = Client<RtMidiOut>::make(api, clientName);
    if (!out)
        return nullptr;
    if (!guarded([&] { out->openVirtualPort(name); }) || out.failed().load())
        return nullptr;
    return std::make_unique<RtMidiOutputPort>(std::move(out), api);
}
