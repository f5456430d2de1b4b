/*
 * Drives the three capture dialogs, which wait for a key, a MIDI note or a gamepad button and end
 * with OK and the captured value, or with Cancel. DoModal blocks, so input that must arrive while
 * a dialog is open is queued through onNextModal beforehand and runs inside the modal loop. Keys
 * go in as Qt events, MIDI messages through a fake port from a second thread, and buttons as state
 * on a fake controller that is polled. The MIDI and gamepad objects are shared instances, so what
 * one test leaves open has to be closed there.
 */
#include "AppTestSupport.h"
#include "CaptureDialogs.h"
#include "FakeGamepad.h"
#include "FakeMidiPorts.h"
#include "MessageRecorder.h"

#include "GamepadInput.h"
#include "MIDIDevices.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct KeyPress {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

const std::wstring kEscText = L"You are not allowed to map the esc key";

} // namespace

// Escape is refused with its message and the dialog keeps waiting; system keys
// (Alt, F10, Alt combinations) are not examined; every other named key is
// captured, Enter, Space and Tab included.
TEST(MapKeyBox, CapturesTheFirstNamedKey)
{
    struct Case {
        const char* name;
        std::vector<KeyPress> presses;
        // The expected value is a Windows virtual-key code, not Qt's: Qt::Key_Return must come out
        // as 0x0D.
        int key;
        int escMessages;
    } cases[] = {
        {"letter", {{Qt::Key_A}}, 0x41, 0},
        {"escape then letter", {{Qt::Key_Escape}, {Qt::Key_Escape}, {Qt::Key_Q}}, 0x51, 2},
        {"enter", {{Qt::Key_Return}}, 0x0D, 0},
        {"space", {{Qt::Key_Space}}, 0x20, 0},
        {"tab", {{Qt::Key_Tab}}, 0x09, 0},
        {"system keys pass", {{Qt::Key_Alt, Qt::AltModifier}, {Qt::Key_F10}, {Qt::Key_X, Qt::AltModifier}, {Qt::Key_7}},
         0x37, 0},
    };
    for (const Case& c : cases) {
        MessageRecorder messages;
        CMapKeyBox box;
        bool stillOpenBeforeLast = false;
        // Capturing the loop's locals by reference works because DoModal runs the action and
        // returns within the same iteration.
        onNextModal([&](QDialog* d) {
            for (std::size_t i = 0; i < c.presses.size(); ++i) {
                // Sampled just before the last press, this shows that none of the earlier ones
                // ended the dialog: in the system key case, Alt, F10 and Alt+X have gone by and
                // only 7 is left.
                if (i + 1 == c.presses.size())
                    stillOpenBeforeLast = d->isVisible();
                // Typed keys reach the focused child first, where Tab, Space and Enter could be
                // taken as navigation or a button press, so the test sends them there too.
                QWidget* target = d->focusWidget() ? d->focusWidget() : d;
                QTest::keyClick(target, c.presses[i].key, c.presses[i].modifiers);
            }
        });
        EXPECT_EQ(box.DoModal(), IDOK) << c.name;
        EXPECT_EQ(box.key, c.key) << c.name;
        EXPECT_TRUE(stillOpenBeforeLast) << c.name;
        int esc = 0;
        // Matching boxes are counted apart from the total below, so a box with other text fails
        // the test as well.
        for (const auto& m : messages.messages)
            esc += m.caption == L"Error" && m.text == kEscText;
        EXPECT_EQ(esc, c.escMessages) << c.name;
        EXPECT_EQ(messages.messages.size(), static_cast<std::size_t>(c.escMessages)) << c.name;
    }
}

TEST(MapKeyBox, CancelButtonEndsWithCancel)
{
    CMapKeyBox box;
    onNextModal([](QDialog* d) { QTest::mouseClick(static_cast<CDialog*>(d)->GetDlgItem(IDCANCEL), Qt::LeftButton); });
    EXPECT_EQ(box.DoModal(), IDCANCEL);
}

struct MapMidiBox : ::testing::Test {
    FakeMidiSetup midi{{}, {L"Keys In"}};
    MessageRecorder messages;

    // Delivers packed short messages from another thread, as the driver does.
    void deliverFromDriver(const std::vector<std::uint32_t>& packed)
    {
        // The port is looked up at the time of the call, so this has to run from inside the modal
        // loop, once the dialog has opened its input.
        FakeMidiInputPort* port = midi.inputs->last;
        std::thread driver([port, packed] {
            for (std::uint32_t m : packed)
                port->deliver(m, 0);
        });
        // The dialog's own thread is blocked here until the last message is delivered, so it can
        // react only to the whole batch.
        driver.join();
    }
};

