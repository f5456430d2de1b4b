/*
 * Drives the play options dialog, and the tap test opened from it, with Qt mouse and key events
 * against fake MIDI ports, then checks the stored fields, the messages shown and the MIDI output
 * log. Most tests go through PlayOpts::run, which sets a callback for the next modal dialog, opens
 * the box, lets the callback act on the controls and ends with OK or Cancel. One box object is
 * opened several times within a test, so its fields carry state from one opening to the next.
 * runTapTest nests a second modal dialog inside such a run and plays the part of the user tapping
 * along. The count-in test instead goes through the main dialog and a fake play window, to see the
 * options arrive in PlayState.
 */
#include "AppTestSupport.h"
#include "FakeMidiPorts.h"
#include "FakePlayWindow.h"
#include "MessageRecorder.h"
#include "PlayOptsBox.h"
#include "Resources.h"
#include "TapTestBox.h"

#include "MIDIDevices.h"
#include "PlayState.h"
#include "PlayTake.h"
#include "TonelaneDlg.h"

#include "NoteMap.h"

#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace {

struct PlayOpts : ::testing::Test {
    // Declared before the box, so the fake ports and the message recorder exist when the box is
    // constructed and outlive it on destruction.
    FakeMidiSetup midi{{L"Synth Out"}, {L"Keys In", L"Pads In"}};
    MessageRecorder messages;
    CPlayOptsBox box;

    // NoteMap is shared by the whole process. Tests here swap its lanes and bind keys, and
    // destroying it keeps those changes out of the next test.
    void TearDown() override { NoteMap::destroy(); }

    // Runs the dialog; `inside` acts on it, then OK or Cancel is clicked.
    int run(const std::function<void(CPlayOptsBox&)>& inside, int button)
    {
        // The hook has to be set before DoModal, which returns only when the dialog has ended. The
        // callback runs inside that call, so its references to this frame are still valid.
        onNextModal([&, button](QDialog*) {
            inside(box);
            QTest::mouseClick(box.GetDlgItem(button), Qt::LeftButton);
        });
        return box.DoModal();
    }
    // A click toggles a check box instead of setting it, so the caller has to know the state the
    // box starts in.
    static void click(CPlayOptsBox& b, int id) { QTest::mouseClick(b.GetDlgItem(id), Qt::LeftButton); }
};

} // namespace

TEST_F(PlayOpts, FirstOpeningShowsTheDefaultsAndOkKeepsThem)
{
    // Starts false, so the test also fails if the callback is never run.
    bool shown = false;
    EXPECT_EQ(run(
                  [&](CPlayOptsBox& b) {
                      shown = b.keyboardButton.checked() && b.gameButton.checked() &&
                              b.mappingsButton.checked() && !b.muteCheck.checked() &&
                              !b.unmarkedCheck.checked() && !b.velocityCheck.checked();
                      EXPECT_EQ(b.tempoList.count(), 4);
                      EXPECT_EQ(b.tempoList.text(b.tempoList.curSel()), L"Hard");
                      // Entry 0 is the mapper and not the fake port, which is why other tests pick
                      // index 1 to get a chosen output. The input list has no such extra entry:
                      // its index 0 is already the first fake port.
                      EXPECT_EQ(b.midiOutList.text(b.midiOutList.curSel()), L"MIDI Mapper");
                      EXPECT_EQ(b.midiInList.text(b.midiInList.curSel()), L"Keys In");
                      EXPECT_FALSE(b.multiButton.enabled());
                      EXPECT_FALSE(b.GetDlgItem(IDC_OPT_INSTRUMENT)->isEnabled());
                  },
                  IDOK),
              IDOK);
    EXPECT_TRUE(shown);
    // A fresh PlayOptions supplies the expected values, so these three checks follow a change of
    // the defaults, while the button checks above would need editing.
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
    // Each radio group is stored as a number: Gamepad is 2, Piano 1 and Notes 1. The unmarked box
    // was not clicked, and its 0 between two fields that became 1 shows the check boxes are not
    // mixed up.
    EXPECT_EQ(box.interfaceKind, 2);
    EXPECT_EQ(box.noteSpacing, 1);
    EXPECT_EQ(box.noteDisplay, 1);
    EXPECT_EQ(box.muteAccompaniment, 1);
    EXPECT_EQ(box.playUnmarked, 0);
    EXPECT_EQ(box.useMidiVelocity, 1);
    EXPECT_EQ(box.tempoChoice, 3);
    EXPECT_EQ(box.midiOutChoice, 1);
    EXPECT_EQ(box.midiInChoice, 1);

    // Nothing is set between the two openings, so what the controls show now can only come from
    // what the first OK left in the box.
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
    // The fields start away from what the controls are set to below, so a Cancel that wrote
    // anything back would show: the tempo would go from 2 to 0, the input from 1 to 0 and
    // playUnmarked from 0 to 1.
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
    // Indexed by MIDI note number. Notes 60, 64 and 67 are marked, and exchanging lanes 0 and 2
    // puts 67 before 60, which breaks the ascending order. The part has to be loaded first, as the
    // swap works on its lanes.
    int counts[128] = {};
    counts[60] = counts[64] = counts[67] = 1;
    NoteMap::instance()->loadPart(counts);
    NoteMap::instance()->swapLanes(0, 2);
    // Piano has to be the stored choice beforehand; with Game stored, the checks below would pass
    // without any fallback taking place.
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
            // Both lists are moved off entry 0 first, so a refill is visible as a return to 0, and
            // the input list still standing at 1 after the first refresh shows it was left alone.
            b.midiOutList.setCurSel(1);
            b.midiInList.setCurSel(1);
            click(b, IDC_OPT_REFRESH_OUT);
            EXPECT_EQ(b.midiOutList.curSel(), 0);
            EXPECT_EQ(b.midiInList.curSel(), 1);
            click(b, IDC_OPT_REFRESH_IN);
            EXPECT_EQ(b.midiInList.curSel(), 0);
            // Two and not four: the old entries are removed before the ports are listed again.
            EXPECT_EQ(b.midiInList.count(), 2);
        },
        IDOK);
    EXPECT_TRUE(messages.messages.empty());
}

