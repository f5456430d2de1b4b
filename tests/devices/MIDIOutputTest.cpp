/*
 * Checks the output half of MIDIDevices against a fake backend that logs what reaches its ports.
 * The tests follow an output from the device list through opening, sending and resetting to
 * closing, and end with the destruction of the whole holder. The log belongs to the backend and
 * not to one port, so its counts go on across a reopening. Errors reach the user through messages,
 * which MessageRecorder collects, while sends without an open port are dropped silently.
 */
#include "FakeMidiPorts.h"
#include "MIDIDevices.h"
#include "MessageRecorder.h"

#include <gtest/gtest.h>

// The mapper heads the list even when there are no devices, so filling succeeds in both cases,
// selects entry 0 and has nothing to warn about. The leftover entry must be gone.
TEST(MIDIOutput, ListStartsWithTheMapperAndKeepsDeviceOrder)
{
    struct Case {
        std::vector<std::wstring> devices;
        std::vector<std::wstring> expected;
    };
    const Case cases[] = {
        {{}, {L"MIDI Mapper"}},
        {{L"Zeta Synth", L"Alpha Port"}, {L"MIDI Mapper", L"Zeta Synth", L"Alpha Port"}},
    };
    for (const auto& c : cases) {
        FakeMidiSetup setup(c.devices);
        MessageRecorder recorder;
        VectorDeviceList list;
        list.addString(L"stale");
        EXPECT_TRUE(MIDIDevices::instance()->fillOutputList(list));
        EXPECT_EQ(list.items, c.expected);
        EXPECT_EQ(list.selection, 0);
        EXPECT_TRUE(recorder.messages.empty());
    }
}

