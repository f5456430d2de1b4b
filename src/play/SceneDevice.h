#pragma once

#include "SteadyTime.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The seams between the play window's logic and the platform: a scene device that
// draws (in the product one that records each frame for a render thread, which draws
// it with OpenGL) and a window platform that owns the window, its timer and its
// message loop (Qt in the product). Tests install recording fakes.

// One vertex as the scene is built: position and an ARGB colour, 16 bytes.
struct SceneVertex {
    float x, y, z;
    std::uint32_t colour; // 0xAARRGGBB
};
static_assert(sizeof(SceneVertex) == 16, "the vertex buffer is sized as 16 bytes per vertex");

// A 4x4 transform in the row-vector convention (a point is a row multiplied on the
// left, translation in row 3), left-handed, depth 0 to 1: exactly the matrices of the
// Direct3D helpers. Devices that draw otherwise convert them.
struct SceneMatrix {
    float m[4][4];
};

enum class SceneTransform { World, View, Projection };

// The play window's two fonts, both Arial bold.
enum class SceneFont { Label, Banner };

class SceneDevice {
public:
    virtual ~SceneDevice() = default;

    // Clears the whole target to an ARGB colour and the depth buffer to depth.
    virtual void clear(std::uint32_t argb, float depth) = 0;
    // False when no frame can be drawn now; present() is called either way.
    virtual bool beginScene() = 0;
    virtual void endScene() = 0;
    virtual void present() = 0;

    // Drops the size-dependent resources and makes them again for the current window
    // size: a dynamic vertex buffer of vertexBufferBytes and the two fonts (Arial
    // bold) at the given pixel heights. Failures are not reported; drawing with a
    // missing resource draws nothing.
    virtual void resetResources(std::uint32_t vertexBufferBytes, int labelFontHeight,
                                int bannerFontHeight) = 0;
    // Copies count vertices into fresh vertex-buffer memory (the previous contents are
    // discarded, so the copy never waits for an earlier draw) and binds the buffer.
    // False when the buffer cannot take them; nothing is bound then.
    virtual bool uploadVertices(const SceneVertex* vertices, int count) = 0;
    virtual void setTransform(SceneTransform which, const SceneMatrix& matrix) = 0;
    // Draws primitiveCount triangles of a strip from the bound buffer, from startVertex.
    virtual void drawTriangleStrip(int startVertex, int primitiveCount) = 0;
    // Draws text with its top-left corner at (x, y) in client pixels, unclipped.
    virtual void drawText(SceneFont font, const std::wstring& text, int x, int y,
                          std::uint32_t argb) = 0;
    // Frees every resource; safe to call twice.
    virtual void release() = 0;
};

struct PlayRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// The play window as the platform provides it. The platform delivers every message of
// the window (timer ticks, keys, mouse, paint, sizing, close, destroy and message 963)
// to PlayWindow::windowProc, with the message numbers and parameter layouts of
// src/common/WindowsCodes.h. When windowProc returns non-zero the platform applies its
// default processing; for msg::kClose that is destroying the window.
class PlayWindowPlatform {
public:
    virtual ~PlayWindowPlatform() = default;

    // Creates the window, not yet shown, with its outer size. False when it cannot.
    virtual bool createWindow(const std::wstring& title, int x, int y, int width,
                              int height) = 0;
    // The window's scene device; null when none can be made.
    virtual std::unique_ptr<SceneDevice> createSceneDevice() = 0;
    virtual void show() = 0;
    // Runs the platform's event processing until the window has been destroyed
    // (msg::kDestroy delivered); other windows of the program stay live meanwhile.
    virtual void runMessageLoop() = 0;
    // Destroys the window if it exists: msg::kDestroy is delivered, and a loop that
    // runs ends. Does nothing for a window that is gone or was never made.
    virtual void destroyWindow() = 0;
    // Queues a message for the window. Safe from any thread (MIDI input posts from the
    // driver's thread); a message for a window that is gone is dropped.
    virtual void postMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
    // Starts a repeating timer that delivers msg::kTimer with wParam = id. Returns the
    // id, or 0 when no timer could be started.
    virtual unsigned startTimer(unsigned id, unsigned periodMs) = 0;
    // Starts a repeating timer that delivers msg::kTimer with wParam = id once per
    // period as it comes, for polling a device between the play's steps (a platform
    // may pace startTimer's messages to the steps). Stopped by stopTimer. Returns 0
    // where the platform has no such timer; the play then polls at its steps only.
    virtual unsigned startPollTimer(unsigned id, unsigned periodMs)
    {
        (void)id;
        (void)periodMs;
        return 0;
    }
    virtual void stopTimer(unsigned id) = 0;
    virtual PlayRect clientRect() = 0;
    virtual PlayRect windowRect() = 0;
    // While an input message (a key) is being delivered: the moment it arrived, when
    // the platform knows it from the event's own time stamp.
    virtual std::optional<SteadyTime> messageTime() { return std::nullopt; }
    // How long a frame recorded now takes to reach the screen, as the latest frames
    // took: zero where a frame is drawn while it is recorded.
    virtual SteadyTime::duration frameLead() const { return SteadyTime::duration::zero(); }
};
