#include "SynthOutput.h"

#include "SoundFontLocator.h"

#include "AtOnceRing.h"
#include "AudioClockLine.h"
#include "ScheduledQueue.h"
#include "TextFormat.h"

#include <fluidsynth.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// FluidSynth writes its complaints (no sound card, a bad SoundFont) to the
// terminal; the program reports a failed open with its own message instead.
void quietenFluidSynth()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, nullptr, nullptr);
    });
}

constexpr const wchar_t* kSoundFontRemedy =
    L"Set TONELANE_SOUNDFONT to a General MIDI SoundFont file (.sf2 or .sf3), or install the package "
    L"timgm6mb-soundfont (or fluid-soundfont-gm).";

std::wstring joined(const std::vector<std::string>& items, const wchar_t* separator)
{
    std::wstring text;
    for (const std::string& item : items) {
        if (!text.empty())
            text += separator;
        text += fromUtf8(item);
    }
    return text;
}

void addDriverName(void* names, const char*, const char* option)
{
    static_cast<std::vector<std::string>*>(names)->emplace_back(option);
}

std::wstring noSoundFont()
{
    return formatText(L"No SoundFont was found for the built-in synthesiser (looked for %ls).\n%ls",
                      joined(soundFontSearchPaths(), L", ").c_str(), kSoundFontRemedy);
}

std::wstring missingSoundFont(const std::string& path)
{
    return formatText(L"The SoundFont %ls does not exist.\n%ls", fromUtf8(path).c_str(), kSoundFontRemedy);
}

std::wstring unreadableSoundFont(const std::string& path)
{
    return formatText(L"%ls is not a SoundFont the built-in synthesiser can read.\n%ls", fromUtf8(path).c_str(),
                      kSoundFontRemedy);
}

std::vector<std::string> driverNames(fluid_settings_t* settings)
{
    std::vector<std::string> names;
    fluid_settings_foreach_option(settings, "audio.driver", &names, addDriverName);
    return names;
}

std::wstring unknownDriver(const std::vector<std::string>& names, const std::string& driver)
{
    return formatText(L"TONELANE_AUDIO_DRIVER asks for the audio driver \"%ls\", which the built-in synthesiser "
                      L"does not have.\nSet TONELANE_AUDIO_DRIVER to one of %ls, or unset it.",
                      fromUtf8(driver).c_str(), joined(names, L", ").c_str());
}

std::wstring driverFailed(fluid_settings_t* settings)
{
    char* driver = nullptr;
    std::wstring name = L"?";
    if (fluid_settings_dupstr(settings, "audio.driver", &driver) == FLUID_OK && driver) {
        name = fromUtf8(driver);
        fluid_free(driver);
    }
    return formatText(L"The built-in synthesiser could not start its audio driver \"%ls\": no sound device or "
                      L"sound server took its sound.\nStart the sound system, or set TONELANE_AUDIO_DRIVER to the "
                      L"one in use (for example pulseaudio, pipewire, alsa or jack).",
                      name.c_str());
}

} // namespace

SynthOptions SynthOptions::fromEnvironment()
{
    SynthOptions options;
    options.soundFont = findSoundFont();
    if (const char* driver = std::getenv("TONELANE_AUDIO_DRIVER"); driver && *driver)
        options.audioDriver = driver;
    return options;
}

namespace {

// One ring between the threads that hand messages over (serialised by the port's
// hand-over lock) and the one that renders: neither side ever waits for the other.
template <typename T, std::size_t Capacity>
class HandOverRing {
    static_assert((Capacity & (Capacity - 1)) == 0, "the indices wrap on a power of two");

public:
    bool push(const T& item)
    {
        const std::uint64_t at = written.load(std::memory_order_relaxed);
        if (at - taken.load(std::memory_order_acquire) == Capacity)
            return false;
        slots[at % Capacity] = item;
        written.store(at + 1, std::memory_order_release);
        return true;
    }
    // The pushing side's own question: the next push would fail.
    bool full() const
    {
        return written.load(std::memory_order_relaxed) - taken.load(std::memory_order_acquire) == Capacity;
    }
    bool pop(T& item)
    {
        const std::uint64_t at = taken.load(std::memory_order_relaxed);
        if (at == written.load(std::memory_order_acquire))
            return false;
        item = slots[at % Capacity];
        taken.store(at + 1, std::memory_order_release);
        return true;
    }

private:
    std::array<T, Capacity> slots{};
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> taken{0};
};

// Slots of one size for system-exclusive blocks waiting for their moment, made
// once, so the rendering thread frees nothing when it plays or drops one.
template <int Slots, std::size_t SlotBytes>
class SysexShelf {
public:
    static constexpr std::size_t kSlotBytes = SlotBytes;

