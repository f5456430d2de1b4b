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
        : service(std::move(service)), joystick(joystick), guid(SDL_JoystickGetGUID(joystick))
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

    // SDL shares a joystick with every window, so an attached one needs nothing.
    // A controller plugged in again comes back as a new SDL joystick of the same
    // kind; taking that one over lets polls succeed again, as a lost device does
    // once it is acquired again.
    bool acquire() override
    {
        if (SDL_JoystickGetAttached(joystick) == SDL_TRUE)
            return true;
        SDL_JoystickUpdate();
        const int count = SDL_NumJoysticks();
        for (int i = 0; i < count; ++i) {
            const SDL_JoystickGUID other = SDL_JoystickGetDeviceGUID(i);
            if (SDL_memcmp(&other, &guid, sizeof guid) != 0)
                continue;
            if (SDL_Joystick* again = SDL_JoystickOpen(i)) {
                SDL_JoystickClose(joystick);
                joystick = again;
                return true;
            }
        }
        return false;
    }
    void unacquire() override {}

private:
    std::shared_ptr<SdlJoystickService> service;
    SDL_Joystick* joystick;
    SDL_JoystickGUID guid; // the kind of controller, to find it again after a re-plug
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