TEST(PlayOptsWithoutInputs, EmptyInputListIsQuietUntilRefreshed)
{
    // No ports at all, which is why this test does not use the fixture with its two inputs.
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
    // With nothing in the list there is no selection, and OK stores that as -1, so code reading
    // midiInChoice has to allow for it.
    EXPECT_EQ(box.midiInChoice, -1);
    EXPECT_EQ(messages.texts(), std::vector<std::wstring>{L"There are no MIDI devices"});
}

TEST_F(PlayOpts, OffsetShowsTheFieldAndOkStoresItWithinItsRange)
{
    run(
        [](CPlayOptsBox& b) {
            EXPECT_EQ(b.offsetSpin.value(), 0);
            b.offsetSpin.setValue(-250); // held to the range
            EXPECT_EQ(b.offsetSpin.value(), -200);
            b.offsetSpin.setValue(35);
        },
        IDOK);
    EXPECT_EQ(box.inputOffsetMs, 35);
    // Cancel drops the 80 typed here. The third opening then has to fill the control from the
    // field, 35, and not from what the control last held.
    run([](CPlayOptsBox& b) { b.offsetSpin.setValue(80); }, IDCANCEL);
    EXPECT_EQ(box.inputOffsetMs, 35);
    run([](CPlayOptsBox& b) { EXPECT_EQ(b.offsetSpin.value(), 35); }, IDCANCEL);
}

// Runs the tap test from the options: taps the bound key A after every click heard on
// the output (or, with tapKey 0, never), watches the box's pulse at each click and
// between clicks, reads what the box shows at the end and answers it with Return.
constexpr int kTapLateMs = 20;

struct TapRun {
    int clicks = 0;
    std::vector<FakeMidiOutputLog::Scheduled> scheduledClicks;
    std::vector<double> clickTimes, tapTimes;
    std::optional<int> offset;
    // Starts true, the value the tests reject, so a run that never reaches the reading fails.
    bool outputOpenAfter = true;
    int spinAfter = 0;
    // Joined with && at each click, so one miss keeps it false. It would also stay true with no
    // clicks, so it means something only together with the click count.
    bool pulseAtEveryClick = true;
    int darkBetweenClicks = 0; // gaps between clicks in which the pulse went dark
    QString shownAtEnd;
    bool anotherTestStarted = false;
    bool leftOnTapButton = false; // where the options' focus was after the box
};

