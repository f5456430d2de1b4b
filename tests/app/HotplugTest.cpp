// Devices that come and go while the program runs, on real components: JACK
// ports made and removed by this test's own clients on a running JACK server,
// and SDL's virtual joystick.

#include "../devices/RealDevices.h"
#include "AppTestSupport.h"
#include "FakeMidiPorts.h"
#include "FakePlayWindow.h"
#include "MessageRecorder.h"
#include "Resources.h"
#include "SmfBuilder.h"
#include "TonelaneDlg.h"

#include "GamepadInput.h"
#include "MIDIDevices.h"
#include "MIDIFile.h"
#include "NoteMap.h"
#include "PlayState.h"
#include "RtMidiPorts.h"
#include "SdlGamepad.h"

#include <QTest>
#include <RtMidi.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::string unique(const std::string& name)
{
    return name + "-" + std::to_string(::getpid());
}

int entryOf(const ComboBoxControl& list, const std::string& port)
{
    for (int i = 0; i < list.count(); ++i)
        if (QString::fromStdWString(list.text(i)).endsWith(QString::fromStdString(port)))
            return i;
    return -1;
}

// Lets the dialogs' timers run until done(), for longer than waitFor: a loaded
// machine may take a while over JACK's notifications.
bool waitUpTo(const std::function<bool()>& done, int boundMs = 5000)
{
    for (int waited = 0; waited < boundMs && !done(); waited += 20)
        QTest::qWait(20);
    return done();
}

// A JACK destination of the test's own, standing in for a synthesiser: counts the
// note-ons that reach it.
struct Destination {
    Destination(const std::string& client, const std::string& port)
        : in(std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, client))
    {
        in->setCallback(&Destination::receive, this);
        in->openVirtualPort(port);
    }
    ~Destination() { in.reset(); }
    static void receive(double, std::vector<unsigned char>* message, void* self)
    {
        if (message->size() == 3 && ((*message)[0] & 0xF0) == 0x90 && (*message)[2] != 0)
            static_cast<Destination*>(self)->noteOns.fetch_add(1);
    }
    std::atomic<int> noteOns{0};
    std::unique_ptr<RtMidiIn> in;
};

// The player's part on channel 0 and, on channel 1, an accompaniment that plays
// on for far longer than a test runs.
SmfBytes longSong()
{
    SmfTrack melody;
    melody.name(0, "Melody").tempo(0, 500000);
    SmfTrack band;
    for (int i = 0; i < 400; ++i) {
        const int note = 60 + 2 * (i % 3);
        melody.noteOn(0, 0, note, 100).noteOff(120, 0, note);
        band.noteOn(0, 1, 70, 100).noteOff(120, 1, 70);
    }
    melody.end();
    band.end();
    return SmfBuilder(1, 480).track(melody).track(band).build();
}

// Steps the play in real time until done() or the bound.
bool tickUntil(FakePlayWindowPlatform& p, const std::function<bool()>& done, int boundMs = 5000)
{
    for (int waited = 0; waited < boundMs && !done(); waited += 17) {
        std::this_thread::sleep_for(17ms);
        p.ticks(1);
    }
    return done();
}

// Plays longSong with the options choose sets, running body inside the play;
// returns the name of the port chosen, as its list showed it. Nothing may be shown
// in a message box meanwhile.
std::wstring playLongSong(FakePlayWindowSetup& windows, const std::function<std::wstring(CPlayOptsBox&)>& choose,
                          const std::function<void(FakePlayWindowPlatform&)>& body)
{
    MainDialogOnStubs app;
    CTonelaneDlg& dlg = app.dlg;
    app.chooser.answers.push_back(app.folder.file("song.mid", longSong()));
    dlg.OnCommand(IDC_OPEN_MIDI);
    std::wstring shown;
    onNextModal([&](QDialog* d) {
        auto* box = static_cast<CPlayOptsBox*>(d);
        shown = choose(*box);
        box->OnCommand(IDOK);
    });
    windows.body = body;
    dlg.OnCommand(IDC_PLAY);
    expectNoMessageShown(app.messages);
    return shown;
}

struct JackHotplug : ::testing::Test {
    void SetUp() override { MIDIDevices::destroy(); }
    void TearDown() override
    {
        MIDIDevices::destroy();
        MIDIDevices::setBackends(nullptr, nullptr);
    }
};

} // namespace

