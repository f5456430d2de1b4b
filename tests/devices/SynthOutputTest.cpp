#include "FakeMidiPorts.h"
#include "MIDIDevices.h"
#include "MessageRecorder.h"
#include "OfflineSynth.h"
#include "RealDevices.h"
#include "RtMidiPorts.h"
#include "SoundFontLocator.h"
#include "SynthOutput.h"
#include "SystemDevices.h"

#include "GamepadInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct SynthFixture : ::testing::Test {
    void SetUp() override
    {
        soundFont = findSoundFont();
        backend = std::make_shared<OfflineSynthBackend>(soundFont);
        MIDIDevices::destroy();
        MIDIDevices::setBackends(backend, nullptr);
    }
    void TearDown() override
    {
        MIDIDevices::destroy();
        MIDIDevices::setBackends(nullptr, nullptr);
    }
    // Peak magnitude of the next frames.
    float renderPeak(int frames)
    {
        std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
        EXPECT_TRUE(backend->synth->render(left.data(), right.data(), frames));
        float peak = 0;
        for (std::size_t i = 0; i < left.size(); ++i)
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        return peak;
    }
    int ms(int milliseconds) const { return 48 * milliseconds; }

    std::string soundFont;
    std::shared_ptr<OfflineSynthBackend> backend;
};

} // namespace

TEST_F(SynthFixture, NoteSoundsAndResetSilencesWithin10ms)
{
    TONELANE_NEED_REAL(!soundFont.empty(), "no General MIDI SoundFont installed");
    MessageRecorder recorder;
    MIDIDevices* devices = MIDIDevices::instance();
    devices->openOutput(0);
    ASSERT_TRUE(devices->outputOpen());
    ASSERT_NE(backend->synth, nullptr);
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_EQ(renderPeak(ms(20)), 0.0f);

    devices->sendShort(0xB0, 64, 127); // sustain down: the reset must lift it
    devices->sendShort(0x90, 60, 110);
    devices->sendShort(0x91, 64, 110);
    devices->sendShort(0x80, 60, 0); // held on by the pedal
    EXPECT_GT(renderPeak(ms(100)), 1e-3f);

    devices->resetOutput();
    EXPECT_TRUE(devices->outputOpen());
    renderPeak(ms(10));
    EXPECT_EQ(renderPeak(ms(50)), 0.0f);

    // The output stays usable and the pedal is up: a released note dies.
    devices->sendShort(0x90, 67, 100);
    EXPECT_GT(renderPeak(ms(50)), 1e-3f);
    devices->sendShort(0x90, 67, 0);
    renderPeak(ms(1500));
    EXPECT_EQ(renderPeak(ms(50)), 0.0f);
}

// Frames from `from` on until the first sample that is not silent, or -1.
long firstSound(const std::vector<float>& samples, std::size_t from)
{
    for (std::size_t i = from; i < samples.size(); ++i)
        if (samples[i] != 0.0f)
            return static_cast<long>(i);
    return -1;
}

// The premise of the synthesiser's timing: FluidSynth renders in blocks of 64
// frames and starts a message's effect at the start of the next block it
// renders, wherever in a block the message came.
TEST_F(SynthFixture, FluidSynthStartsAMessageAtItsNextBlock)
{
    TONELANE_NEED_REAL(!soundFont.empty(), "no General MIDI SoundFont installed");
    MIDIDevices* devices = MIDIDevices::instance();
    devices->openOutput(0);
    ASSERT_NE(backend->synth, nullptr);
    for (int renderedBefore : {1, 10, 63, 64, 65, 100}) {
        SCOPED_TRACE(renderedBefore);
        devices->resetOutput();
        renderPeak(ms(200)); // silent again, and the stream back on a block edge
        ASSERT_EQ(renderPeak(kSynthBlockFrames * 4), 0.0f);
        std::vector<float> left(4096), right(4096);
        ASSERT_TRUE(backend->synth->render(left.data(), right.data(), renderedBefore));
        devices->sendShort(0x99, 76, 127); // woodblock: sounds from its first sample
        ASSERT_TRUE(backend->synth->render(left.data() + renderedBefore, right.data() + renderedBefore,
                                           4096 - renderedBefore));
        const long onset = firstSound(left, 0);
        const long nextEdge = (renderedBefore + kSynthBlockFrames - 1) / kSynthBlockFrames * kSynthBlockFrames;
        EXPECT_GE(onset, nextEdge);
        EXPECT_LE(onset, nextEdge + 2);
    }
}

