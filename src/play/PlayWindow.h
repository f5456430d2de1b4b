#pragma once

#include "SceneDevice.h"

#include "MidiPorts.h"

#include <cstdint>
#include <functional>
#include <memory>

// The holder of the play window: the window and its scene device, the fonts' sizes,
// the staging memory for vertices, the window's remembered size, and the two slots
// through which the window hands its work to the play engine. It knows nothing of
// songs or lanes.
class PlayWindow : public MidiNotifyTarget {
public:
    using PlatformFactory = std::function<std::unique_ptr<PlayWindowPlatform>()>;
    // Returns 0 for a handled message, non-zero to pass it on to default processing.
    using MessageHook = std::function<int(unsigned message, std::uintptr_t wParam,
                                          std::intptr_t lParam)>;
    using RenderCallback = std::function<void(int clientWidth, int clientHeight)>;

    static constexpr std::uint32_t kVertexFormat = 0x42; // position + diffuse colour
    static constexpr std::uint32_t kClearColour = 0xFF202020;
    static constexpr int kX = 100;
    static constexpr int kY = 100;
    static constexpr int kBannerFontDivisor = 15;

    // Created on first use: no window, device, slots or memory; 800 by 600; label
    // divisor 20.
    static PlayWindow* instance();
    // Releases everything and deletes the holder; the next instance() is a fresh one.
    static void destroy();
    // The platform every later play window is made on, chosen once at start-up by the
    // application (or by a test). Without one no window can be made.
    static void setPlatformFactory(PlatformFactory factory);

    // The window titled "Tonelane" at (100, 100) with width by height, and its scene
    // device. deviceReady tells whether both were made.
    void create();
    // Makes the vertex buffer and the fonts again for the current client height.
    void resetDevice();
    // Frees the scene device, its resources and the staging memory; safe to call twice.
    void releaseDevice();
    // Sends the first count staged vertices to the device; false when they cannot go.
    bool uploadVertices(int count);
    // Clears, draws one frame through the render callback, presents. On the product's
    // platform this records the frame and hands it to the thread that draws.
    void renderFrame();
    // Shows the window and runs its messages until it is destroyed. Returns at once
    // when the window or its device could not be made.
    void runMessageLoop();
    // Every message of the window arrives here.
    std::intptr_t windowProc(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

    // Messages and the timer of the play window; nothing happens without a window.
    void postMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    unsigned setTimer(unsigned id, unsigned periodMs);
    // A timer for polling between the play's steps (see PlayWindowPlatform); 0 when
    // the platform has none.
    unsigned setPollTimer(unsigned id, unsigned periodMs);
    void killTimer(unsigned id);
    PlayRect clientRect();
    // The moment the message being delivered arrived, or now when the platform does
    // not know it.
    SteadyTime messageTime();
    // The moment a frame recorded now will be seen: now, and the platform's lead.
    // A frame shows the song as it is at that moment, not as it was when recorded.
    SteadyTime frameMoment() const;

    // The MIDI input's wake-up arrives as message 963; safe from the driver's thread.
    void postMidiData() override;

    std::unique_ptr<PlayWindowPlatform> platform; // the window; null before create()
    std::unique_ptr<SceneDevice> device;          // null when none could be made
    MessageHook messageHook;                      // absent at creation
    RenderCallback renderCallback;                // absent at creation
    int labelFontDivisor = 20;        // label font height = client height / this
    std::uint32_t vertexBufferBytes = 0;
    int width = 800;                  // the window's outer size, kept for the next play
    int height = 600;
    bool deviceReady = false;         // the window and its device were made
    std::unique_ptr<SceneVertex[]> staging; // vertexBufferBytes / 16 vertices
    int labelFontHeight = 0;          // the font heights of the last resetDevice
    int bannerFontHeight = 0;

    PlayWindow(const PlayWindow&) = delete;
    PlayWindow& operator=(const PlayWindow&) = delete;

private:
    PlayWindow() = default;
    ~PlayWindow() override;
    bool windowMade = false;
};
