#include "SdlGamepad.h"

#include "TextFormat.h"

#include <SDL.h>

#include <algorithm>

namespace {

// Holds the joystick subsystem for as long as the backend or a device lives.
struct SdlJoystickService {
    bool running = false;
    ~SdlJoystickService()
    {
        if (running)
            SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
};

class SdlGamepadDevice : public GamepadDevice {
public:
    SdlGamepadDevice(std::shared_ptr<SdlJoystickService> service, SDL_Joystick* joystick)
        : service(std::move(service)), joystick(joystick)
    {
    }
    ~SdlGamepadDevice() override { SDL_JoystickClose(joystick); }

    bool poll() override
    {
        SDL_JoystickUpdate();
        return SDL_JoystickGetAttached(joystick) == SDL_TRUE;
    }

    bool readButtons(std::uint8_t (&state)[128]) override
    {
        const int count = SDL_JoystickNumButtons(joystick);
        if (count < 0)
            return false;
        const int seen = std::min(count, 128);
        for (int b = 0; b < 128; ++b)
            state[b] = b < seen && SDL_JoystickGetButton(joystick, b) ? 0x80 : 0;
        return true;
    }

    // SDL shares a joystick with every window, so there is nothing to acquire;
    // an unplugged joystick stays lost until the next enumeration.
    bool acquire() override { return SDL_JoystickGetAttached(joystick) == SDL_TRUE; }
    void unacquire() override {}

private:
    std::shared_ptr<SdlJoystickService> service;
    SDL_Joystick* joystick;
};

class SdlGamepadBackend : public GamepadBackend {
public:
    bool start() override
    {
        if (!service->running) {
            if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0)
                return false;
            service->running = true;
            SDL_JoystickEventState(SDL_IGNORE);
        }
        return true;
    }

    int controllerCount() override
    {
        if (!service->running)
            return -1;
        SDL_JoystickUpdate(); // picks up controllers plugged in since the last look
        return SDL_NumJoysticks();
    }

    std::wstring controllerName(int index) override
    {
        const char* name = SDL_JoystickNameForIndex(index);
        return name ? fromUtf8(name) : std::wstring();
    }

    std::unique_ptr<GamepadDevice> open(int index) override
    {
        if (!service->running)
            return nullptr;
        SDL_Joystick* joystick = SDL_JoystickOpen(index);
        if (!joystick)
            return nullptr;
        return std::make_unique<SdlGamepadDevice>(service, joystick);
    }

private:
    std::shared_ptr<SdlJoystickService> service = std::make_shared<SdlJoystickService>();
};

} // namespace

std::shared_ptr<GamepadBackend> makeSdlGamepadBackend()
{
    return std::make_shared<SdlGamepadBackend>();
}
