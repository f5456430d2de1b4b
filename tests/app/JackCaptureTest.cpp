// "Remap MIDI" with a real MIDI transport: a JACK server (dummy driver), the
// product's RtMidi input, and a virtual JACK source standing in for a keyboard.
// The note arrives on RtMidi's thread and reaches the dialog as message 963.

#include "../devices/RealDevices.h"
#include "AppTestSupport.h"
#include "FakeMidiPorts.h"
#include "FakePlayWindow.h"
#include "MessageRecorder.h"
#include "Resources.h"
#include "TonelaneDlg.h"

#include "MIDIDevices.h"
#include "MIDIFile.h"
#include "NoteMap.h"
#include "PlayState.h"
#include "RtMidiPorts.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

std::string unique(const std::string& name)
{
    return name + "-" + std::to_string(::getpid());
}

// The entry of a device list that shows the JACK port, -1 for none.
int entryOf(const ComboBoxControl& list, const std::string& port)
{
    for (int i = 0; i < list.count(); ++i)
        if (QString::fromStdWString(list.text(i)).endsWith(QString::fromStdString(port)))
            return i;
    return -1;
}

struct JackRemap : ::testing::Test {
    void SetUp() override
    {
        MIDIDevices::destroy();
        MIDIDevices::setBackends(nullptr, makeRtMidiInputBackend(MidiSystemApi::Jack, unique("TonelaneUi")));
    }
    void TearDown() override
    {
        MIDIDevices::destroy();
        MIDIDevices::setBackends(nullptr, nullptr);
    }
};

} // namespace

TEST_F(JackRemap, ANotePlayedOnAKeyboardIsCaptured)
{
    TONELANE_NEED_REAL(midiApiAvailable(MidiSystemApi::Jack), "no JACK server is running");
    const std::string source = unique("ui-keys");
    auto keyboard = openVirtualMidiSource(MidiSystemApi::Jack, unique("TonelaneUiSource"), source);
    ASSERT_NE(keyboard, nullptr);

    MainDialogOnStubs app;
    CTonelaneDlg& dlg = app.dlg;
    const int entry = entryOf(dlg.midiInList, source);
    ASSERT_GE(entry, 0) << "the virtual keyboard is not listed";
    dlg.midiInList.setCurSel(entry);

    app.chooser.answers.push_back(app.folder.file("song.mid", melodySong({60, 62, 64})));
    dlg.OnCommand(IDC_OPEN_MIDI);
    dlg.noteList.setSelected(0, true);
    onNextModal([&](QDialog* box) {
        // JACK makes the connection live a few cycles after it was asked for, and
        // what is sent before that is lost; so the keyboard plays on, as a player
        // would, until the capture ends. The first note-on that arrives is taken.
        auto* keys = new QTimer(box);
        QObject::connect(keys, &QTimer::timeout, box, [&] {
            keyboard->sendShort(0xB0 | 1 << 8 | 64 << 16); // a controller first: discarded
            keyboard->sendShort(0x90 | 62 << 8 | 100 << 16);
        });
        keys->start(20);
        QTimer::singleShot(10000, box, [box] { box->reject(); }); // nothing came
    });
    dlg.OnCommand(IDC_REMAP_MIDI);
    EXPECT_EQ(dlg.noteList.itemText(0, 4), L"62");
    EXPECT_EQ(dlg.noteList.itemText(1, 4), L"60");
    EXPECT_FALSE(MIDIDevices::instance()->inputOpen());
    expectNoMessageShown(app.messages);
}

// A keyboard whose port appears after the program started, chosen with the play
// options' "Refresh MIDI In": the play opens that port and records what it plays.
TEST_F(JackRemap, AKeyboardPluggedInAfterTheStartPlays)
{
    TONELANE_NEED_REAL(midiApiAvailable(MidiSystemApi::Jack), "no JACK server is running");
    auto outputs = std::make_shared<FakeMidiOutputBackend>();
    MIDIDevices::setBackends(outputs, makeRtMidiInputBackend(MidiSystemApi::Jack, unique("TonelaneUi")));
    FakePlayWindowSetup windows;
    MainDialogOnStubs app;
    CTonelaneDlg& dlg = app.dlg;
    const std::string source = unique("late-keys");
    ASSERT_EQ(entryOf(dlg.midiInList, source), -1);
    auto keyboard = openVirtualMidiSource(MidiSystemApi::Jack, unique("TonelaneLateSource"), source);
    ASSERT_NE(keyboard, nullptr);

    app.chooser.answers.push_back(app.folder.file("song.mid", melodySong({60, 62, 64})));
    dlg.OnCommand(IDC_OPEN_MIDI);
    bool chosen = false;
    onNextModal([&](QDialog* d) {
        auto* box = static_cast<CPlayOptsBox*>(d);
        box->OnCommand(IDC_OPT_REFRESH_IN);
        const int entry = entryOf(box->midiInList, source);
        chosen = entry >= 0;
        box->midiInList.setCurSel(entry);
        box->midiButton.setChecked(true);
        box->OnCommand(IDOK);
    });
    int recorded = 0;
    std::uint8_t recordedNote = 0;
    windows.body = [&](FakePlayWindowPlatform& p) {
        p.ticks(175); // the start-up wait
        PlayState& s = *PlayState::instance();
        // JACK makes the connection live a few cycles after it was asked for; the
        // keyboard plays on until a note is recorded.
        for (int attempt = 0; attempt < 500 && s.input.recordCount == 0; ++attempt) {
            keyboard->sendShort(0x90 | 60 << 8 | 100 << 16);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            p.pump();
        }
        recorded = s.input.recordCount;
        if (recorded > 0)
            recordedNote = s.input.recording[0].onNote;
    };
    dlg.OnCommand(IDC_PLAY);
    EXPECT_TRUE(chosen) << "the keyboard is not listed after Refresh MIDI In";
    EXPECT_GE(recorded, 1);
    EXPECT_EQ(recordedNote, 60);
    EXPECT_EQ(dlg.midiInList.curSel(), entryOf(dlg.midiInList, source));
    expectNoMessageShown(app.messages);
}
