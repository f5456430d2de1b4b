#include "FakeMidiPorts.h"
#include "MIDIDevices.h"
#include "MessageRecorder.h"
#include "RealDevices.h"
#include "RtMidiPorts.h"
#include "SoundFontLocator.h"
#include "SynthOutput.h"
#include "SystemDevices.h"

#include "GamepadInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Output device -1 is the synthesiser rendered offline, reverb and chorus off,
// so that silence after a reset is exact.
class OfflineSynthBackend : public MidiOutputBackend {
public:
    explicit OfflineSynthBackend(std::string soundFont) : soundFont(std::move(soundFont)) {}
    int deviceCount() override { return 0; }
    std::wstring deviceName(int) override { return {}; }
    std::unique_ptr<MidiOutputPort> open(int device) override
    {
        if (device != -1)
            return nullptr;
        SynthOptions options;
        options.soundFont = soundFont;
        options.offline = true;
        options.effects = false;
        auto port = SynthOutputPort::open(options);
        synth = port.get();
        return port;
    }
    std::string soundFont;
    SynthOutputPort* synth = nullptr;
};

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