    SysexShelf() : storage(Slots * SlotBytes)
    {
        for (int slot = 0; slot < Slots; ++slot)
            freeSlots.push(slot);
    }
    // The hand-over side, under its lock (a ring's one taker at a time): a slot
    // holding a copy of the block, or -1 when every slot is waiting.
    int store(const std::uint8_t* bytes, std::size_t length)
    {
        int slot = -1;
        if (length > SlotBytes || !freeSlots.pop(slot))
            return -1;
        std::copy(bytes, bytes + length, storage.begin() + static_cast<std::ptrdiff_t>(slotStart(slot)));
        return slot;
    }
    const std::uint8_t* bytes(int slot) const { return storage.data() + slotStart(slot); }
    // The rendering side once the block is played or dropped, or the hand-over
    // side when the block found no room for at once.
    void release(int slot) { freeSlots.push(slot); }

private:
    static std::size_t slotStart(int slot) { return static_cast<std::size_t>(slot) * SlotBytes; }
    std::vector<std::uint8_t> storage;
    AtOnceRing<int, Slots> freeSlots; // what the hand-over takes, either side gives back
};

// A song's set-up often sends dozens of short blocks at its start; now and then
// one is a few kilobytes long.
class SysexPool {
public:
    // A slot number: the short shelf's first, then the long one's.
    int store(const std::uint8_t* bytes, std::size_t length)
    {
        if (length <= shortBlocks.kSlotBytes) {
            const int slot = shortBlocks.store(bytes, length);
            if (slot >= 0)
                return slot;
        }
        const int slot = longBlocks.store(bytes, length);
        return slot < 0 ? -1 : kShortSlots + slot;
    }
    const std::uint8_t* bytes(int slot) const
    {
        return slot < kShortSlots ? shortBlocks.bytes(slot) : longBlocks.bytes(slot - kShortSlots);
    }
    void release(int slot)
    {
        slot < kShortSlots ? shortBlocks.release(slot) : longBlocks.release(slot - kShortSlots);
    }

private:
    static constexpr int kShortSlots = 1024;
    SysexShelf<kShortSlots, 256> shortBlocks;
    SysexShelf<16, 8192> longBlocks;
};

struct Scheduled {
    SteadyTime when{};
    std::uint64_t order = 0;      // the hand-over's count: messages of one moment keep it
    std::uint64_t generation = 0; // the flushes handed before this message
    std::uint32_t packed = 0;
    int sysexSlot = -1;           // a system-exclusive block when not -1
    std::uint32_t sysexLength = 0;
};

void applyShort(fluid_synth_t* synth, std::uint32_t packed)
{
    const int status = static_cast<int>(packed & 0xFF);
    const int data1 = static_cast<int>((packed >> 8) & 0xFF);
    const int data2 = static_cast<int>((packed >> 16) & 0xFF);
    const int channel = status & 0x0F;
    // Out-of-range data bytes are refused by the synth itself.
    switch (status & 0xF0) {
    case 0x80: fluid_synth_noteoff(synth, channel, data1); break;
    case 0x90: fluid_synth_noteon(synth, channel, data1, data2); break; // velocity 0 is a note-off
    case 0xA0: fluid_synth_key_pressure(synth, channel, data1, data2); break;
    case 0xB0: fluid_synth_cc(synth, channel, data1, data2); break;
    case 0xC0: fluid_synth_program_change(synth, channel, data1); break;
    case 0xD0: fluid_synth_channel_pressure(synth, channel, data1); break;
    case 0xE0: fluid_synth_pitch_bend(synth, channel, (data1 & 0x7F) | (data2 & 0x7F) << 7); break;
    default: break; // system messages have no meaning for the synth
    }
}

bool isSysex(const std::uint8_t* bytes, std::size_t length)
{
    return bytes && length >= 2 && bytes[0] == 0xF0;
}

// With dryRun, only whether the synth would understand the block.
bool applyLong(fluid_synth_t* synth, const std::uint8_t* bytes, std::size_t length, bool dryRun = false)
{
    // The synth takes the body of the block, without F0 and the closing F7.
    if (!isSysex(bytes, length))
        return false;
    std::size_t end = length;
    if (bytes[end - 1] == 0xF7)
        --end;
    const std::size_t bodyLength = end - 1;
    if (bodyLength == 0 || bodyLength > 0x7FFFFFFF)
        return false;
    int handled = 0;
    const int result = fluid_synth_sysex(synth, reinterpret_cast<const char*>(bytes + 1),
                                         static_cast<int>(bodyLength), nullptr, nullptr, &handled, dryRun ? 1 : 0);
    return result == FLUID_OK && handled != 0;
}

void silence(fluid_synth_t* synth)
{
    for (int channel = 0; channel < 16; ++channel)
        fluid_synth_cc(synth, channel, 64, 0);
    fluid_synth_all_sounds_off(synth, -1);
}

// A message for at once, applied when the renderer next looks: a short message,
// a system-exclusive block kept in the pool, or a reset's silence.
struct AtOnce {
    std::uint32_t packed = 0;
    int sysexSlot = -1;
    std::uint32_t sysexLength = 0;
    bool silence = false;
    // For a silence: the flushes handed before it. The renderer takes those in first,
    // so no message handed before the reset can be played after its silence.
    std::uint64_t flushes = 0;
};

// Only a full ring drops a message, note-offs among them. The longest burst is
// a jump's chase, sent at once from the user interface: some four thousand
// messages at most; a player's notes come a few at a time.
constexpr std::size_t kAtOnceRoom = 8192;

// How long a flush waits for a period being rendered to end. A period of a
// running driver ends within its own length; a stalled one is not waited for.
constexpr auto kFlushWaitLimit = std::chrono::milliseconds(250);

} // namespace

