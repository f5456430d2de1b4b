/*
 * Drives the gamepad reader through a fake backend: a test sets which buttons a fake controller
 * holds down, polls, and checks the flags now, the flags of the poll before and the last button
 * pressed. The setup comes before the shared instance is fetched, and enumerate before the polls,
 * since that is what opens a device. Asking whether a poll succeeded makes a poll itself, so it
 * moves the state on just as a plain poll does, and the expected values count it.
 */
#include "FakeGamepad.h"
#include "GamepadInput.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Turns the flags into a set, so that a failure prints the button numbers. A flag above 1 fails
// the test but still counts as down.
std::set<int> downIn(const std::uint8_t (&flags)[128])
{
    std::set<int> out;
    for (int b = 0; b < 128; ++b) {
        EXPECT_LE(flags[b], 1) << "button " << b;
        if (flags[b])
            out.insert(b);
    }
    return out;
}

// Replaces the whole state: a button not in the set is let go. It covers 256 buttons, twice what
// the reader keeps flags for, so that numbers from 128 on can be held too.
void hold(FakeController& c, std::set<int> buttons)
{
    for (int b = 0; b < 256; ++b)
        c.down[b] = buttons.count(b) != 0;
}

} // namespace

TEST(GamepadInput, WithoutControllerThereIsNoDeviceAndPollsDoNothing)
{
    struct Case {
        const char* name;
        bool install, starts, countFails;
        int result;
    };
    const Case cases[] = {
        {"no controller attached", true, true, false, kGamepadOk},
        {"no service installed", false, true, false, kGamepadNoService},
        {"service does not start", true, false, false, kGamepadNoService},
        {"controller list unreadable", true, true, true, kGamepadEnumerateFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGamepadSetup setup;
        setup.backend->starts = c.starts;
        setup.backend->countFails = c.countFails;
        // Takes away the backend the setup put in, before enumerate looks for one.
        if (!c.install)
            GamepadInput::setBackend(nullptr);
        GamepadInput* pad = GamepadInput::instance();
        EXPECT_EQ(pad->enumerate(), c.result);
        pad->poll();
        EXPECT_FALSE(pad->pollSucceeded());
        pad->acquire();
        EXPECT_EQ(pad->device, nullptr);
        EXPECT_TRUE(pad->deviceName.empty());
        EXPECT_TRUE(downIn(pad->buttons).empty());
        EXPECT_EQ(pad->lastPressed, 255);
    }
}

TEST(GamepadInput, ChoosesTheFirstControllerThatOpens)
{
    FakeGamepadSetup setup;
    auto broken = setup.backend->add(L"Broken Pad", false);
    auto good = setup.backend->add(L"Good Pad");
    auto other = setup.backend->add(L"Other Pad");
    GamepadInput* pad = GamepadInput::instance();
    EXPECT_EQ(pad->enumerate(), kGamepadOk);
    ASSERT_NE(pad->device, nullptr);
    EXPECT_EQ(pad->deviceName, L"Good Pad");
    hold(*good, {2});
    // Held on the controller that must not be chosen: reading it would give 9 instead of 2.
    hold(*other, {9});
    pad->poll();
    EXPECT_EQ(pad->lastPressed, 2);
}

TEST(GamepadInput, PollsTrackPressesHoldsAndReleases)
{
    struct Step {
        std::set<int> held;
        std::set<int> buttons;
        std::set<int> previous;
        int lastPressed;
    };
    const Step steps[] = {
        {{3, 7}, {3, 7}, {}, 7},
        {{7}, {7}, {3, 7}, 7},   // 7 held across two polls: no new press
        {{}, {}, {7}, 255},
        {{0, 127, 128, 200}, {0, 127}, {}, 127}, // from 128 on nothing is seen
        {{16}, {}, {0, 127}, 255}, // beyond the device's buttons reads 0
    };
    FakeGamepadSetup setup;
    auto c = setup.backend->add(L"Pad");
    c->buttonCount = 128;
    GamepadInput* pad = GamepadInput::instance();
    pad->enumerate();
    // The steps build on one another: each one's previous buttons are the buttons of the step
    // before.
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        // Buttons 0 to 15 remain, so the held 16 is the first one past the end.
        if (i == 4)
            c->buttonCount = 16;
        hold(*c, steps[i].held);
        // This call is the step's only poll; another one would copy the new buttons over the
        // previous ones.
        EXPECT_TRUE(pad->pollSucceeded()) << "a poll that reads the buttons, changed or not";
        EXPECT_EQ(downIn(pad->buttons), steps[i].buttons);
        EXPECT_EQ(downIn(pad->previousButtons), steps[i].previous);
        EXPECT_EQ(pad->lastPressed, steps[i].lastPressed);
    }
}