// Scheduled notes rendered offline start at the block edge nearest their moment,
// whatever the size of the periods the output is rendered in.
TEST_F(SynthFixture, ScheduledNotesSoundAtTheirFrames)
{
    TONELANE_NEED_REAL(!soundFont.empty(), "no General MIDI SoundFont installed");
    MIDIDevices* devices = MIDIDevices::instance();
    devices->openOutput(0);
    ASSERT_NE(backend->synth, nullptr);
    ASSERT_TRUE(backend->synth->keepsTime());
    const int rate = backend->synth->sampleRate();
    ASSERT_EQ(rate, 48000);
    // Milliseconds from the start, at every offset within a block.
    const double moments[] = {100.0, 250.3, 400.6667, 551.01, 700.5, 850.99, 1000.021, 1150.66};
    const SteadyTime start = std::chrono::steady_clock::now();
    backend->synth->setOfflineStart(start);
    auto at = [&](double msFromStart) {
        return start + std::chrono::duration_cast<SteadyTime::duration>(
                           std::chrono::duration<double, std::milli>(msFromStart));
    };
    for (double m : moments) {
        devices->sendShortAt(at(m), 0x99, 76, 127);
        devices->sendShortAt(at(m + 60.0), 0xB9, 120, 0); // all sound off: silence before the next
    }
    for (int period : {64, 100, 1024}) {
        SCOPED_TRACE(period);
        if (period != 64) {
            // Again, from a fresh start, with other period sizes.
            devices->resetOutput();
            renderPeak(ms(200));
            const SteadyTime again = std::chrono::steady_clock::now();
            backend->synth->setOfflineStart(again);
            for (double m : moments) {
                const auto shift = again - start;
                devices->sendShortAt(at(m) + shift, 0x99, 76, 127);
                devices->sendShortAt(at(m + 60.0) + shift, 0xB9, 120, 0);
            }
        }
        const std::size_t total = static_cast<std::size_t>(rate) * 13 / 10;
        std::vector<float> left(total), right(total);
        for (std::size_t done = 0; done < total; done += static_cast<std::size_t>(period)) {
            const int frames = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(period), total - done));
            ASSERT_TRUE(backend->synth->render(left.data() + done, right.data() + done, frames));
        }
        std::size_t from = 0;
        for (double m : moments) {
            SCOPED_TRACE(m);
            const long onset = firstSound(left, from);
            ASSERT_GE(onset, 0);
            const double ideal = m * rate / 1000.0;
            // Within half a block of the moment, plus the frame or two before the
            // woodblock's first sample leaves zero.
            EXPECT_LE(std::fabs(static_cast<double>(onset) - ideal), kSynthBlockFrames / 2 + 2.0);
            from = static_cast<std::size_t>(onset) + static_cast<std::size_t>(ms(90));
            ASSERT_EQ(firstSound(std::vector<float>(left.begin() + onset + ms(75), left.begin() + from), 0), -1)
                << "silent again before the next note";
        }
    }
}