// Opens the options, starts the tap test and always leaves the options with Cancel. The tapping
// code is queued first and runs inside the tap box's own event loop; its short waits keep that
// loop turning, so the box goes on clicking and pulsing meanwhile.
TapRun runTapTest(PlayOpts& t, Qt::Key tapKey, bool escapeAtOnce = false)
{
    TapRun r;
    // A second tap box is recorded and sent away at once.
    CTapTestBox* first = nullptr;
    // Runs through all the nested event loops. If the closing Return pressed the Tap Test button
    // again, the new box would block the run; this notes it and sends it away.
    QTimer watcher;
    watcher.setInterval(2);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* tap = qobject_cast<CTapTestBox*>(QApplication::activeModalWidget());
        // While first is null the box on screen is the wanted one and must be left alone.
        if (tap && first && tap != first && tap->isVisible()) {
            r.anotherTestStarted = true;
            QTest::keyClick(tap, Qt::Key_Escape);
        }
    });
    watcher.start();
    t.run(
        [&](CPlayOptsBox& b) {
            b.midiOutList.setCurSel(1);
            // Queued before the click on Tap Test below, because that click does not return until
            // the tap box has closed. The captured locals live in the enclosing callback, which is
            // still waiting there.
            QTimer::singleShot(0, [&] {
                CTapTestBox* tap = nullptr;
                for (int i = 0; i < 2000 && !tap; ++i) {
                    tap = qobject_cast<CTapTestBox*>(QApplication::activeModalWidget());
                    if (!tap)
                        QTest::qWait(2);
                }
                if (!tap)
                    return;
                first = tap;
                if (escapeAtOnce) {
                    QTest::keyClick(tap, Qt::Key_Escape);
                    return;
                }
                // Found by object name. If the box renames the label, this is null and
                // pulseAtEveryClick turns false instead of the run crashing.
                auto* pulse = tap->findChild<QLabel*>(QStringLiteral("pulse"));
                std::size_t heard = 0;
                std::size_t tapped = 0;
                bool dark = false;
                while (tap->test().running() || tap->isVisible()) {
                    // A click is heard at its moment: when it was handed, if it was
                    // sent at once.
                    const SteadyTime now = steadytime::now();
                    // Counted anew from the whole log on each pass. Clicks are handed over ahead
                    // of time, so an entry counts only once its moment has come, and a rise above
                    // heard means a new click has just sounded.
                    std::size_t clicks = 0;
                    SteadyTime lastClick{};
                    for (const auto& e : t.midi.outputs->log->entries) {
                        const SteadyTime sounds = e.at ? *e.at : e.handed;
                        if (e.kind == FakeMidiOutputLog::Kind::Short && e.packed == packShort(0x99, 76, 120) &&
                            sounds <= now) {
                            ++clicks;
                            lastClick = sounds;
                        }
                    }
                    if (clicks > heard) {
                        // The box's next step (2 ms) lights it.
                        for (int i = 0; i < 10 && pulse && !pulse->isVisible(); ++i)
                            QTest::qWait(1);
                        r.pulseAtEveryClick = r.pulseAtEveryClick && pulse && pulse->isVisible();
                        // Adds 1 if the pulse was seen unlit since the previous click. The time
                        // before the first click is left out by heard > 0, so 16 clicks can give
                        // at most 15.
                        r.darkBetweenClicks += heard > 0 && dark;
                        dark = false;
                        heard = clicks;
                    }
                    // Stays set once the pulse has been seen unlit, until the next click clears
                    // it.
                    dark = dark || (pulse && !pulse->isVisible());
                    if (tapped < heard && tapKey != Qt::Key_unknown) {
                        tapped = heard;
                        // Struck kTapLateMs after the click and delivered 30 ms after
                        // that: the tap counts when it arrived.
                        const auto struck = lastClick + std::chrono::milliseconds(kTapLateMs);
                        // Whole milliseconds on the same steady clock as the log's times; the box
                        // can only compare the tap with its clicks if both share that clock.
                        const auto stampMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            struck.time_since_epoch()).count();
                        while (steadytime::now() < struck + std::chrono::milliseconds(30))
                            QTest::qWait(1);
                        // Built by hand because the press needs a chosen timestamp. sendEvent
                        // delivers before it returns, so events on the stack are enough.
                        QKeyEvent press(QEvent::KeyPress, tapKey, Qt::NoModifier);
                        press.setTimestamp(static_cast<quint64>(stampMs));
                        QApplication::sendEvent(tap, &press);
                        QKeyEvent release(QEvent::KeyRelease, tapKey, Qt::NoModifier);
                        QApplication::sendEvent(tap, &release);
                    }
                    // Tested after the tapping, so a click found in the pass in which the test
                    // stops is still handled.
                    if (!tap->test().running())
                        break;
                    QTest::qWait(1);
                }
                // Copied before the box is answered: Return ends its dialog, and tap is not used
                // after that.
                r.clickTimes = tap->test().clicks;
                r.tapTimes = tap->test().taps;
                r.offset = tap->offsetMs;
                if (auto* progress = tap->findChild<QLabel*>(QStringLiteral("progress")))
                    r.shownAtEnd = progress->text();
                // Without an offset there is no result to accept, and a Return would land on
                // whichever window is modal by then.
                if (!r.offset)
                    return;
                QTest::qWait(50);
                QWidget* top = QApplication::activeModalWidget();
                // Sent to the focused child, as a real key would be, so a button wrongly holding
                // the focus would react and be noticed.
                QWidget* target = top && top->focusWidget() ? top->focusWidget() : top;
                if (target)
                    QTest::keyClick(target, Qt::Key_Return);
            });
            t.click(b, IDC_OPT_TAP_TEST);
            // Time for whatever the Return set off to happen, and for the watcher to see a second
            // box, before the readings are taken.
            QTest::qWait(100);
            // Read while the options are still open, so it tells what the tap test left behind and
            // not what closing the options did.
            r.outputOpenAfter = MIDIDevices::instance()->outputOpen();
            r.spinAfter = b.offsetSpin.value();
            r.leftOnTapButton = b.focusWidget() == b.GetDlgItem(IDC_OPT_TAP_TEST);
        },
        IDCANCEL);
    const auto sent = t.midi.outputs->log->shorts();
    r.clicks = static_cast<int>(std::count(sent.begin(), sent.end(), packShort(0x99, 76, 120)));
    for (const auto& s : t.midi.outputs->log->scheduled())
        if (s.packed == packShort(0x99, 76, 120))
            r.scheduledClicks.push_back(s);
    return r;
}

