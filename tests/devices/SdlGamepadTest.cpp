/*
 * Runs the SDL gamepad backend under GamepadInput against virtual joysticks, so that presses,
 * unplugging and replugging can be played out without hardware. The fixture installs the backend;
 * a test then attaches a pad, enumerates, sets buttons through its own SDL handle and polls,
 * comparing the button flags now and before as sets of numbers. The joystick subsystem has to be
 * running and free of real joysticks, because the pad is detached by index 0.
 */
#include "GamepadInput.h"
#include "RealDevices.h"
#include "SdlGamepad.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <set>

namespace {

std::set<int> downIn(const std::uint8_t (&flags)[128])
{
    std::set<int> out;
    for (int b = 0; b < 128; ++b)
        if (flags[b])
            out.insert(b);
    return out;
}

// SDL's joystick subsystem with virtual joysticks standing in for controllers.
struct SdlGamepad : ::testing::Test {
    void SetUp() override
    {
        sdlRunning = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
        GamepadInput::destroy();
        GamepadInput::setBackend(makeSdlGamepadBackend());
    }
    void TearDown() override
    {
        // GamepadInput and its backend go while SDL still runs; the subsystem is shut down last,
        // after the handles are closed.
        GamepadInput::destroy();
        GamepadInput::setBackend(nullptr);
        for (SDL_Joystick* j : handles)
            SDL_JoystickClose(j);
        // Detaching index 0 moves the rest down, so the same index empties the list. A real
        // joystick at the front ends the loop.
        while (SDL_NumJoysticks() > 0 && SDL_JoystickIsVirtual(0))
            SDL_JoystickDetachVirtual(0);
        // SDL counts subsystem starts, so only a start that succeeded is paired with a quit.
        if (sdlRunning)
            SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }

    // Attaches a virtual joystick and returns a handle through which the test
    // moves its buttons.
    SDL_Joystick* attach(const char* name, int buttons)
    {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.nbuttons = static_cast<Uint16>(buttons);
        desc.name = name;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        // A failed attach is recorded as a failure and gives null, which callers must check before
        // pressing buttons.
        SDL_Joystick* j = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
        if (j)
            handles.push_back(j);
        return j;
    }

    // Sets every button, not just those in `down`: after {3, 7}, passing {7} releases 3 and keeps
    // 7 held.
    static void press(SDL_Joystick* j, std::set<int> down, int buttons)
    {
        for (int b = 0; b < buttons; ++b)
            SDL_JoystickSetVirtualButton(j, b, down.count(b) ? SDL_PRESSED : SDL_RELEASED);
    }

    bool sdlRunning = false;
    // Includes handles of pads a test has unplugged: detaching a joystick does not close its
    // handle.
    std::vector<SDL_Joystick*> handles;
};

} // namespace

TEST_F(SdlGamepad, NoJoystickMeansNoDevice)
{
    TONELANE_NEED_REAL(sdlRunning, "SDL's joystick subsystem does not start");
    TONELANE_NEED_REAL(SDL_NumJoysticks() == 0, "a real joystick is attached");
    GamepadInput* pad = GamepadInput::instance();
    EXPECT_EQ(pad->enumerate(), kGamepadOk);
    EXPECT_EQ(pad->device, nullptr);
    pad->poll();
    EXPECT_TRUE(downIn(pad->buttons).empty());
    EXPECT_EQ(pad->lastPressed, 255);
}

TEST_F(SdlGamepad, PressesHoldsReleasesAndUnplugging)
{
    TONELANE_NEED_REAL(sdlRunning, "SDL's joystick subsystem does not start");
    TONELANE_NEED_REAL(SDL_NumJoysticks() == 0, "a real joystick is attached");
    SDL_Joystick* j = attach("Tonelane Test Pad", 16);
    ASSERT_NE(j, nullptr);
    GamepadInput* pad = GamepadInput::instance();
    EXPECT_EQ(pad->enumerate(), kGamepadOk);
    ASSERT_NE(pad->device, nullptr);
    EXPECT_EQ(pad->deviceName, L"Tonelane Test Pad");

    struct Step {
        std::set<int> held, buttons, previous;
        int lastPressed;
    };
    // The rows run in order on one pad, each `previous` being the `buttons` of the row above. With
    // several down, lastPressed is the highest, 7 for {3, 7}; with none it is 255.
    const Step steps[] = {
        {{3, 7}, {3, 7}, {}, 7},
        {{7}, {7}, {3, 7}, 7}, // 7 held: down in both
        {{}, {}, {7}, 255},
        {{0, 15}, {0, 15}, {}, 15},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        press(j, steps[i].held, 16);
        pad->poll();
        EXPECT_EQ(downIn(pad->buttons), steps[i].buttons);
        EXPECT_EQ(downIn(pad->previousButtons), steps[i].previous);
        EXPECT_EQ(pad->lastPressed, steps[i].lastPressed);
    }

    // Unplugged: the last good state stays.
    SDL_JoystickDetachVirtual(0);
    // Neither poll may shift the state: had one copied buttons to previousButtons, the latter
    // would hold {0, 15} instead of staying empty.
    pad->poll();
    pad->acquire();
    pad->poll();
    EXPECT_EQ(downIn(pad->buttons), (std::set<int>{0, 15}));
    EXPECT_EQ(downIn(pad->previousButtons), std::set<int>{});
    EXPECT_EQ(pad->lastPressed, 15);

    // A fresh search finds nothing and clears the buttons.
    pad->release();
    EXPECT_EQ(pad->enumerate(), kGamepadOk);
    EXPECT_EQ(pad->device, nullptr);
    EXPECT_EQ(pad->lastPressed, 255);
}

TEST_F(SdlGamepad, ControllerPluggedInAgainIsReadAgain)
{
    TONELANE_NEED_REAL(sdlRunning, "SDL's joystick subsystem does not start");
    TONELANE_NEED_REAL(SDL_NumJoysticks() == 0, "a real joystick is attached");
    SDL_Joystick* first = attach("Tonelane Test Pad", 16);
    ASSERT_NE(first, nullptr);
    GamepadInput* pad = GamepadInput::instance();
    pad->enumerate();
    ASSERT_NE(pad->device, nullptr);
    press(first, {3}, 16);
    pad->poll();

    SDL_JoystickDetachVirtual(0);
    pad->poll();
    // To SDL this is a new joystick despite the same name, so button 5 is pressed through the new
    // handle.
    SDL_Joystick* again = attach("Tonelane Test Pad", 16);
    ASSERT_NE(again, nullptr);
    press(again, {5}, 16);
    // The poll that finds the device lost takes the controller back but reads
    // nothing; the next one reads it and compares with the state before.
    pad->poll();
    EXPECT_EQ(downIn(pad->buttons), std::set<int>{3});
    pad->poll();
    EXPECT_EQ(downIn(pad->buttons), std::set<int>{5});
    // The 3 was pressed on the lost pad, so the comparison carries across the reconnection.
    EXPECT_EQ(downIn(pad->previousButtons), std::set<int>{3});
    EXPECT_EQ(pad->lastPressed, 5);
}
