/*
 * Drives the input half of MIDIDevices through fake ports and checks what it queues, drops and
 * reports. The queue tests open an input, let the fake port deliver packed messages with a time
 * stamp, and read the survivors back with drain(). CountingNotifyTarget counts the wake-ups and
 * MessageRecorder catches the error messages. Everything runs in a fixed order: nothing is taken
 * out until the test drains, so a burst meets the ring's limit of 63 waiting entries in the same
 * way on each run.
 */
#include "FakeMidiPorts.h"
#include "MIDIDevices.h"
#include "MessageRecorder.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// One queued message with its bytes unpacked. The defaulted comparison covers the time as well, so
// comparing whole vectors checks arrival order and time stamps together with the content.
struct Entry {
    std::uint32_t time;
    std::uint8_t status, data1, data2;
    bool operator==(const Entry&) const = default;
};

// Empties the ring into a vector, oldest entry first, and returns an empty vector when nothing
// waits or the input is closed.
std::vector<Entry> drain(MIDIDevices* devices)
{
    std::vector<Entry> out;
    while (auto e = devices->peekInput()) {
        out.push_back({e->time, e->status, e->data1, e->data2});
        // peekInput() leaves the entry in the ring, so without this the loop would keep reading
        // the same one.
        devices->popInput();
    }
    return out;
}

} // namespace

// The result tells whether there are devices at all. An empty list gives false and selection -1,
// with or without the warning; otherwise the first device is selected.
TEST(MIDIInput, ListHoldsDevicesInOrderAndWarnsOnlyWhenAsked)
{
    struct Case {
        std::vector<std::wstring> devices;
        bool warnIfNone;
        bool result;
        int selection;
        std::vector<std::wstring> messages;
    };
    const Case cases[] = {
        {{}, false, false, -1, {}},
        {{}, true, false, -1, {L"There are no MIDI devices"}},
        {{L"Keys", L"Pads"}, true, true, 0, {}},
    };
    for (const auto& c : cases) {
        FakeMidiSetup setup({}, c.devices);
        MessageRecorder recorder;
        VectorDeviceList list;
        // A leftover entry must be gone afterwards even when there are no devices, so filling has
        // to clear the list first.
        list.addString(L"stale");
        EXPECT_EQ(MIDIDevices::instance()->fillInputList(list, c.warnIfNone), c.result);
        EXPECT_EQ(list.items, c.devices);
        EXPECT_EQ(list.selection, c.selection);
        EXPECT_EQ(recorder.texts(), c.messages);
        for (const auto& m : recorder.messages)
            EXPECT_EQ(m.caption, L"Error");
    }
}

