#pragma once

// Implements: PlayWindowPlatform on Qt; the window with its outer size, a modal
//   nested event loop, messages posted from any thread through Qt's event queue, a
//   precise 5 ms timer whose ticks TickPacer paces to real time, poll timers that
//   deliver one message per timeout (the gamepad between steps), sizing and close
//   and destroy delivered as messages, and a scene device that records each frame
//   for the render thread (SceneRenderThread), which draws it with GlSceneDevice.
// Leaves out: msg::kSize (the play needs only kSizing); more than one window at a
//   time; any fallback when OpenGL 3.3 is missing (the play ends with kNoOpenGLText);
//   drawing on the user-interface thread where Qt cannot draw on another (the xcb
//   and Wayland platforms can).

#include "SceneDevice.h"

#include <memory>

// The text shown (caption "Error") when the play window or its OpenGL context
// cannot be made; the play then ends without a window.
inline constexpr const wchar_t* kNoOpenGLText =
    L"The play window cannot be opened because OpenGL 3.3 is not available on this display.";

// Asks for OpenGL 3.3 core with a depth buffer for every window. Call it in main()
// before the application object is made, so that every context Qt shares matches.
void configureDefaultSurfaceFormat();

// The play window platform of the product, for PlayWindow::setPlatformFactory.
std::unique_ptr<PlayWindowPlatform> makeQtPlayWindowPlatform();
