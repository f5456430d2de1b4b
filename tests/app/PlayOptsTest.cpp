#include "AppTestSupport.h"
#include "FakeMidiPorts.h"
#include "MessageRecorder.h"
#include "PlayOptsBox.h"
#include "Resources.h"

#include "NoteMap.h"

#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct PlayOpts : ::testing::Test {
    FakeMidiSetup midi{{L"Synth Out"}, {L"Keys In", L"Pads In"}};
    MessageRecorder messages;
    CPlayOptsBox box;

    void TearDown() override { NoteMap::destroy(); }

    // Runs the dialog; `inside` acts on it, then OK or Cancel is clicked.
    int run(const std::function<void(CPlayOptsBox&)>& inside, int button)
    {
        onNextModal([&, button](QDialog*) {
            inside(box);
            QTest::mouseClick(box.GetDlgItem(button), Qt::LeftButton);
        });
        return box.DoModal();
    }
    static void click(CPlayOptsBox& b, int id) { QTest::mouseClick(b.GetDlgItem(id), Qt::LeftButton); }
};

} // namespace

TEST_F(PlayOpts, FirstOpeningShowsTheDefaultsAndOkKeepsThem)
{
    bool shown = false;
    EXPECT_EQ(run(
                  [&](CPlayOptsBox& b) {
                      shown = b.keyboardButton.checked() && b.gameButton.checked() &&
                              b.mappingsButton.checked() && !b.muteCheck.checked() &&
                              !b.unmarkedCheck.checked() && !b.velocityCheck.checked();
                      EXPECT_EQ(b.tempoList.count(), 4);
                      EXPECT_EQ(b.tempoList.text(b.tempoList.curSel()), L"Hard");
                      EXPECT_EQ(b.midiOutList.text(b.midiOutList.curSel()), L"MIDI Mapper");
                      EXPECT_EQ(b.midiInList.text(b.midiInList.curSel()), L"Keys In");
                      EXPECT_FALSE(b.multiButton.enabled());
                      EXPECT_FALSE(b.GetDlgItem(IDC_OPT_INSTRUMENT)->isEnabled());
                  },
                  IDOK),
              IDOK);
    EXPECT_TRUE(shown);
    const PlayOptions defaults;
    EXPECT_EQ(box.interfaceKind, defaults.interfaceKind);
    EXPECT_EQ(box.noteSpacing, defaults.noteSpacing);
    EXPECT_EQ(box.noteDisplay, defaults.noteDisplay);
    EXPECT_EQ(box.tempoChoice, 0);
    EXPECT_EQ(box.midiOutChoice, 0);
    EXPECT_EQ(box.midiInChoice, 0);
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(PlayOpts, OkWritesEveryControlAndTheNextOpeningShowsIt)
{
    run(
        [](CPlayOptsBox& b) {
            click(b, IDC_OPT_GAMEPAD);
            click(b, IDC_OPT_PIANO);
            click(b, IDC_OPT_NOTES);
            click(b, IDC_OPT_MUTE);
            click(b, IDC_OPT_VELOCITY);
            b.tempoList.setCurSel(3);
            b.midiOutList.setCurSel(1);
            b.midiInList.setCurSel(1);
        },
        IDOK);
    EXPECT_EQ(box.interfaceKind, 2);
    EXPECT_EQ(box.noteSpacing, 1);
    EXPECT_EQ(box.noteDisplay, 1);
    EXPECT_EQ(box.muteAccompaniment, 1);
    EXPECT_EQ(box.playUnmarked, 0);
    EXPECT_EQ(box.useMidiVelocity, 1);
    EXPECT_EQ(box.tempoChoice, 3);
    EXPECT_EQ(box.midiOutChoice, 1);
    EXPECT_EQ(box.midiInChoice, 1);

    run(
        [](CPlayOptsBox& b) {
            EXPECT_TRUE(b.gamepadButton.checked());
            EXPECT_TRUE(b.pianoButton.checked());
            EXPECT_TRUE(b.notesButton.checked());
            EXPECT_TRUE(b.muteCheck.checked());
            EXPECT_EQ(b.tempoList.count(), 4); // the lists are made afresh every time
            EXPECT_EQ(b.tempoList.curSel(), 3);
            EXPECT_EQ(b.midiOutList.curSel(), 1);
            EXPECT_EQ(b.midiInList.curSel(), 1);
        },
        IDOK);
}

TEST_F(PlayOpts, CancelLeavesEveryField)
{
    box.interfaceKind = 1;
    box.tempoChoice = 2;
    box.midiInChoice = 1;
    EXPECT_EQ(run(
                  [](CPlayOptsBox& b) {
                      click(b, IDC_OPT_KEYBOARD);
                      click(b, IDC_OPT_UNMARKED);
                      b.tempoList.setCurSel(0);
                      b.midiInList.setCurSel(0);
                  },
                  IDCANCEL),
              IDCANCEL);
    EXPECT_EQ(box.interfaceKind, 1);
    EXPECT_EQ(box.playUnmarked, 0);
    EXPECT_EQ(box.tempoChoice, 2);
    EXPECT_EQ(box.midiInChoice, 1);
}

// Piano spacing is only offered while the marked notes ascend in lane order; a
// stored Piano choice then shows Game, and OK stores Game.
TEST_F(PlayOpts, PianoIsWithdrawnWhenTheMarkedNotesDoNotAscend)
{
    int counts[128] = {};
    counts[60] = counts[64] = counts[67] = 1;
    NoteMap::instance()->loadPart(counts);
    NoteMap::instance()->swapLanes(0, 2);
    box.noteSpacing = 1;
    run(
        [](CPlayOptsBox& b) {
            EXPECT_FALSE(b.pianoButton.enabled());
            EXPECT_TRUE(b.gameButton.checked());
        },
        IDOK);
    EXPECT_EQ(box.noteSpacing, 0);
}

TEST_F(PlayOpts, RefreshButtonsRefillTheirOwnListOnly)
{
    run(
        [](CPlayOptsBox& b) {
            b.midiOutList.setCurSel(1);
            b.midiInList.setCurSel(1);
            click(b, IDC_OPT_REFRESH_OUT);
            EXPECT_EQ(b.midiOutList.curSel(), 0);
            EXPECT_EQ(b.midiInList.curSel(), 1);
            click(b, IDC_OPT_REFRESH_IN);
            EXPECT_EQ(b.midiInList.curSel(), 0);
            EXPECT_EQ(b.midiInList.count(), 2);
        },
        IDOK);
    EXPECT_TRUE(messages.messages.empty());
}

TEST(PlayOptsWithoutInputs, EmptyInputListIsQuietUntilRefreshed)
{
    FakeMidiSetup midi;
    MessageRecorder messages;
    CPlayOptsBox box;
    onNextModal([&](QDialog*) {
        EXPECT_EQ(box.midiInList.count(), 0);
        EXPECT_TRUE(messages.messages.empty());
        QTest::mouseClick(box.GetDlgItem(IDC_OPT_REFRESH_IN), Qt::LeftButton);
        QTest::mouseClick(box.GetDlgItem(IDOK), Qt::LeftButton);
    });
    EXPECT_EQ(box.DoModal(), IDOK);
    EXPECT_EQ(box.midiInChoice, -1);
    EXPECT_EQ(messages.texts(), std::vector<std::wstring>{L"There are no MIDI devices"});
}