struct SynthOutputPort::Impl {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_audio_driver_t* driver = nullptr;
    bool ownAudioPath = false; // offline, or a driver that calls process()
    bool offline = false;

    // Messages for at once, from any thread and without a lock: the renderer
    // applies them before anything scheduled, at the next block it renders. A
    // reset whose silence found the ring full leaves it to the renderer's next look.
    AtOnceRing<AtOnce, kAtOnceRoom> atOnce;
    std::atomic<bool> silenceLeftOver{false};

    // The hand-over side of what is scheduled and of system-exclusive blocks.
    // The lock orders the threads that hand over and flush among themselves; the
    // rendering thread never takes it.
    std::mutex handOverLock;
    std::uint64_t handedOver = 0;
    HandOverRing<Scheduled, 4096> incoming;
    SysexPool sysex;
    // A flush is a new generation: every message carries the one it was handed
    // in, and the renderer drops those of older generations than it has seen.
    std::atomic<std::uint64_t> flushesHanded{0};
    std::atomic<std::uint64_t> flushesSeen{0};
    // Counts the renderer's entries into and exits from a period: odd while it
    // renders one, so that a flush knows whether it has to wait.
    std::atomic<std::uint64_t> renderPasses{0};

    // The audio side, touched only by the rendering thread: the schedule (its room
    // made once, in open), the generation it has seen, the frames
    // rendered since the synth was made (FluidSynth's blocks lie on multiples of
    // kSynthBlockFrames of them), and the moment a given frame is heard.
    ScheduledQueue<Scheduled> schedule;
    std::uint64_t generation = 0;
    std::int64_t framesRendered = 0;
    AudioClockLine heard;

    ~Impl()
    {
        // The driver pulls from the synth on its own thread, so it goes first.
        if (driver)
            delete_fluid_audio_driver(driver);
        if (synth)
            delete_fluid_synth(synth);
        if (settings)
            delete_fluid_settings(settings);
    }

    // False when the ring is full (a stalled driver) or, for a system-exclusive
    // block, when it is too long or every pool slot is waiting.
    bool handOver(SteadyTime when, std::uint32_t packed, const std::uint8_t* bytes = nullptr,
                 std::size_t length = 0)
    {
        std::lock_guard<std::mutex> guard(handOverLock);
        if (incoming.full())
            return false;
        Scheduled message;
        message.when = when;
        message.packed = packed;
        if (bytes) {
            message.sysexSlot = sysex.store(bytes, length);
            if (message.sysexSlot < 0)
                return false;
            message.sysexLength = static_cast<std::uint32_t>(length);
        }
        message.order = handedOver++;
        message.generation = flushesHanded.load(std::memory_order_relaxed);
        return incoming.push(message);
    }

