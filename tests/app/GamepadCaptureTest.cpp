// "Map Gamepad Button" on a real SDL joystick: a virtual one, attached and
// pressed through SDL itself, read through the product's SDL backend.

#include "../devices/RealDevices.h"
#include "AppTestSupport.h"
#include "CaptureDialogs.h"
#include "MessageRecorder.h"
#include "Resources.h"
#include "TonelaneDlg.h"

#include "GamepadInput.h"
#include "NoteMap.h"
#include "SdlGamepad.h"

#include <QElapsedTimer>
#include <QTest>
#include <SDL.h>
#include <gtest/gtest.h>


namespace {

struct SdlPadCapture : ::testing::Test {
    void SetUp() override
    {
        sdlRunning = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
        GamepadInput::destroy();
        GamepadInput::setBackend(makeSdlGamepadBackend());
        if (!sdlRunning)
            return;
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.nbuttons = 16;
        desc.name = "Tonelane Test Pad";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        joystick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    }
    void TearDown() override
    {
        GamepadInput::destroy();
        GamepadInput::setBackend(nullptr);
        if (joystick)
            SDL_JoystickClose(joystick);
        while (SDL_NumJoysticks() > 0 && SDL_JoystickIsVirtual(0))
            SDL_JoystickDetachVirtual(0);
        if (sdlRunning)
            SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    void hold(std::initializer_list<int> buttons, bool down)
    {
        for (int b : buttons)
            SDL_JoystickSetVirtualButton(joystick, b, down ? SDL_PRESSED : SDL_RELEASED);
    }
    bool sdlRunning = false;
    SDL_Joystick* joystick = nullptr;
};

} // namespace

// Buttons held when the dialog opens are captured at the first tick, 50 ms
// later; with 2 and 5 down together, 5 is taken.
TEST_F(SdlPadCapture, HeldButtonsAreCapturedAtTheFirstTickHighestFirst)
{
    TONELANE_NEED_REAL(sdlRunning && joystick, "SDL's virtual joysticks are not available");
    ASSERT_EQ(GamepadInput::instance()->enumerate(), kGamepadOk);
    ASSERT_NE(GamepadInput::instance()->device, nullptr);
    EXPECT_EQ(GamepadInput::instance()->deviceName, L"Tonelane Test Pad");

    hold({2, 5}, true);
    CMapPadBox box;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(box.DoModal(), IDOK);
    EXPECT_GE(clock.elapsed(), CMapPadBox::kPollMs - 5);
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(box.button, 5);
    hold({2, 5}, false);

    // A press while the dialog waits.
    CMapPadBox later;
    onNextModal([this](QDialog*) {
        QTest::qWait(120);
        hold({7}, true);
    });
    EXPECT_EQ(later.DoModal(), IDOK);
    EXPECT_EQ(later.button, 7);
}

// Through the main dialog: the gamepad list names the SDL joystick and the
// captured button lands in the Gamepad column.
TEST_F(SdlPadCapture, MainDialogBindsTheCapturedButton)
{
    TONELANE_NEED_REAL(sdlRunning && joystick, "SDL's virtual joysticks are not available");
    MainDialogOnStubs app;
    CTonelaneDlg& dlg = app.dlg;
    EXPECT_EQ(dlg.gamepadList.text(0), L"Tonelane Test Pad");
    app.chooser.answers.push_back(app.folder.file("song.mid", melodySong({60, 62})));
    dlg.OnCommand(IDC_OPEN_MIDI);
    dlg.noteList.setSelected(1, true);
    hold({11}, true);
    dlg.OnCommand(IDC_MAP_GAMEPAD);
    EXPECT_EQ(dlg.noteList.itemText(1, 5), L"11");
    EXPECT_EQ(dlg.playOptions.interfaceKind, 2);
    EXPECT_TRUE(app.messages.messages.empty());
}