// A cancel drops what is scheduled; what was played goes on sounding.
TEST_F(SynthFixture, CancelledMessagesNeverSound)
{
    TONELANE_NEED_REAL(!soundFont.empty(), "no General MIDI SoundFont installed");
    MIDIDevices* devices = MIDIDevices::instance();
    devices->openOutput(0);
    ASSERT_NE(backend->synth, nullptr);
    const SteadyTime start = std::chrono::steady_clock::now();
    backend->synth->setOfflineStart(start);
    devices->sendShortAt(start + std::chrono::milliseconds(100), 0x90, 60, 110);
    devices->sendShortAt(start + std::chrono::milliseconds(150), 0x91, 64, 110);
    EXPECT_EQ(renderPeak(ms(90)), 0.0f);
    devices->cancelScheduled();
    EXPECT_EQ(renderPeak(ms(300)), 0.0f);

    devices->sendShortAt(start + std::chrono::milliseconds(400), 0x90, 60, 110);
    devices->sendShortAt(start + std::chrono::milliseconds(600), 0x90, 67, 110);
    EXPECT_GT(renderPeak(ms(150)), 1e-3f) << "the first sounds";
    devices->resetOutput(); // drops the second and silences the first
    renderPeak(ms(10));
    EXPECT_EQ(renderPeak(ms(400)), 0.0f);
}

namespace {

struct TimedMessage {
    double ms; // from the start of the rendering
    std::uint32_t packed;
};

std::uint32_t packed(std::uint8_t status, std::uint8_t data1, std::uint8_t data2 = 0)
{
    return std::uint32_t{status} | std::uint32_t{data1} << 8 | std::uint32_t{data2} << 16;
}

// The left channel of a fresh offline synthesiser playing the messages, handed
// over in the list's order, each at its moment.
std::vector<float> renderMessages(const std::string& soundFont, const std::vector<TimedMessage>& messages,
                                  double totalMs)
{
    SynthOptions options;
    options.soundFont = soundFont;
    options.offline = true;
    options.effects = false;
    auto port = SynthOutputPort::open(options);
    if (!port)
        return {};
    const SteadyTime start = std::chrono::steady_clock::now();
    port->setOfflineStart(start);
    for (const TimedMessage& message : messages)
        port->sendShortAt(start + std::chrono::duration_cast<SteadyTime::duration>(
                                      std::chrono::duration<double, std::milli>(message.ms)),
                          message.packed);
    std::vector<float> left(static_cast<std::size_t>(48.0 * totalMs)), right(left.size());
    for (std::size_t done = 0; done < left.size(); done += 256) {
        const int frames = static_cast<int>(std::min<std::size_t>(256, left.size() - done));
        port->render(left.data() + done, right.data() + done, frames);
    }
    return left;
}

float peakBetween(const std::vector<float>& samples, double fromMs, double toMs)
{
    float peak = 0;
    for (auto i = static_cast<std::size_t>(48.0 * fromMs); i < static_cast<std::size_t>(48.0 * toMs); ++i)
        peak = std::max(peak, std::fabs(samples.at(i)));
    return peak;
}

} // namespace

