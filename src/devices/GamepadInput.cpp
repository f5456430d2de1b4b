/*
 * Keeps one process-wide gamepad holder, made on first use, that opens a controller through the
 * installed backend and turns its polled state into button arrays. The backend must be installed
 * before enumerating, which starts the service and picks the device that polling then reads.
 * Releasing drops the device and the service but not the installed backend, so a later enumeration
 * can start it again.
 */
#include "GamepadInput.h"

#include <algorithm>
#include <utility>

namespace {

GamepadInput* holder = nullptr;
std::shared_ptr<GamepadBackend> installedBackend;

constexpr std::size_t kMaxNameChars = 259;

} // namespace

GamepadInput::~GamepadInput() = default;

GamepadInput* GamepadInput::instance()
{
    if (!holder)
        holder = new GamepadInput();
    return holder;
}

void GamepadInput::destroy()
{
    if (!holder)
        return;
    holder->release();
    delete holder;
    holder = nullptr;
}

void GamepadInput::setBackend(std::shared_ptr<GamepadBackend> backend)
{
    installedBackend = std::move(backend);
}

int GamepadInput::enumerate()
{
    std::fill(std::begin(buttons), std::end(buttons), std::uint8_t{0});
    lastPressed = kNone;
    if (device) {
        device->unacquire();
        device.reset();
    }

    // A service already started is kept for later enumerations; it is stored only once it has
    // started.
    if (!directInput) {
        if (!installedBackend || !installedBackend->start())
            return kGamepadNoService;
        directInput = installedBackend;
    }
    // There is no joystick configuration on this platform, so no controller is
    // ever preferred: the first attached one that opens is chosen.
    const int count = directInput->controllerCount();
    if (count < 0)
        return kGamepadEnumerateFailed;
    for (int i = 0; i < count && !device; ++i) {
        // The name is set before the open is tried, so when none opens it still holds the last one
        // tried.
        deviceName = directInput->controllerName(i).substr(0, kMaxNameChars);
        device = directInput->open(i);
    }
    return kGamepadOk;
}

int GamepadInput::attachedCount()
{
    return directInput ? directInput->controllerCount() : kGamepadNoService;
}

void GamepadInput::poll()
{
    pollSucceeded();
}

bool GamepadInput::pollSucceeded()
{
    if (!device)
        return false;
    if (!device->poll()) {
        // One attempt only: retrying until the device comes back would hang the
        // user-interface thread while a gamepad is unplugged.
        device->acquire();
        return false;
    }
    std::uint8_t state[128] = {};
    if (!device->readButtons(state))
        return false;
    // Copied only after both reads succeeded, so a failed poll leaves the two arrays untouched.
    std::copy(std::begin(buttons), std::end(buttons), std::begin(previousButtons));
    lastPressed = kNone;
    for (int b = 0; b < 128; ++b) {
        if (state[b] & 0x80) {
            buttons[b] = 1;
            // With several buttons down the highest number wins: 3 and 7 give 7.
            lastPressed = static_cast<std::uint8_t>(b);
        } else {
            buttons[b] = 0;
        }
    }
    return true;
}

void GamepadInput::acquire()
{
    if (device)
        device->acquire();
}

void GamepadInput::release()
{
    if (device) {
        device->unacquire();
        device.reset();
    }
    directInput.reset();
}
