#pragma once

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