// Messages due at one moment sound in the order they were handed over: the song
// puts a note-off before the next note-on of its key, a program change before its
// note, and the loop's controller reset before the controllers it sends again.
TEST(SynthOutput, MessagesOfOneMomentPlayInTheOrderHanded)
{
    const std::string soundFont = findSoundFont();
    TONELANE_NEED_REAL(!soundFont.empty(), "no General MIDI SoundFont installed");
    const std::uint32_t organ = packed(0xC0, 19), noteOn = packed(0x90, 60, 100), noteOff = packed(0x80, 60);
    struct Case {
        const char* name;
        std::vector<TimedMessage> messages;
        std::function<void(const std::vector<float>&)> check;
    } cases[] = {
        {"note-off, then the note again: it sounds on",
         {{0, organ}, {100, noteOn}, {500, noteOff}, {500, noteOn}, {1200, noteOff}},
         [](const std::vector<float>& out) { EXPECT_GT(peakBetween(out, 700, 1000), 0.5f * peakBetween(out, 200, 480)); }},
        {"controller reset, then expression 0: silent",
         {{0, organ}, {100, noteOn}, {500, packed(0xB0, 121)}, {500, packed(0xB0, 11, 0)}},
         [](const std::vector<float>& out) { EXPECT_LT(peakBetween(out, 600, 1000), 0.05f * peakBetween(out, 200, 480)); }},
        {"program change, then its note: the new program's sound",
         {{100, organ}, {100, noteOn}},
         [&](const std::vector<float>& out) {
             // The same note with the program changed a block earlier.
             const std::vector<float> reference = renderMessages(soundFont, {{98.0, organ}, {100, noteOn}}, 1000);
             float difference = 0;
             for (std::size_t i = 0; i < out.size(); ++i)
                 difference = std::max(difference, std::fabs(out[i] - reference.at(i)));
             EXPECT_GT(peakBetween(reference, 150, 1000), 1e-3f);
             EXPECT_LT(difference, 0.01f * peakBetween(reference, 150, 1000));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> out = renderMessages(soundFont, c.messages, 1000);
        ASSERT_FALSE(out.empty());
        c.check(out);
    }
}

// A scheduled system-exclusive block plays at its moment from storage the port
// keeps for waiting blocks: 16 of up to 8,192 bytes wait at once beside the short
// ones, and a played or cancelled block gives its room back.
TEST_F(SynthFixture, ScheduledSystemExclusiveBlocksPlayAtTheirMomentAndGiveTheirRoomBack)
{
    TONELANE_NEED_REAL(!soundFont.empty(), "no General MIDI SoundFont installed");
    MIDIDevices* devices = MIDIDevices::instance();
    devices->openOutput(0);
    SynthOutputPort* synth = backend->synth;
    ASSERT_NE(synth, nullptr);
    const SteadyTime start = std::chrono::steady_clock::now();
    synth->setOfflineStart(start);
    const std::uint8_t gmOn[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    devices->sendShort(0xB0, 7, 0); // muted until the reset brings the volume back
    ASSERT_TRUE(synth->sendLongAt(start + std::chrono::milliseconds(200), gmOn, sizeof gmOn));
    devices->sendShortAt(start + std::chrono::milliseconds(100), 0x90, 60, 110);
    devices->sendShortAt(start + std::chrono::milliseconds(210), 0x90, 62, 110);
    EXPECT_LT(renderPeak(ms(190)), 1e-5f);
    EXPECT_GT(renderPeak(ms(100)), 1e-3f);
    devices->resetOutput();
    renderPeak(ms(50));

    const std::vector<std::uint8_t> tooLong(8193, 0x10);
    std::vector<std::uint8_t> longest(8192, 0x10);
    longest.front() = 0xF0;
    longest.back() = 0xF7;
    EXPECT_FALSE(synth->sendLongAt(start, tooLong.data(), tooLong.size()));
    const SteadyTime later = start + std::chrono::seconds(10);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int waiting = 0; waiting < 16; ++waiting)
            ASSERT_TRUE(synth->sendLongAt(later, longest.data(), longest.size())) << waiting;
        EXPECT_FALSE(synth->sendLongAt(later, longest.data(), longest.size()));
        EXPECT_TRUE(synth->sendLongAt(later, gmOn, sizeof gmOn)) << "short blocks have their own room";
        // The first round's blocks go by a cancel, the second's by playing.
        if (round == 0)
            synth->cancelScheduled();
        else
            synth->setOfflineStart(later - std::chrono::milliseconds(1));
        renderPeak(ms(10));
    }
    EXPECT_TRUE(synth->sendLongAt(later, longest.data(), longest.size()));
}

TEST_F(SynthFixture, GeneralMidiResetThroughSendLongIsAccepted)
{
    TONELANE_NEED_REAL(!soundFont.empty(), "no General MIDI SoundFont installed");
    MIDIDevices* devices = MIDIDevices::instance();
    devices->openOutput(0);
    ASSERT_NE(backend->synth, nullptr);
    const std::uint8_t gmOn[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    EXPECT_TRUE(backend->synth->sendLong(gmOn, sizeof gmOn));
    const std::uint8_t unknown[] = {0xF0, 0x00, 0x01, 0x02, 0xF7};
    EXPECT_FALSE(backend->synth->sendLong(unknown, sizeof unknown));

    // Volume 0 mutes the channel; the reset brings the controllers back.
    devices->sendShort(0xB0, 7, 0);
    devices->sendShort(0x90, 60, 110);
    EXPECT_LT(renderPeak(ms(50)), 1e-5f);
    devices->sendShort(0x80, 60, 0);
    devices->sendLong(gmOn, sizeof gmOn);
    devices->sendShort(0x90, 62, 110);
    EXPECT_GT(renderPeak(ms(50)), 1e-3f);
}

TEST_F(SynthFixture, MissingSoundFontCannotOpenAndStaysSilent)
{
    backend->soundFont = "/nonexistent/tonelane/none.sf2";
    MessageRecorder recorder;
    MIDIDevices* devices = MIDIDevices::instance();
    devices->openOutput(0);
    EXPECT_FALSE(devices->outputOpen());
    EXPECT_EQ(backend->synth, nullptr);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].caption, L"Error");
    EXPECT_EQ(recorder.messages[0].text, L"Cannot open MIDI device");
    devices->sendShort(0x90, 60, 100); // nothing to send to, nothing happens
    devices->resetOutput();
}

