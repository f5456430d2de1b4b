#pragma once

#include "GamepadInput.h"

#include <memory>

// Game controllers through SDL2's joystick API alone (no video subsystem). The
// joystick subsystem starts on the first enumeration and stops with the last
// reference to the backend or its devices. Joystick events are switched off:
// the holder reads states, so nothing piles up in SDL's event queue.
std::shared_ptr<GamepadBackend> makeSdlGamepadBackend();