TEST(GamepadInput, FailedPollOrReadKeepsTheLastGoodState)
{
    for (bool unplug : {true, false}) {
        SCOPED_TRACE(unplug ? "unplugged" : "read fails");
        FakeGamepadSetup setup;
        auto c = setup.backend->add(L"Pad");
        GamepadInput* pad = GamepadInput::instance();
        pad->enumerate();
        hold(*c, {1});
        pad->poll();
        // A second, different state, so that buttons and previous buttons can be told apart after
        // the failure.
        hold(*c, {1, 5});
        pad->poll();

        hold(*c, {9});
        (unplug ? c->attached : c->readFails) = true;
        if (unplug)
            c->attached = false;
        const int acquiresBefore = c->acquires;
        pad->poll();
        EXPECT_FALSE(pad->pollSucceeded());
        EXPECT_EQ(downIn(pad->buttons), (std::set<int>{1, 5}));
        EXPECT_EQ(downIn(pad->previousButtons), (std::set<int>{1}));
        // Two polls failed, the plain one and the one inside pollSucceeded, hence two tries; a
        // failed read alone makes none.
        EXPECT_EQ(pad->lastPressed, 5);
        // An unplugged device is asked once per poll to come back, never in a loop.
        EXPECT_EQ(c->acquires - acquiresBefore, unplug ? 2 : 0);

        c->attached = true;
        c->readFails = false;
        EXPECT_TRUE(pad->pollSucceeded());
        EXPECT_EQ(downIn(pad->buttons), (std::set<int>{9}));
        // The failed polls did not shift the state, so the previous buttons are those of the last
        // good poll.
        EXPECT_EQ(downIn(pad->previousButtons), (std::set<int>{1, 5}));
        EXPECT_EQ(pad->lastPressed, 9);
    }
}

TEST(GamepadInput, EnumerateAgainClearsButtonsButNotPreviousAndReleaseLetsGo)
{
    FakeGamepadSetup setup;
    auto first = setup.backend->add(std::wstring(300, L'n'));
    GamepadInput* pad = GamepadInput::instance();
    pad->enumerate();
    // The name of 300 letters is cut to 259.
    EXPECT_EQ(pad->deviceName.size(), 259u);
    hold(*first, {4});
    pad->poll();
    // The second poll brings button 4 into the previous buttons, which are checked after the
    // refresh.
    pad->poll();

    // "Refresh Gamepads": release everything, then search again.
    pad->release();
    EXPECT_EQ(pad->device, nullptr);
    EXPECT_EQ(pad->directInput, nullptr);
    EXPECT_TRUE(first->released);
    EXPECT_EQ(first->unacquires, 1);
    // The first controller is still listed, so it must refuse to open for the search to reach the
    // second.
    first->opens = false;
    auto second = setup.backend->add(L"Second");
    pad->enumerate();
    ASSERT_NE(pad->device, nullptr);
    EXPECT_EQ(pad->deviceName, L"Second");
    EXPECT_TRUE(downIn(pad->buttons).empty());
    EXPECT_EQ(downIn(pad->previousButtons), (std::set<int>{4}));
    EXPECT_EQ(pad->lastPressed, 255);

    pad->acquire();
    // One in all: enumerate opened the device without acquiring it.
    EXPECT_EQ(second->acquires, 1);
    GamepadInput::destroy();
    EXPECT_TRUE(second->released);
    EXPECT_EQ(second->unacquires, 1);
}