TEST(SynthOutput, UnknownAudioDriverFailsToOpen)
{
    const std::string soundFont = findSoundFont();
    TONELANE_NEED_REAL(!soundFont.empty(), "no General MIDI SoundFont installed");
    SynthOptions options;
    options.soundFont = soundFont;
    options.audioDriver = "no-such-driver";
    EXPECT_EQ(SynthOutputPort::open(options), nullptr);
}

// The program's own composition of devices, "MIDI Mapper" chosen: when the
// synthesiser cannot start, the message keeps its first line and then says why
// and what to do, from the settings the player gave.
TEST(SynthOutput, FailedStartSaysWhyAndWhatToDo)
{
    const std::string soundFont = findSoundFont();
    TONELANE_NEED_REAL(!soundFont.empty(), "no General MIDI SoundFont installed");
    const std::filesystem::path notSoundFont =
        std::filesystem::temp_directory_path() / ("tonelane-not-a-soundfont-" + std::to_string(getpid()) + ".sf2");
    std::ofstream(notSoundFont) << "RIFF but not really a SoundFont\n";
    struct Case {
        const char* name;
        std::string soundFontSetting; // TONELANE_SOUNDFONT
        const char* driverSetting;    // TONELANE_AUDIO_DRIVER
        std::vector<std::wstring> said;
    } cases[] = {
        {"missing file", "/nonexistent/tonelane/none.sf2", "file",
         {L"The SoundFont /nonexistent/tonelane/none.sf2 does not exist.", L"TONELANE_SOUNDFONT",
          L"timgm6mb-soundfont"}},
        {"not a SoundFont", notSoundFont.string(), "file",
         {L" is not a SoundFont the built-in synthesiser can read.", L"TONELANE_SOUNDFONT", L"timgm6mb-soundfont"}},
        {"unknown driver", soundFont, "no-such-driver",
         {L"\"no-such-driver\"", L"TONELANE_AUDIO_DRIVER", L"file"}},
        // No sound card and no OSS device on the machines the tests run on.
        {"driver fails", soundFont, "oss",
         {L"could not start its audio driver \"oss\"", L"TONELANE_AUDIO_DRIVER"}},
    };
    const char* savedFont = std::getenv("TONELANE_SOUNDFONT");
    const char* savedDriver = std::getenv("TONELANE_AUDIO_DRIVER");
    const std::string restoreFont = savedFont ? savedFont : "", restoreDriver = savedDriver ? savedDriver : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("TONELANE_SOUNDFONT", c.soundFontSetting.c_str(), 1);
        setenv("TONELANE_AUDIO_DRIVER", c.driverSetting, 1);
        MIDIDevices::destroy();
        installSystemDevices();
        MessageRecorder recorder;
        MIDIDevices::instance()->openOutput(0);
        if (std::string(c.name) == "driver fails" && MIDIDevices::instance()->outputOpen())
            continue; // this machine has a sound device after all
        EXPECT_FALSE(MIDIDevices::instance()->outputOpen());
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_EQ(recorder.messages[0].caption, L"Error");
        const std::wstring& text = recorder.messages[0].text;
        EXPECT_EQ(text.substr(0, text.find(L'\n')), L"Cannot open MIDI device") << text;
        for (const std::wstring& part : c.said)
            EXPECT_NE(text.find(part), std::wstring::npos) << "\"" << std::string(part.begin(), part.end())
                                                           << "\" in: " << std::string(text.begin(), text.end());
    }
    MIDIDevices::destroy();
    MIDIDevices::setBackends(nullptr, nullptr);
    GamepadInput::destroy();
    GamepadInput::setBackend(nullptr);
    savedFont ? setenv("TONELANE_SOUNDFONT", restoreFont.c_str(), 1) : unsetenv("TONELANE_SOUNDFONT");
    savedDriver ? setenv("TONELANE_AUDIO_DRIVER", restoreDriver.c_str(), 1) : unsetenv("TONELANE_AUDIO_DRIVER");
    std::filesystem::remove(notSoundFont);
}