// The mapper takes list index 0, so every device sits one place further down: index 2 opens device
// 1, which is "B", and index 0 asks the backend for device -1. With two devices, 3 is the first
// index past the end.
TEST(MIDIOutput, ListIndexSelectsDeviceOneLower)
{
    struct Case {
        int listIndex;
        int device;                // asked of the backend; -2 for none
        const wchar_t* message;    // nullptr for none
    };
    const Case cases[] = {
        {0, -1, nullptr},
        {1, 0, nullptr},
        {2, 1, nullptr},
        {3, -2, L"Invalid MIDI selection"},
        {-1, -2, L"Invalid MIDI selection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listIndex);
        FakeMidiSetup setup({L"A", L"B"});
        MessageRecorder recorder;
        MIDIDevices* devices = MIDIDevices::instance();
        devices->openOutput(c.listIndex);
        // An invalid index must be stopped before the backend is asked, so no open is logged at
        // all, not even a failed one.
        if (c.device == -2) {
            EXPECT_TRUE(setup.outputs->openedDevices.empty());
            EXPECT_FALSE(devices->outputOpen());
        } else {
            EXPECT_EQ(setup.outputs->openedDevices, std::vector<int>{c.device});
            EXPECT_TRUE(devices->outputOpen());
        }
        if (c.message) {
            ASSERT_EQ(recorder.messages.size(), 1u);
            EXPECT_EQ(recorder.messages[0].caption, L"Error");
            EXPECT_EQ(recorder.messages[0].text, c.message);
        } else {
            EXPECT_TRUE(recorder.messages.empty());
        }
    }
}

// A backend that refuses and no backend at all must look the same to the user: one message from
// openOutput(), and none from the calls that follow.
TEST(MIDIOutput, RefusedOpenReportsAndLaterSendsDoNothing)
{
    for (bool haveBackend : {true, false}) {
        FakeMidiSetup setup({L"A"});
        // Has to come after the setup, which installs the fakes, and before the open that is to
        // find no backend.
        if (!haveBackend)
            MIDIDevices::setBackends(nullptr, nullptr);
        setup.outputs->refuseOpen = true;
        MessageRecorder recorder;
        MIDIDevices* devices = MIDIDevices::instance();
        devices->openOutput(0);
        EXPECT_EQ(recorder.texts(), std::vector<std::wstring>{L"Cannot open MIDI device"});
        EXPECT_FALSE(devices->outputOpen());
        const std::uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
        devices->sendShort(0x90, 60, 100);
        devices->sendLong(sysex, sizeof sysex);
        devices->resetOutput();
        devices->closeOutput();
        // Not even a reset may be logged, since no port was ever opened to receive it.
        EXPECT_TRUE(setup.outputs->log->entries.empty());
    }
}

// Short and long messages and the reset reach the port in the order of the calls, and the reset
// leaves the output open.
TEST(MIDIOutput, SendsPackedShortsLongBlocksAndResets)
{
    FakeMidiSetup setup;
    MIDIDevices* devices = MIDIDevices::instance();
    devices->openOutput(0);
    const std::uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    devices->sendShort(0xC9, 5, 0);
    devices->sendShort(0x90, 60, 100);
    devices->sendLong(sysex, sizeof sysex);
    devices->sendShort(0xE3, 0x7F, 0x40);
    devices->resetOutput();
    EXPECT_TRUE(devices->outputOpen());

    using Kind = FakeMidiOutputLog::Kind;
    // The status is in the lowest byte, then data1, then data2: 0x90, 60, 100 becomes 0x00643C90,
    // as 60 is 0x3C and 100 is 0x64.
    const std::vector<FakeMidiOutputLog::Entry> expected = {
        {Kind::Short, 0x000005C9u, {}},
        {Kind::Short, 0x00643C90u, {}},
        {Kind::Long, 0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
        {Kind::Short, 0x00407FE3u, {}},
        {Kind::Reset, 0, {}},
    };
    EXPECT_EQ(setup.outputs->log->entries, expected);
}

TEST(MIDIOutput, CloseResetsThenClosesAndReopeningClosesTheOldPortFirst)
{
    FakeMidiSetup setup({L"A"});
    auto& log = *setup.outputs->log;
    MIDIDevices* devices = MIDIDevices::instance();
    devices->openOutput(1);
    devices->openOutput(0); // the old port is reset and closed, not dropped
    // The log is shared by both ports, so one reset and one close against two opens means that the
    // first port is finished and the second still open.
    EXPECT_EQ(log.resets(), 1);
    EXPECT_EQ(log.closed, 1);
    EXPECT_EQ(log.opened, 2);

    devices->closeOutput();
    EXPECT_EQ(log.resets(), 2);
    EXPECT_EQ(log.closed, 2);
    EXPECT_FALSE(devices->outputOpen());
    // Closing again with nothing open must not reach a port, so the count of closes stays at 2.
    devices->closeOutput();
    EXPECT_EQ(log.closed, 2);
}

// Destroying the holder shuts down ports that are still open, with the same steps as closing them
// by hand.
TEST(MIDIOutput, DestroyClosesInputThenOutputAndANewHolderStartsEmpty)
{
    FakeMidiSetup setup({}, {L"In"});
    CountingNotifyTarget target;
    MIDIDevices* devices = MIDIDevices::instance();
    devices->openOutput(0);
    ASSERT_TRUE(devices->openInput(0, &target));
    devices->startInput();
    MIDIDevices::destroy();
    EXPECT_EQ(setup.inputs->steps,
              (std::vector<std::string>{"open 0", "start 0", "stop 0", "reset 0", "close 0"}));
    EXPECT_EQ(setup.outputs->log->resets(), 1);
    EXPECT_EQ(setup.outputs->log->closed, 1);

    // The old pointer is of no use after destroy(), so the holder is fetched again. The new one
    // has no ports and an empty ring, with both positions at 0.
    MIDIDevices* fresh = MIDIDevices::instance();
    EXPECT_FALSE(fresh->outputOpen());
    EXPECT_FALSE(fresh->inputOpen());
    EXPECT_EQ(fresh->inRead.load(), 0);
    EXPECT_EQ(fresh->inWrite.load(), 0);
    EXPECT_FALSE(fresh->peekInput().has_value());
    MIDIDevices::destroy();
    MIDIDevices::destroy(); // a second destroy has nothing to do
}
