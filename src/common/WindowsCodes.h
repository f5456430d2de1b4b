#pragma once

#include <cstdint>

// The message numbers and flags the play engine and the dialogs speak. The platform
// adapters translate their own events into these, so the logic stays as designed.
namespace msg {
inline constexpr unsigned kDestroy = 0x0002;   // WM_DESTROY
inline constexpr unsigned kSize = 0x0005;      // WM_SIZE
inline constexpr unsigned kPaint = 0x000F;     // WM_PAINT
inline constexpr unsigned kClose = 0x0010;     // WM_CLOSE
inline constexpr unsigned kKeyDown = 0x0100;   // WM_KEYDOWN
inline constexpr unsigned kKeyUp = 0x0101;     // WM_KEYUP
inline constexpr unsigned kSysKeyDown = 0x0104; // WM_SYSKEYDOWN
inline constexpr unsigned kSysKeyUp = 0x0105;  // WM_SYSKEYUP
inline constexpr unsigned kTimer = 0x0113;     // WM_TIMER
inline constexpr unsigned kMouseMove = 0x0200; // WM_MOUSEMOVE
inline constexpr unsigned kSizing = 0x0214;    // WM_SIZING
inline constexpr unsigned kMidiData = 963;     // MIM_DATA, the MIDI input notification

inline constexpr std::uintptr_t kLeftButton = 0x0001; // MK_LBUTTON in wParam of a mouse move
inline constexpr std::intptr_t kRepeatBit = 1 << 30;   // lParam bit 30 of a key-down: key was already down
}

// Virtual-key codes the logic names directly.
namespace vk {
inline constexpr int kBack = 0x08;
inline constexpr int kTab = 0x09;
inline constexpr int kReturn = 0x0D;
inline constexpr int kShift = 0x10;
inline constexpr int kControl = 0x11;
inline constexpr int kMenu = 0x12; // Alt
inline constexpr int kEscape = 0x1B;
inline constexpr int kSpace = 0x20;
inline constexpr int kF10 = 0x79;
}