// Two devices exist, so 0 and 1 are the valid indexes and 2 is the first one past the end. A
// refused start differs from a refused open: it reports its message but leaves the input open.
TEST(MIDIInput, OpenAndStartFailuresReportTheirMessages)
{
    struct Case {
        const char* name;
        int index;
        bool refuseOpen, refuseStart;
        bool opened;
        std::vector<std::wstring> messages;
    };
    const Case cases[] = {
        {"negative index", -1, false, false, false, {L"Invalid MIDI selection"}},
        {"index past the list", 2, false, false, false, {L"Invalid MIDI selection"}},
        {"open refused", 1, true, false, false, {L"Cannot open MIDI device"}},
        {"start refused", 1, false, true, true, {L"Cannot start MIDI device"}},
        {"success", 1, false, false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMidiSetup setup({}, {L"A", L"B"});
        setup.inputs->refuseOpen = c.refuseOpen;
        setup.inputs->refuseStart = c.refuseStart;
        MessageRecorder recorder;
        CountingNotifyTarget target;
        MIDIDevices* devices = MIDIDevices::instance();
        EXPECT_EQ(devices->openInput(c.index, &target), c.opened);
        // Called in the failed rows too, where no input is open. It must then stay silent, since
        // each of those rows expects the one message from openInput().
        devices->startInput();
        EXPECT_EQ(devices->inputOpen(), c.opened);
        EXPECT_EQ(recorder.texts(), c.messages);
    }
}

// Only channel messages with valid data bytes reach the ring. A data byte above 0x7F rejects the
// message if that kind of message uses it, which is why the program change with 0x99 stays while
// the controller with 0xFF goes.
TEST(MIDIInput, QueuesChannelMessagesInOrderWithOneWakeUpPerDrain)
{
    FakeMidiSetup setup({}, {L"Keys"});
    CountingNotifyTarget target;
    MIDIDevices* devices = MIDIDevices::instance();
    ASSERT_TRUE(devices->openInput(0, &target));
    devices->startInput();
    FakeMidiInputPort* port = setup.inputs->last;

    port->deliver(packShort(0x90, 60, 100), 5);
    port->deliver(packShort(0xF8, 0, 0), 6);        // clock
    port->deliver(packShort(0xFE, 0, 0), 7);        // active sensing
    port->deliver(packShort(0xF0, 0x7E, 0x7F), 8);  // start of a sysex
    port->deliverKind(964, packShort(0x90, 61, 1), 9); // not a data message
    port->deliver(packShort(0x93, 62, 0), 10);      // velocity 0 is the consumer's business
    port->deliver(packShort(0xC0, 7, 0x99), 11);    // data2 of a program change is whatever came
    port->deliver(packShort(0x90, 0x80, 1), 12);    // a data byte of 0x80 is no note
    port->deliver(packShort(0xB0, 64, 0xFF), 13);
    port->deliver(packShort(0x40, 1, 2), 14);       // no status byte
    port->deliver(packShort(0xE1, 0, 0x40), 15);

    // Of the eleven deliveries four survive, and their times 5, 10, 11 and 15 show which ones were
    // dropped between them.
    const std::vector<Entry> expected = {
        {5, 0x90, 60, 100}, {10, 0x93, 62, 0}, {11, 0xC0, 7, 0x99}, {15, 0xE1, 0, 0x40}};
    EXPECT_EQ(target.posts.load(), 1) << "one wake-up stands for everything queued before the drain";
    EXPECT_EQ(drain(devices), expected);
    // A wake-up that finds the ring empty has nothing to do.
    EXPECT_FALSE(devices->peekInput().has_value());
    // Popping an empty ring must not move the read position past the write position, or the ring
    // would seem to hold entries that never came.
    devices->popInput();
    EXPECT_EQ(devices->inRead.load(), devices->inWrite.load());

    // Drained, the next entry wakes the consumer again.
    port->deliver(packShort(0x91, 64, 1), 16);
    // The count goes from 1 to 2 because this entry found the ring empty. Had the wake-up not been
    // renewed after the drain, the consumer would never learn of it.
    EXPECT_EQ(target.posts.load(), 2);
    EXPECT_EQ(drain(devices), (std::vector<Entry>{{16, 0x91, 64, 1}}));
}

// Of 70 deliveries the first 63 stay, with times 0 to 62, and the last 7 are lost. Entries already
// waiting are not overwritten to make room.
TEST(MIDIInput, FullRingDropsTheNewestSoAtMost63EntriesWait)
{
    FakeMidiSetup setup({}, {L"Keys"});
    CountingNotifyTarget target;
    MIDIDevices* devices = MIDIDevices::instance();
    ASSERT_TRUE(devices->openInput(0, &target));
    devices->startInput();
    // Start part-way round the ring so that the wrap is crossed too.
    for (int i = 0; i < 40; ++i)
        setup.inputs->last->deliver(packShort(0x80, 1, 0), 0);
    // The entries themselves do not matter here; draining moves the read position up to the write
    // position, so the next burst starts with an empty ring.
    drain(devices);

    // Note-offs of keys not held: nothing needs room kept for it, so they fill it all.
    for (std::uint32_t i = 0; i < 70; ++i)
        setup.inputs->last->deliver(packShort(0x80, static_cast<std::uint8_t>(i), 1), i);
    std::vector<Entry> got = drain(devices);
    ASSERT_EQ(got.size(), 63u);
    for (std::uint32_t i = 0; i < 63; ++i)
        EXPECT_EQ(got[i], (Entry{i, 0x80, static_cast<std::uint8_t>(i), 1}));

    // Once drained there is room again.
    setup.inputs->last->deliver(packShort(0x90, 100, 1), 99);
    EXPECT_EQ(drain(devices), (std::vector<Entry>{{99, 0x90, 100, 1}}));
}

namespace {

// A burst of packed messages and the least that must survive it. The counts are lower limits, so
// the test does not fix exactly which pressure or controller messages are dropped.
struct FloodCase {
    const char* name;
    std::vector<std::uint32_t> input; // delivered while nobody drains
    std::size_t notesKept; // at least this many note-ons and note-offs
    // Of the messages that are neither note-on nor note-off, the ring keeps at least
    // this many (it keeps them while there is room).
    std::size_t othersKept;
};

std::vector<std::uint32_t> repeated(std::uint32_t packed, int count)
{
    return std::vector<std::uint32_t>(static_cast<std::size_t>(count), packed);
}

// Joins the parts in the order given, which is also the order of delivery, so a case reads as a
// time line.
std::vector<std::uint32_t> joined(std::initializer_list<std::vector<std::uint32_t>> parts)
{
    std::vector<std::uint32_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds one message for each of count neighbouring keys: notes(0x90, 60, 4, 90) strikes keys 60
// to 63. With status 0x90 and velocity 0 the result is a release.
std::vector<std::uint32_t> notes(std::uint8_t status, int first, int count, std::uint8_t velocity)
{
    std::vector<std::uint32_t> out;
    for (int key = first; key < first + count; ++key)
        out.push_back(packShort(status, static_cast<std::uint8_t>(key), velocity));
    return out;
}

// The mask ignores the channel and the bit that tells note-on from note-off: 0x83 and 0x91 both
// give 0x80, while key pressure 0xA1 gives 0xA0.
bool isNote(std::uint8_t status)
{
    return (status & 0xE0) == 0x80;
}

} // namespace

// While the window is busy a keyboard's pressure or controllers can outrun the ring:
// they must never cost the note-off of a note whose note-on it holds.
TEST(MIDIInput, FloodNeverCostsTheNoteOffOfAQueuedNoteOn)
{
    // A note-on is worth keeping only if its release will fit too. In the third case that makes 31
    // pairs, or 62 of the 63 entries, hence the limit of 62 notes; the one entry left over may go
    // to a pitch bend, so no others are demanded.
    const FloodCase cases[] = {
        {"channel pressure between strike and release",
         joined({notes(0x90, 60, 4, 90), repeated(packShort(0xD0, 70, 0), 200), notes(0x80, 60, 4, 0),
                 repeated(packShort(0xD0, 10, 0), 50), notes(0x90, 72, 1, 80), notes(0x90, 72, 1, 0)}),
         10, 20},
        {"key pressure and controllers, released on another channel",
         joined({notes(0x91, 40, 2, 90), repeated(packShort(0xA1, 40, 20), 100),
                 repeated(packShort(0xB1, 1, 64), 100), notes(0x83, 40, 2, 0)}),
         4, 20},
        {"more note-ons than the ring holds, then their releases",
         joined({notes(0x90, 0, 80, 90), repeated(packShort(0xE0, 0, 64), 10), notes(0x80, 0, 80, 0)}), 62, 0},
        {"the same key struck again and again under pressure",
         joined({notes(0x90, 50, 1, 90), repeated(packShort(0xD0, 5, 0), 60), notes(0x90, 50, 1, 91),
                 repeated(packShort(0xD0, 6, 0), 60), notes(0x80, 50, 1, 0)}),
         3, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMidiSetup setup({}, {L"Keys"});
        CountingNotifyTarget target;
        MIDIDevices* devices = MIDIDevices::instance();
        ASSERT_TRUE(devices->openInput(0, &target));
        devices->startInput();
        std::uint32_t time = 0;
        // Each message gets a time of its own, so the strict comparison below catches both a
        // swapped and a repeated entry.
        for (std::uint32_t m : c.input)
            setup.inputs->last->deliver(m, time++);
        const std::vector<Entry> got = drain(devices);

        // In arrival order, and no key left sounding by what the ring kept.
        std::array<bool, 128> open{};
        std::size_t others = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (i > 0) {
                EXPECT_LT(got[i - 1].time, got[i].time);
            }
            // A note-on with velocity 0 counts as a release, as in the first case, where key 72 is
            // let go that way.
            const bool on = (got[i].status & 0xF0) == 0x90 && got[i].data2 != 0;
            if (isNote(got[i].status))
                open[got[i].data1] = on;
            else
                ++others;
        }
        // The table is kept by key alone, so a release on another channel closes the key, as the
        // second case needs. A release whose note-on was dropped does no harm, for it only clears
        // a flag that is already clear.
        for (int key = 0; key < 128; ++key)
            EXPECT_FALSE(open[static_cast<std::size_t>(key)]) << "key " << key << " left open";
        EXPECT_GE(got.size() - others, c.notesKept);
        EXPECT_GE(others, c.othersKept);
        EXPECT_LE(got.size(), 63u);
    }
}

// Opening a second input shuts the first one down completely, in the order stop, reset, close,
// before the new one is opened. What the first had queued is thrown away.
TEST(MIDIInput, ReopeningClosesTheFirstInputAndIgnoresOtherHandles)
{
    FakeMidiSetup setup({}, {L"A", L"B"});
    CountingNotifyTarget first, second;
    MIDIDevices* devices = MIDIDevices::instance();
    ASSERT_TRUE(devices->openInput(0, &first));
    devices->startInput();
    setup.inputs->last->deliver(packShort(0x90, 1, 1), 1);

    ASSERT_TRUE(devices->openInput(1, &second));
    EXPECT_EQ(setup.inputs->steps,
              (std::vector<std::string>{"open 0", "start 0", "stop 0", "reset 0", "close 0", "open 1"}));
    // The new input starts with an empty ring.
    EXPECT_FALSE(devices->peekInput().has_value());

    // This port uses the same callback but was not opened through the holder, so its message must
    // neither be queued nor wake anybody.
    FakeMidiInputPort stranger(0, &MIDIDevices::onInput, nullptr);
    stranger.deliver(packShort(0x90, 2, 2), 2);
    setup.inputs->last->deliver(packShort(0x90, 3, 3), 3);
    EXPECT_EQ(drain(devices), (std::vector<Entry>{{3, 0x90, 3, 3}}));
    // Each target was woken once, for its own input's message; a second post on either would mean
    // that a message went to the wrong target.
    EXPECT_EQ(first.posts.load(), 1);
    EXPECT_EQ(second.posts.load(), 1);
}

TEST(MIDIInput, ClosedInputPeeksNothingButLeavesTheRingUntilTheNextOpen)
{
    FakeMidiSetup setup({}, {L"A"});
    CountingNotifyTarget target;
    MIDIDevices* devices = MIDIDevices::instance();
    ASSERT_TRUE(devices->openInput(0, &target));
    devices->startInput();
    setup.inputs->last->deliver(packShort(0x90, 1, 1), 1);
    setup.inputs->last->deliver(packShort(0x90, 2, 1), 2);
    devices->closeInput();
    EXPECT_FALSE(devices->inputOpen());
    EXPECT_FALSE(devices->peekInput().has_value());
    // Two entries of 8 each are still counted here although peekInput() returns nothing. Closing
    // hides them, and only the next open sets both positions back to 0.
    EXPECT_EQ(devices->inWrite.load(), 16);
    devices->closeInput(); // nothing left to close
    EXPECT_EQ(setup.inputs->steps.back(), "close 0");

    ASSERT_TRUE(devices->openInput(0, &target));
    EXPECT_EQ(devices->inRead.load(), 0);
    EXPECT_EQ(devices->inWrite.load(), 0);
}