// Where nothing is installed: the places looked at, the setting and the package.
TEST(SynthOutput, NoSoundFontNamesWhereItLookedAndThePackage)
{
    SynthOptions options;
    options.offline = true;
    std::wstring failure;
    EXPECT_EQ(SynthOutputPort::open(options, &failure), nullptr);
    for (const std::string& place : soundFontSearchPaths())
        EXPECT_NE(failure.find(std::wstring(place.begin(), place.end())), std::wstring::npos) << place;
    EXPECT_NE(failure.find(L"TONELANE_SOUNDFONT"), std::wstring::npos);
    EXPECT_NE(failure.find(L"timgm6mb-soundfont"), std::wstring::npos);
}

TEST(SoundFontLocator, EnvironmentWinsElseTheFirstInstalledDefault)
{
    const char* saved = std::getenv("TONELANE_SOUNDFONT");
    const std::string restore = saved ? saved : "";
    setenv("TONELANE_SOUNDFONT", "/somewhere/else.sf2", 1);
    EXPECT_EQ(findSoundFont(), "/somewhere/else.sf2");
    setenv("TONELANE_SOUNDFONT", "", 1);
    const std::string fallback = findSoundFont();
    unsetenv("TONELANE_SOUNDFONT");
    EXPECT_EQ(findSoundFont(), fallback);
    const char* const defaults[] = {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/soundfonts/default.sf2",
                                    "/usr/share/sounds/sf3/default-GM.sf3", ""};
    EXPECT_NE(std::find(std::begin(defaults), std::end(defaults), fallback), std::end(defaults));
    if (saved)
        setenv("TONELANE_SOUNDFONT", restore.c_str(), 1);
}

TEST(MidiSystemApi, JackOnlyWhenAskedFor)
{
    struct Case {
        const char* name;
        MidiSystemApi api;
    };
    const Case cases[] = {
        {nullptr, MidiSystemApi::Alsa}, {"", MidiSystemApi::Alsa},      {"alsa", MidiSystemApi::Alsa},
        {"jack", MidiSystemApi::Jack},  {"JACK", MidiSystemApi::Jack},  {"jackd", MidiSystemApi::Alsa},
    };
    for (const auto& c : cases)
        EXPECT_EQ(midiApiFromName(c.name), c.api) << (c.name ? c.name : "(unset)");
}
