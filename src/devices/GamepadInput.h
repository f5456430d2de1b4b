#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The seam to the platform's game controllers (SDL2 joysticks in the product,
// virtual joysticks in tests).
class GamepadDevice {
public:
    virtual ~GamepadDevice() = default;
    // Refreshes the device's state; false when the device is lost.
    virtual bool poll() = 0;
    // Reads the current buttons into 128 bytes, 0x80 for a pressed button.
    virtual bool readButtons(std::uint8_t (&state)[128]) = 0;
    // Re-acquires a device whose poll failed; true when acquired.
    virtual bool acquire() = 0;
    virtual void unacquire() = 0;
};

class GamepadBackend {
public:
    virtual ~GamepadBackend() = default;
    virtual int controllerCount() = 0;
    virtual std::wstring controllerName(int index) = 0;
    // Null when the controller cannot be opened.
    virtual std::unique_ptr<GamepadDevice> open(int index) = 0;
};

// The process-wide gamepad holder: the chosen controller and its 128 buttons.
class GamepadInput {
public:
    static GamepadInput* instance();
    static void destroy();
    static void setBackend(std::shared_ptr<GamepadBackend> backend);

    // Chooses the first controller that opens; 0 on success, negative on failure.
    int enumerate();
    void poll();

    std::unique_ptr<GamepadDevice> device; // null when there is no gamepad
    std::wstring deviceName;
    void* window = nullptr;                // the main dialog, set after the first enumeration
    std::uint8_t buttons[128] = {};        // 1 = down, from the last successful poll
    std::uint8_t previousButtons[128] = {};
    std::uint8_t lastPressed = 255;

private:
    GamepadInput() = default;
    ~GamepadInput();
};