// Ports made after the dialogs opened show in their lists without Refresh, and a
// port before the chosen one going keeps the choice on the port chosen.
TEST_F(JackHotplug, PortsShowInTheListsWithoutRefresh)
{
    TONELANE_NEED_REAL(midiApiAvailable(MidiSystemApi::Jack), "no JACK server is running");
    MIDIDevices::setBackends(makeRtMidiOutputBackend(MidiSystemApi::Jack, nullptr, unique("TonelaneHpOut")),
                             makeRtMidiInputBackend(MidiSystemApi::Jack, unique("TonelaneHpIn")));
    MainDialogOnStubs app;
    CTonelaneDlg& dlg = app.dlg;
    const std::string first = unique("hp-first"), second = unique("hp-second");
    auto firstKeys = openVirtualMidiSource(MidiSystemApi::Jack, unique("TonelaneHpA"), first);
    auto secondKeys = openVirtualMidiSource(MidiSystemApi::Jack, unique("TonelaneHpB"), second);
    ASSERT_TRUE(firstKeys && secondKeys);
    EXPECT_TRUE(waitUpTo([&] { return entryOf(dlg.midiInList, first) >= 0 && entryOf(dlg.midiInList, second) >= 0; }))
        << "the new keyboards are not listed";
    dlg.midiInList.setCurSel(entryOf(dlg.midiInList, second));
    firstKeys.reset();
    EXPECT_TRUE(waitUpTo([&] { return entryOf(dlg.midiInList, first) < 0; })) << "a port that went is still listed";
    EXPECT_GE(entryOf(dlg.midiInList, second), 0);
    EXPECT_EQ(dlg.midiInList.curSel(), entryOf(dlg.midiInList, second));

    app.chooser.answers.push_back(app.folder.file("song.mid", melodySong({60, 62, 64})));
    dlg.OnCommand(IDC_OPEN_MIDI);
    const std::string lateKeys = unique("hp-late-keys"), lateSynth = unique("hp-late-synth");
    bool inputListed = false, outputListed = false;
    onNextModal([&](QDialog* d) {
        auto* box = static_cast<CPlayOptsBox*>(d);
        auto keys = openVirtualMidiSource(MidiSystemApi::Jack, unique("TonelaneHpLateKeys"), lateKeys);
        Destination synth(unique("TonelaneHpLateSynth"), lateSynth);
        inputListed = waitUpTo([&] { return entryOf(box->midiInList, lateKeys) >= 0; });
        outputListed = waitUpTo([&] { return entryOf(box->midiOutList, lateSynth) >= 0; });
        box->OnCommand(IDCANCEL);
    });
    dlg.OnCommand(IDC_PLAY);
    EXPECT_TRUE(inputListed) << "the options' MIDI In list misses a port made while it was open";
    EXPECT_TRUE(outputListed) << "the options' MIDI Out list misses a port made while it was open";
    expectNoMessageShown(app.messages);
}

// A keyboard unplugged mid-play and plugged in again: the play says so once each
// way, opens it again by name and records what it plays after.
TEST_F(JackHotplug, AnInputThatComesBackMidPlayIsOpenedAgain)
{
    TONELANE_NEED_REAL(midiApiAvailable(MidiSystemApi::Jack), "no JACK server is running");
    MIDIDevices::setBackends(std::make_shared<FakeMidiOutputBackend>(),
                             makeRtMidiInputBackend(MidiSystemApi::Jack, unique("TonelaneHpIn")));
    const std::string source = unique("hp-replug-keys");
    const std::string sourceClient = unique("TonelaneHpReplug");
    auto keyboard = openVirtualMidiSource(MidiSystemApi::Jack, sourceClient, source);
    ASSERT_NE(keyboard, nullptr);
    FakePlayWindowSetup windows;
    // JACK makes a connection live a few cycles after it was asked for: the
    // keyboard plays on until a note is recorded.
    auto playUntilRecorded = [&](FakePlayWindowPlatform& p, int note) {
        PlayState& s = *PlayState::instance();
        const int before = s.input.recordCount;
        for (int attempt = 0; attempt < 250 && s.input.recordCount == before; ++attempt) {
            keyboard->sendShort(0x90 | note << 8 | 100 << 16);
            std::this_thread::sleep_for(20ms);
            p.pump();
            keyboard->sendShort(0x80 | note << 8);
            std::this_thread::sleep_for(5ms);
            p.ticks(1);
        }
        return s.input.recordCount > before ? s.input.recording[s.input.recordCount - 1].onNote : -1;
    };
    int noteBefore = -1, noteAfter = -1;
    std::vector<std::wstring> notices, noticesWhileLost;
    auto chooseKeyboard = [&](CPlayOptsBox& box) {
        box.midiInList.setCurSel(entryOf(box.midiInList, source));
        box.midiButton.setChecked(true);
        return box.midiInList.text(box.midiInList.curSel());
    };
    const std::wstring shown = playLongSong(windows, chooseKeyboard, [&](FakePlayWindowPlatform& p) {
        PlayState& s = *PlayState::instance();
        p.ticks(175);
        noteBefore = playUntilRecorded(p, 60);
        keyboard.reset();
        tickUntil(p, [&] { return !s.notices.deviceNotices.empty(); });
        tickUntil(p, [] { return false; }, 300);
        noticesWhileLost = s.notices.deviceNotices;
        keyboard = openVirtualMidiSource(MidiSystemApi::Jack, sourceClient, source);
        if (!keyboard)
            return;
        tickUntil(p, [&] { return s.notices.deviceNotices.size() >= 2; });
        noteAfter = playUntilRecorded(p, 62);
        p.ticks(20);
        notices = s.notices.deviceNotices;
    });
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(noteBefore, 60);
    EXPECT_EQ(noticesWhileLost, std::vector<std::wstring>{L"MIDI input lost: " + shown});
    EXPECT_EQ(notices, (std::vector<std::wstring>{L"MIDI input lost: " + shown, L"MIDI input back: " + shown}));
    EXPECT_EQ(noteAfter, 62) << "nothing played after the keyboard came back was recorded";
}