TEST_F(PlayOpts, TapTestClicksOnTheChosenOutputAndSetsTheOffsetFromTheTaps)
{
    // Binds note 60 to the key; Qt::Key_A has the same value as 'A'. Unbound, the presses would be
    // ignored like the Q in the next test.
    NoteMap::instance()->keyBinding[60] = 'A';
    const TapRun r = runTapTest(*this, Qt::Key_A);
    EXPECT_EQ(r.clicks, 16);
    EXPECT_EQ(r.clickTimes.size(), 16u);
    EXPECT_EQ(r.tapTimes.size(), 16u);
    int expected = 0;
    // Recomputed from the times the box recorded, so the comparison can be exact whatever the
    // timing of this run was.
    ASSERT_TRUE(estimateTapOffset(r.clickTimes, r.tapTimes, expected));
    ASSERT_TRUE(r.offset.has_value());
    EXPECT_EQ(*r.offset, expected);
    // The clicks sound on their grid, handed ahead as the play hands its accompaniment,
    // and the taps count when they were struck: the offset is the player's own.
    ASSERT_EQ(r.scheduledClicks.size(), 16u);
    // Measured from the first click and not from the one before, so small errors cannot add up
    // unseen: click 3 has to be exactly 1500 ms after click 0.
    for (std::size_t i = 0; i < r.scheduledClicks.size(); ++i)
        EXPECT_EQ(r.scheduledClicks[i].at - r.scheduledClicks[0].at, std::chrono::milliseconds(500) * static_cast<int>(i))
            << i;
    // Each press is stamped 20 ms after its click but delivered at least 50 ms after it, so
    // measuring by arrival would give 50 or more and fail. The 1 ms allows for the stamp being cut
    // to whole milliseconds.
    EXPECT_NEAR(*r.offset, kTapLateMs, 1);
    EXPECT_EQ(r.spinAfter, expected);
    EXPECT_TRUE(r.pulseAtEveryClick);
    EXPECT_EQ(r.darkBetweenClicks, 15);
    // The first kTapWarmUp taps are left out of the result, so the text names fewer taps than were
    // made.
    EXPECT_EQ(r.shownAtEnd.toStdString(),
              "Offset " + std::to_string(expected) + " ms from " + std::to_string(16 - kTapWarmUp) + " taps");
    // Return answers the result: it takes the offset and starts no other test.
    EXPECT_FALSE(r.anotherTestStarted);
    EXPECT_FALSE(r.leftOnTapButton);
    EXPECT_EQ(r.clicks, 16);
    EXPECT_FALSE(r.outputOpenAfter); // the play opens its own output
    EXPECT_EQ(box.inputOffsetMs, 0);  // Cancel of the options keeps the field
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(PlayOpts, TapTestWithoutTapsOrCancelledKeepsTheOffset)
{
    // Unbound keys are no taps.
    const TapRun none = runTapTest(*this, Qt::Key_Q);
    EXPECT_TRUE(none.tapTimes.empty());
    EXPECT_FALSE(none.offset.has_value());
    EXPECT_EQ(none.spinAfter, 0);
    // An ASSERT, because the next line indexes the first message.
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].text, L"Too few taps came near the clicks; the offset stays as it was.");
    EXPECT_FALSE(none.outputOpenAfter);

    const TapRun cancelled = runTapTest(*this, Qt::Key_unknown, true);
    EXPECT_FALSE(cancelled.offset.has_value());
    EXPECT_FALSE(cancelled.outputOpenAfter);
}