TEST_F(MapMidiBox, DiscardsEverythingBeforeTheFirstNoteOnAndClosesTheInput)
{
    CMapMIDIBox box;
    box.device = 0;
    onNextModal([&](QDialog*) {
        // A controller, a note-off and a program change, then a note-on of velocity 0.
        deliverFromDriver({packShort(0xB0, 7, 100), packShort(0x80, 40, 0), packShort(0xC3, 5, 0),
                           packShort(0x93, 67, 0), packShort(0x90, 50, 90)});
    });
    EXPECT_EQ(box.DoModal(), IDOK);
    // Note 67 came with status 0x93 and velocity 0, so neither the channel nor the velocity
    // decides, and the note-on for 50 behind it must not replace the result.
    EXPECT_EQ(box.note, 67);
    EXPECT_FALSE(MIDIDevices::instance()->inputOpen());
    const std::vector<std::string> steps = {"open 0", "start 0", "stop 0", "reset 0", "close 0"};
    EXPECT_EQ(midi.inputs->steps, steps);
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(MapMidiBox, NotificationsWithoutANoteKeepItWaitingAndCancelLeavesTheInputOpen)
{
    CMapMIDIBox box;
    box.device = 0;
    bool openWhileWaiting = false;
    onNextModal([&](QDialog* d) {
        // Status 0xB0 is a controller and 0xE0 a pitch bend, so neither may be taken for a note.
        deliverFromDriver({packShort(0xB0, 1, 64), packShort(0xE0, 0, 64)});
        // More wake-ups after the ring was drained find nothing.
        MIDIDevices::instance()->notifyWindow->postMidiData();
        MIDIDevices::instance()->notifyWindow->postMidiData();
        // Runs the event loop so that the posted wake-ups are handled before the dialog's state is
        // read.
        QTest::qWait(30);
        openWhileWaiting = d->isVisible();
        QTest::mouseClick(static_cast<CDialog*>(d)->GetDlgItem(IDCANCEL), Qt::LeftButton);
    });
    EXPECT_EQ(box.DoModal(), IDCANCEL);
    EXPECT_TRUE(openWhileWaiting);
    EXPECT_TRUE(MIDIDevices::instance()->inputOpen()); // the caller closes it
    // The device object outlives this test, so the input that Cancel left open is closed here.
    MIDIDevices::instance()->closeInput();
}

TEST_F(MapMidiBox, RefusedDevicesEndAtOnceOrWaitForCancel)
{
    {
        CMapMIDIBox box;
        box.device = -1; // the main dialog's list has no selection
        // No action is queued for this box: it has to end by itself, or DoModal would never
        // return.
        EXPECT_EQ(box.DoModal(), IDCANCEL);
        ASSERT_EQ(messages.texts(), std::vector<std::wstring>{L"Invalid MIDI selection"});
    }
    // The second half compares the complete list of texts, so the first message must not remain in
    // it.
    messages.clear();
    midi.inputs->refuseStart = true;
    CMapMIDIBox box;
    box.device = 0;
    bool waited = false;
    onNextModal([&](QDialog* d) {
        waited = d->isVisible();
        // Closing a QDialog rejects it, which is why Cancel is expected below.
        d->close();
    });
    EXPECT_EQ(box.DoModal(), IDCANCEL);
    EXPECT_TRUE(waited);
    EXPECT_EQ(messages.texts(), std::vector<std::wstring>{L"Cannot start MIDI device"});
    MIDIDevices::instance()->closeInput();
}

struct MapPadBox : ::testing::Test {
    FakeGamepadSetup pads;
    // Initialised from pads, so it has to stay declared after it.
    std::shared_ptr<FakeController> pad = pads.backend->add(L"Pad");
    // Enumerating makes the shared GamepadInput find the fake pad; if that fails, the fatal
    // assertion keeps the test body from running.
    void SetUp() override { ASSERT_EQ(GamepadInput::instance()->enumerate(), kGamepadOk); }
};

// A button held when the dialog opens is captured at the first tick; with several
// down, the highest one wins.
TEST_F(MapPadBox, CapturesTheHighestButtonDownAtATick)
{
    // Set before DoModal, so no queued action is needed: 2 and 5 are both down at the first tick,
    // and 5 is expected.
    pad->down[2] = pad->down[5] = true;
    CMapPadBox box;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(box.DoModal(), IDOK);
    // The capture comes from a timer tick, not from opening the box; 5 ms are allowed for a timer
    // that fires a little early.
    EXPECT_GE(clock.elapsed(), CMapPadBox::kPollMs - 5);
    EXPECT_EQ(box.button, 5);
    EXPECT_EQ(box.timer, 0); // the timer ends with the window
}

TEST_F(MapPadBox, WaitsUntilAButtonGoesDownAndEndsWhenTheGamepadGoes)
{
    CMapPadBox box;
    int pollsBeforePress = 0;
    onNextModal([&](QDialog*) {
        QTest::qWait(120);
        // Copied before the button goes down, so the count covers only polls that found nothing
        // and left the box open.
        pollsBeforePress = pad->polls;
        pad->down[0] = true;
    });
    EXPECT_EQ(box.DoModal(), IDOK);
    EXPECT_GE(pollsBeforePress, 1);
    EXPECT_EQ(box.button, 0);

    // No device at a tick: the dialog ends with Cancel.
    CMapPadBox lost;
    // Button 0 is still down from the first half, so the device has to go before the first tick,
    // or the box would end with OK.
    onNextModal([&](QDialog*) { GamepadInput::instance()->device.reset(); });
    EXPECT_EQ(lost.DoModal(), IDCANCEL);
}