    // A block for at once, in its turn among the short ones: false when the pool
    // or the ring has no room.
    bool handOverAtOnce(const std::uint8_t* bytes, std::size_t length)
    {
        std::lock_guard<std::mutex> guard(handOverLock);
        const int slot = sysex.store(bytes, length);
        if (slot < 0)
            return false;
        if (atOnce.push(AtOnce{0, slot, static_cast<std::uint32_t>(length), false}))
            return true;
        sysex.release(slot);
        return false;
    }

    // Once this returns, every period that begins afterwards starts with the
    // silence. Without the fence the ring's publishing store could still sit in
    // this core's store buffer while the renderer begins its next period (loads
    // may pass earlier stores), and the silence would wait a period more; it
    // pairs with the fence at the start of process().
    void silenceAtOnce()
    {
        if (!atOnce.push(AtOnce{0, -1, 0, true, flushesHanded.load(std::memory_order_seq_cst)}))
            silenceLeftOver.store(true, std::memory_order_release);
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }

    // Once this returns, no message handed before it is played: either the
    // renderer has seen the flush, or it is between periods and sees it before
    // it plays anything more, or it stalled past kFlushWaitLimit.
    void flush()
    {
        std::uint64_t flushed = 0;
        {
            std::lock_guard<std::mutex> guard(handOverLock);
            flushed = flushesHanded.load(std::memory_order_relaxed) + 1;
            flushesHanded.store(flushed, std::memory_order_seq_cst);
        }
        // Paired with the renderer's entry into a period (both sequentially
        // consistent): it reads the new generation, or this sees it inside.
        const std::uint64_t pass = renderPasses.load(std::memory_order_seq_cst);
        if (pass % 2 == 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + kFlushWaitLimit;
        while (flushesSeen.load(std::memory_order_acquire) < flushed &&
               renderPasses.load(std::memory_order_acquire) == pass && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }

    void release(const Scheduled& message)
    {
        if (message.sysexSlot >= 0)
            sysex.release(message.sysexSlot);
    }

    // Takes in the flushes and the messages handed since the last look. A full
    // schedule leaves the rest in the ring for a later period.
    void takeHandOvers()
    {
        takeFlushes();
        Scheduled message;
        while (schedule.hasRoom() && incoming.pop(message)) {
            if (message.generation < generation) {
                release(message);
                continue;
            }
            schedule.push(message);
        }
        // Last: a reset's silence handed before a scheduled message just taken
        // is seen here, and falls before it.
        applyAtOnce();
    }

    // Drops what the flushes handed since the last look took back.
    void takeFlushes()
    {
        const std::uint64_t flushes = flushesHanded.load(std::memory_order_seq_cst);
        if (flushes == generation)
            return;
        generation = flushes;
        schedule.dropWhere([this](const Scheduled& message) {
            if (message.generation >= generation)
                return false;
            release(message);
            return true;
        });
        flushesSeen.store(generation, std::memory_order_release);
    }

    // At the position reached, before any scheduled message still to come. A
    // silence whose flush came after this look took the schedule in (a flush that
    // gave up waiting for a renderer held up past its bound) drops what that flush
    // took back first: else a note taken just before it would sound after it.
    void applyAtOnce()
    {
        AtOnce now;
        while (atOnce.pop(now)) {
            if (now.silence) {
                if (now.flushes > generation)
                    takeFlushes();
                silence(synth);
            } else if (now.sysexSlot >= 0) {
                apply(Scheduled{{}, 0, 0, 0, now.sysexSlot, now.sysexLength});
            } else {
                applyShort(synth, now.packed);
            }
        }
        if (silenceLeftOver.exchange(false, std::memory_order_acq_rel)) {
            takeFlushes();
            silence(synth);
        }
    }

    void apply(const Scheduled& message)
    {
        if (message.sysexSlot < 0) {
            applyShort(synth, message.packed);
            return;
        }
        applyLong(synth, sysex.bytes(message.sysexSlot), message.sysexLength);
        sysex.release(message.sysexSlot);
    }

    // A period's first frame is heard about when its callback runs: the frames'
    // moments lie on the line through the earliest callbacks.
    void followCallback(SteadyTime callbackMoment)
    {
        if (!offline)
            heard.follow(callbackMoment, framesRendered);
    }

    // The block edge nearest the moment's frame, counted from the synth's start:
    // FluidSynth starts a message's effect at the next block it renders.
    std::int64_t edgeOf(SteadyTime moment) const
    {
        return nearestBlockEdge(heard.frameAt(moment));
    }

    void renderSpan(float* left, float* right, int from, int to)
    {
        if (to > from)
            fluid_synth_write_float(synth, to - from, left, from, 1, right, from, 1);
    }

    // Renders one period into the two channels with the messages due in it. The
    // hand-over is looked at again before each message, so a flush that comes
    // while the period renders takes effect at the next message.
    void process(float* left, float* right, int frames)
    {
        renderPasses.fetch_add(1, std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst); // see silenceAtOnce
        const std::int64_t periodEnd = framesRendered + frames;
        int position = 0;
        for (;;) {
            takeHandOvers();
            if (schedule.empty())
                break;
            const std::int64_t edge = edgeOf(schedule.front().when);
            if (edge >= periodEnd)
                break;
            const Scheduled message = schedule.pop();
            const int at = static_cast<int>(std::clamp<std::int64_t>(edge - framesRendered, position, frames));
            renderSpan(left, right, position, at);
            position = at;
            apply(message);
        }
        renderSpan(left, right, position, frames);
        framesRendered = periodEnd;
        renderPasses.fetch_add(1, std::memory_order_seq_cst);
    }
};

// The audio driver's callback: one period of the output.
int renderPeriod(void* data, int len, int, float*[], int nout, float* out[])
{
    auto* impl = static_cast<SynthOutputPort::Impl*>(data);
    const SteadyTime now = std::chrono::steady_clock::now();
    if (nout < 1 || !out)
        return FLUID_OK;
    float* left = out[0];
    float* right = nout > 1 ? out[1] : out[0];
    impl->followCallback(now);
    impl->process(left, right, len);
    return FLUID_OK;
}

SynthOutputPort::SynthOutputPort(std::unique_ptr<Impl> impl) : impl(std::move(impl)) {}

namespace {

// How long closing the synthesiser may hold up its caller: the end of a play and
// the program's own end must never wait for a sound server.
constexpr std::chrono::milliseconds kCloseBound{500};

} // namespace

SynthOutputPort::~SynthOutputPort()
{
    // Closing the audio driver asks its sound server to let the client go, and a
    // server that has stopped (a JACK server stopped by a signal, a hung sound
    // daemon) never answers: the user-interface thread would hang at the end of
    // the play, and SIGTERM could not end the program. The close runs on a thread
    // of its own and is waited for a bounded time; one that has not come back by
    // then keeps the synthesiser (its driver may still call into it) and frees it
    // whenever the server answers, and the program goes on.
    if (!impl || !impl->driver)
        return;
    Impl* closing = impl.release();
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    std::thread([closing, closed] {
        delete closing;
        closed->set_value();
    }).detach();
    if (done.wait_for(kCloseBound) == std::future_status::timeout)
        std::fputs("Warning: the sound server does not answer: the built-in synthesiser is left to close when it does.\n",
                   stderr);
}

std::unique_ptr<SynthOutputPort> SynthOutputPort::open(const SynthOptions& options, std::wstring* failure)
{
    auto fail = [failure](std::wstring why) -> std::unique_ptr<SynthOutputPort> {
        if (failure)
            *failure = std::move(why);
        return nullptr;
    };
    quietenFluidSynth();
    if (options.soundFont.empty())
        return fail(noSoundFont());
    std::error_code ec;
    if (!std::filesystem::is_regular_file(options.soundFont, ec))
        return fail(missingSoundFont(options.soundFont));
    auto impl = std::make_unique<Impl>();
    impl->settings = new_fluid_settings();
    if (!impl->settings)
        return fail(L"The built-in synthesiser could not be made: the memory could not be had.");
    fluid_settings_t* s = impl->settings;
    fluid_settings_setnum(s, "synth.sample-rate", options.sampleRate);
    fluid_settings_setint(s, "synth.reverb.active", options.effects ? 1 : 0);
    fluid_settings_setint(s, "synth.chorus.active", options.effects ? 1 : 0);
    fluid_settings_setint(s, "audio.period-size", options.periodSize);
    fluid_settings_setint(s, "audio.periods", 2);
    fluid_settings_setint(s, "audio.jack.autoconnect", 1);
    fluid_settings_setstr(s, "audio.jack.id", "Tonelane");
    if (!options.audioDriver.empty()) {
        // FluidSynth takes any name here and only fails when the driver is made.
        const std::vector<std::string> names = driverNames(s);
        if (std::find(names.begin(), names.end(), options.audioDriver) == names.end() ||
            fluid_settings_setstr(s, "audio.driver", options.audioDriver.c_str()) != FLUID_OK)
            return fail(unknownDriver(names, options.audioDriver));
    }

    impl->synth = new_fluid_synth(s);
    if (!impl->synth)
        return fail(L"The built-in synthesiser could not be made: the memory could not be had.");
    if (fluid_synth_sfload(impl->synth, options.soundFont.c_str(), 1) == FLUID_FAILED)
        return fail(unreadableSoundFont(options.soundFont));
    impl->heard.setRate(options.sampleRate);
    impl->offline = options.offline;
    // Room for a dense song's worth of messages, so the audio thread never
    // allocates; beyond it, messages wait in the ring.
    impl->schedule.reserve(8192);
    if (options.offline) {
        impl->ownAudioPath = true;
        impl->heard.restart(steadytime::now(), 0);
    } else {
        // Our own callback renders each period and places the scheduled messages
        // in it; a driver that cannot call back renders the synth by itself.
        impl->driver = new_fluid_audio_driver2(s, &renderPeriod, impl.get());
        impl->ownAudioPath = impl->driver != nullptr;
        if (!impl->driver)
            impl->driver = new_fluid_audio_driver(s, impl->synth);
        if (!impl->driver)
            return fail(driverFailed(s));
    }
    return std::unique_ptr<SynthOutputPort>(new SynthOutputPort(std::move(impl)));
}

void SynthOutputPort::sendShort(std::uint32_t packed)
{
    // A driver that renders the synth by itself gives no block to wait for: the
    // call takes FluidSynth's own lock, the one path here that does.
    if (!impl->ownAudioPath) {
        applyShort(impl->synth, packed);
        return;
    }
    impl->atOnce.push(AtOnce{packed}); // a full ring (a stalled driver) drops it
}

bool SynthOutputPort::sendLong(const std::uint8_t* bytes, std::size_t length)
{
    if (!impl->ownAudioPath)
        return applyLong(impl->synth, bytes, length);
    // Asked now, played in its turn: the caller learns whether the synth
    // understands it.
    return applyLong(impl->synth, bytes, length, true) && impl->handOverAtOnce(bytes, length);
}

bool SynthOutputPort::keepsTime() const
{
    return impl->ownAudioPath;
}

void SynthOutputPort::sendShortAt(SteadyTime when, std::uint32_t packed)
{
    if (!impl->ownAudioPath) {
        sendShort(packed);
        return;
    }
    impl->handOver(when, packed); // a full ring (a stalled driver) drops it
}

bool SynthOutputPort::sendLongAt(SteadyTime when, const std::uint8_t* bytes, std::size_t length)
{
    if (!impl->ownAudioPath)
        return sendLong(bytes, length);
    return isSysex(bytes, length) && impl->handOver(when, 0, bytes, length);
}

void SynthOutputPort::cancelScheduled()
{
    impl->flush();
}

void SynthOutputPort::reset()
{
    // After the flush, so no note it dropped can start after the silence; and
    // in turn with what was sent at once, so none of those sounds on after it.
    impl->flush();
    if (impl->ownAudioPath)
        impl->silenceAtOnce();
    else
        silence(impl->synth);
}

bool SynthOutputPort::render(float* left, float* right, int frames)
{
    if (impl->driver || frames < 0 || !left || !right)
        return false;
    impl->process(left, right, frames);
    return true;
}

void SynthOutputPort::setOfflineStart(SteadyTime moment)
{
    if (!impl->offline)
        return;
    impl->heard.restart(moment, impl->framesRendered);
}

int SynthOutputPort::sampleRate() const
{
    double rate = 0;
    fluid_settings_getnum(impl->settings, "synth.sample-rate", &rate);
    return static_cast<int>(rate);
}