// Count-in and Metronome start off; what OK stores reaches the play and the next
// play's options show it, as every other option.
TEST(PlayOptsAcrossPlays, CountInAndMetronomeAreKeptFromOnePlayToTheNext)
{
    FakeMidiSetup midi{{L"Synth Out"}, {L"Keys In"}};
    FakePlayWindowSetup windows;
    MainDialogOnStubs app;
    SmfTrack part;
    part.tempo(0, 500000).noteOn(0, 0, 60, 100).noteOff(480, 0, 60).end();
    // The file chooser's answer has to be queued before the open command asks for it, and the song
    // has to be open before Play can lead to the options.
    app.chooser.answers.push_back(app.folder.file("song.mid", SmfBuilder(1, 480).track(part).build()));
    app.dlg.OnCommand(IDC_OPEN_MIDI);

    // The starting values are the opposite of what the first play should report, or impossible
    // like -1, so a callback that never ran cannot pass for a correct result.
    struct Seen {
        std::vector<std::wstring> countIns;
        std::wstring countIn;
        bool metronome = true;
        int playCountIn = -1;
        bool playMetronome = false;
    };
    // One whole play. Both callbacks are set before the Play command, which runs the options and
    // then the play window before it returns.
    const auto play = [&](int countIn, bool metronome) {
        Seen seen;
        onNextModal([&](QDialog* d) {
            auto* box = static_cast<CPlayOptsBox*>(d);
            for (int i = 0; i < box->countInList.count(); ++i)
                seen.countIns.push_back(box->countInList.text(i));
            seen.countIn = box->countInList.text(box->countInList.curSel());
            seen.metronome = box->metronomeCheck.checked();
            box->countInList.setCurSel(countIn);
            // A click only toggles, so it is made just when the box differs from the wanted state.
            if (box->metronomeCheck.checked() != metronome)
                QTest::mouseClick(box->GetDlgItem(IDC_OPT_METRONOME), Qt::LeftButton);
            box->OnCommand(IDOK);
        });
        // Reads PlayState while the play is up. The stored function refers to locals of this call,
        // so it must not run after it; the next call replaces it before starting a play.
        windows.body = [&](FakePlayWindowPlatform&) {
            seen.playCountIn = PlayState::instance()->countInBars;
            seen.playMetronome = PlayState::instance()->metronome;
        };
        app.dlg.OnCommand(IDC_PLAY);
        return seen;
    };
    const Seen first = play(2, true);
    EXPECT_EQ(first.countIns, (std::vector<std::wstring>{L"Off", L"One bar", L"Two bars"}));
    EXPECT_EQ(first.countIn, L"Off");
    EXPECT_FALSE(first.metronome);
    EXPECT_EQ(first.playCountIn, 2);
    EXPECT_TRUE(first.playMetronome);

    // Changes both options again, so the metronome is seen being switched off as well as on, and
    // the values shown first have to be those of the play before.
    const Seen second = play(1, false);
    EXPECT_EQ(second.countIns.size(), 3u); // the list is made afresh every time
    EXPECT_EQ(second.countIn, L"Two bars");
    EXPECT_TRUE(second.metronome);
    EXPECT_EQ(second.playCountIn, 1);
    EXPECT_FALSE(second.playMetronome);
    expectNoMessageShown(app.messages);
}

TEST_F(PlayOpts, WaitForMyNotesIsOffAtFirstAndOkAloneStoresIt)
{
    bool offAtFirst = false;
    run(
        [&](CPlayOptsBox& b) {
            EXPECT_EQ(b.GetDlgItem(IDC_OPT_WAIT)->property("text").toString().toStdString(), "Wait for my notes");
            offAtFirst = !b.waitCheck.checked();
            click(b, IDC_OPT_WAIT);
        },
        IDOK);
    EXPECT_TRUE(offAtFirst);
    EXPECT_EQ(box.waitForNotes, 1);
    // The box opens checked here, so this click clears it; the field staying 1 shows that Cancel
    // discards the change.
    run([](CPlayOptsBox& b) { click(b, IDC_OPT_WAIT); }, IDCANCEL);
    EXPECT_EQ(box.waitForNotes, 1);
    bool shownChecked = false;
    run([&](CPlayOptsBox& b) { shownChecked = b.waitCheck.checked(); }, IDOK);
    EXPECT_TRUE(shownChecked);
}
