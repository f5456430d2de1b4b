// "Remap MIDI" with a real MIDI transport: a JACK server (dummy driver), the
// product's RtMidi input, and a virtual JACK source standing in for a keyboard.
// The note arrives on RtMidi's thread and reaches the dialog as message 963.

#include "../devices/RealDevices.h"
#include "AppTestSupport.h"
#include "MessageRecorder.h"
#include "Resources.h"
#include "TonelaneDlg.h"

#include "MIDIDevices.h"
#include "NoteMap.h"
#include "RtMidiPorts.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

std::string unique(const std::string& name)
{
    return name + "-" + std::to_string(::getpid());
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

    MessageRecorder messages;
    ChooserStub chooser;
    TempFolder folder;
    NoteMap::destroy();
    CTonelaneDlg dlg;
    dlg.Create();
    int entry = -1;
    for (int i = 0; i < dlg.midiInList.count(); ++i)
        if (QString::fromStdWString(dlg.midiInList.text(i)).endsWith(QString::fromStdString(source)))
            entry = i;
    ASSERT_GE(entry, 0) << "the virtual keyboard is not listed";
    dlg.midiInList.setCurSel(entry);

    chooser.answers.push_back(folder.file("song.mid", melodySong({60, 62, 64})));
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
    for (const auto& message : messages.messages)
        ADD_FAILURE() << "message shown: " << QString::fromStdWString(message.text).toStdString();
}
