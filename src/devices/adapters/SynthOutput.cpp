#include "SynthOutput.h"

#include "SoundFontLocator.h"

#include "TextFormat.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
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

struct SynthOutputPort::Impl {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_audio_driver_t* driver = nullptr;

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
};

SynthOutputPort::SynthOutputPort(std::unique_ptr<Impl> impl) : impl(std::move(impl)) {}

SynthOutputPort::~SynthOutputPort() = default;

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
    if (!options.offline) {
        impl->driver = new_fluid_audio_driver(s, impl->synth);
        if (!impl->driver)
            return fail(driverFailed(s));
    }
    return std::unique_ptr<SynthOutputPort>(new SynthOutputPort(std::move(impl)));
}

void SynthOutputPort::sendShort(std::uint32_t packed)
{
    const int status = static_cast<int>(packed & 0xFF);
    const int data1 = static_cast<int>((packed >> 8) & 0xFF);
    const int data2 = static_cast<int>((packed >> 16) & 0xFF);
    const int channel = status & 0x0F;
    fluid_synth_t* synth = impl->synth;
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

bool SynthOutputPort::sendLong(const std::uint8_t* bytes, std::size_t length)
{
    // The synth takes the body of the block, without F0 and the closing F7.
    if (!bytes || length < 2 || bytes[0] != 0xF0)
        return false;
    std::size_t end = length;
    if (bytes[end - 1] == 0xF7)
        --end;
    const std::size_t bodyLength = end - 1;
    if (bodyLength == 0 || bodyLength > 0x7FFFFFFF)
        return false;
    int handled = 0;
    const int result = fluid_synth_sysex(impl->synth, reinterpret_cast<const char*>(bytes + 1),
                                         static_cast<int>(bodyLength), nullptr, nullptr, &handled, 0);
    return result == FLUID_OK && handled != 0;
}

void SynthOutputPort::reset()
{
    for (int channel = 0; channel < 16; ++channel)
        fluid_synth_cc(impl->synth, channel, 64, 0);
    fluid_synth_all_sounds_off(impl->synth, -1);
}

bool SynthOutputPort::render(float* left, float* right, int frames)
{
    if (impl->driver || frames < 0)
        return false;
    return fluid_synth_write_float(impl->synth, frames, left, 0, 1, right, 0, 1) == FLUID_OK;
}

int SynthOutputPort::sampleRate() const
{
    double rate = 0;
    fluid_settings_getnum(impl->settings, "synth.sample-rate", &rate);
    return static_cast<int>(rate);
}
