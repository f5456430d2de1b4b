#pragma once

// Game controllers on SDL2's joystick API.
// Implements: GamepadBackend and GamepadDevice; the controller list in SDL's
//   order, up to 128 buttons read as 0x80 or 0, and re-acquiring a controller
//   that was unplugged and plugged in again (found by its GUID).
// Leaves out: axes, hats, balls and rumble; SDL's game-controller mappings; the
//   video subsystem and joystick events (states are read, never queued).

#include "GamepadInput.h"

#include <memory>

// Game controllers through SDL2's joystick API alone (no video subsystem). The
// joystick subsystem starts on the first enumeration and stops with the last
// reference to the backend or its devices. Joystick events are switched off:
// the holder reads states, so nothing piles up in SDL's event queue.
std::shared_ptr<GamepadBackend> makeSdlGamepadBackend();