// The chosen output unplugged mid-play and plugged in again: the accompaniment
// goes on at the port made again.
TEST_F(JackHotplug, AnOutputThatComesBackMidPlayGetsTheAccompaniment)
{
    TONELANE_NEED_REAL(midiApiAvailable(MidiSystemApi::Jack), "no JACK server is running");
    MIDIDevices::setBackends(makeRtMidiOutputBackend(MidiSystemApi::Jack, nullptr, unique("TonelaneHpOut")),
                             nullptr);
    const std::string port = unique("hp-replug-synth");
    const std::string client = unique("TonelaneHpSynth");
    auto synth = std::make_unique<Destination>(client, port);
    FakePlayWindowSetup windows;
    // The output's sender thread sends each message at its moment on the real
    // clock, so from the play's start the play runs on it too.
    windows.onStep = [](const std::string& step) {
        if (step == "startTimer")
            steadytime::setSource(nullptr);
    };
    auto chooseSynth = [&](CPlayOptsBox& box) {
        box.midiOutList.setCurSel(entryOf(box.midiOutList, port));
        box.keyboardButton.setChecked(true);
        return box.midiOutList.text(box.midiOutList.curSel());
    };
    bool heardBefore = false, heardAfter = false;
    std::vector<std::wstring> notices;
    const std::wstring shown = playLongSong(windows, chooseSynth, [&](FakePlayWindowPlatform& p) {
        PlayState& s = *PlayState::instance();
        heardBefore = tickUntil(p, [&] { return synth->noteOns.load() > 0; }, 10000);
        synth.reset();
        tickUntil(p, [&] { return !s.notices.deviceNotices.empty(); }, 5000);
        synth = std::make_unique<Destination>(client, port);
        tickUntil(p, [&] { return s.notices.deviceNotices.size() >= 2; }, 5000);
        heardAfter = tickUntil(p, [&] { return synth->noteOns.load() > 0; }, 10000);
        notices = s.notices.deviceNotices;
    });
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(heardBefore);
    EXPECT_EQ(notices, (std::vector<std::wstring>{L"MIDI output lost: " + shown, L"MIDI output back: " + shown}));
    EXPECT_TRUE(heardAfter) << "the accompaniment does not reach the port made again";
}

// A gamepad plugged in after the start shows in the main dialog's list and is the
// one Map Gamepad reads.
TEST(SdlHotplug, AGamepadPluggedInAfterTheStartIsListed)
{
    const bool sdlRunning = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    TONELANE_NEED_REAL(sdlRunning, "SDL's joystick subsystem does not start");
    GamepadInput::destroy();
    GamepadInput::setBackend(makeSdlGamepadBackend());
    {
        MessageRecorder messages;
        NoteMap::destroy();
        CTonelaneDlg dlg;
        dlg.Create();
        EXPECT_EQ(dlg.gamepadList.count(), 0);
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.nbuttons = 16;
        desc.name = "Tonelane Late Pad";
        ASSERT_GE(SDL_JoystickAttachVirtualEx(&desc), 0);
        EXPECT_TRUE(waitUpTo([&] { return dlg.gamepadList.count() == 1; })) << "the gamepad is not listed";
        if (dlg.gamepadList.count() == 1) {
            EXPECT_EQ(dlg.gamepadList.text(0), L"Tonelane Late Pad");
        }
        EXPECT_NE(GamepadInput::instance()->device, nullptr);
        EXPECT_TRUE(messages.messages.empty());
    }
    GamepadInput::destroy();
    GamepadInput::setBackend(nullptr);
    while (SDL_NumJoysticks() > 0 && SDL_JoystickIsVirtual(0))
        SDL_JoystickDetachVirtual(0);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}
