#pragma once

#include "NoneValue.h"

#include <cstdint>
#include <memory>
#include <string>

// The seam to the platform's game controllers (SDL2 joysticks in the product,
// virtual joysticks and fakes in tests). Everything runs on the user-interface
// thread.
class GamepadDevice {
public:
    virtual ~GamepadDevice() = default;
    // Refreshes the device's state; false when the device is lost.
    virtual bool poll() = 0;
    // Reads the current buttons into 128 bytes, 0x80 for a pressed button and 0
    // otherwise (also for the numbers the device does not have); false on failure.
    virtual bool readButtons(std::uint8_t (&state)[128]) = 0;
    // Re-acquires a device whose poll failed; true when acquired.
    virtual bool acquire() = 0;
    virtual void unacquire() = 0;
};

class GamepadBackend {
public:
    virtual ~GamepadBackend() = default;
    // Starts the platform's controller service; false when it cannot run.
    virtual bool start() { return true; }
    // The attached controllers in the platform's order; negative on failure.
    virtual int controllerCount() = 0;
    virtual std::wstring controllerName(int index) = 0;
    // Null when the controller cannot be opened.
    virtual std::unique_ptr<GamepadDevice> open(int index) = 0;
};

// Result codes of GamepadInput::enumerate (negative is failure).
inline constexpr int kGamepadOk = 0;
inline constexpr int kGamepadNoService = -1;      // no backend, or it does not start
inline constexpr int kGamepadEnumerateFailed = -2; // the controller list cannot be read

// The process-wide gamepad holder: the chosen controller and its 128 buttons.
class GamepadInput {
public:
    static GamepadInput* instance();
    static void destroy();
    // The platform's controller service, chosen once at start-up.
    static void setBackend(std::shared_ptr<GamepadBackend> backend);

    // Chooses the first attached controller that opens; 0 when the search ran
    // (with or without a gamepad), negative on failure. Callers look at device.
    int enumerate();
    void poll();
    // The controllers attached now, to notice one plugged in after the start;
    // negative while the controller service does not run.
    int attachedCount();
    // Polls, and tells whether the poll read the buttons (also when none moved): only
    // then is a difference between buttons and previousButtons a change it saw. A
    // failed poll leaves both as they were, and the change they still show was seen
    // by an earlier poll; taking it again would strike the same note on every poll
    // while the gamepad is lost.
    bool pollSucceeded();
    // Acquires the chosen device if there is one; the result is ignored.
    void acquire();
    // What "Refresh Gamepads" does before enumerating again: unacquire and
    // release the device, then release the controller service.
    void release();

    std::unique_ptr<GamepadDevice> device;     // null when there is no gamepad
    std::shared_ptr<GamepadBackend> directInput; // the service in use, null until enumerate
    std::wstring deviceName;                   // at most 259 characters
    void* window = nullptr;                    // the main dialog, set after the first enumeration
    std::uint8_t buttons[128] = {};            // 1 = down, from the last successful poll
    std::uint8_t previousButtons[128] = {};
    std::uint8_t lastPressed = kNone;

private:
    GamepadInput() = default;
    ~GamepadInput();
};
