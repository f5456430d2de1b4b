#pragma once

// Implements: the Qt side of the play window; paint, resize, keys, mouse moves,
//   exposure and the close box turned into window messages. Painting only records
//   a frame (the scene device hands it to the render thread); nothing here draws.
// Leaves out: mouse presses, wheel and focus-in events (the play never asks for
//   them); any decision about what a message does.

#include "SteadyTime.h"
#include "FramePacer.h"

#include <QImage>
#include <QWindow>
#include <QTimer>

#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>

// The Qt window of a play. It only turns Qt's events into window messages and
// hands them on; what a message does is decided by PlayWindow::windowProc. Its
// OpenGL surface is drawn by the render thread, in a context of that thread.
class PlayGLWindow : public QWindow {
public:
    using Deliver = std::function<std::intptr_t(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)>;

    PlayGLWindow(Deliver deliver, std::function<void()> closeRequested, std::function<void()> resized,
                 std::function<void()> exposed);

    // The render thread has put a frame on screen: the next is asked for, so frames
    // follow the display (its swaps wait for the refresh where it has vertical sync).
    void frameShown();
    // The newest frame drawn again and read back, as the window shows it; null when
    // none could be drawn. Tests and benchmarks only: these wait for the render thread.
    QImage grabFramebuffer() { return drawer ? drawer(true) : QImage(); }
    // The newest frame drawn again and finished by the GPU; false when it was not.
    bool drawNewestFrame() { return drawer && !drawer(false).isNull(); }
    std::function<QImage(bool readPixels)> drawer; // set by the platform
    // While a key event is delivered: the moment it arrived, from its time stamp.
    std::optional<SteadyTime> keyMoment() const { return deliveringKey; }

    // How long a key release is held back to see whether it was the first half of
    // an auto-repeat pair. X sends the pair together, so its press is already on its
    // way; only the sound of a real release waits this long, its moment does not.
    static constexpr int kReleaseHoldMs = 8;

    // When the frames are drawn: one per refresh of the window's screen.
    const FramePacer& framePacer() const { return pacer; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    bool event(QEvent* event) override;

private:
    // A release waiting to see whether a press of the same key with its time stamp
    // follows: that pair is the X server's auto-repeat, not the player's hand.
    struct HeldRelease {
        std::uintptr_t wParam = 0;
        std::intptr_t lParam = 0;
        unsigned message = 0;
        std::uint64_t timestamp = 0;
        std::optional<SteadyTime> arrival;
    };

    void deliverKey(QKeyEvent* event);
    void deliverKeyMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                           std::optional<SteadyTime> arrival);
    void deliverHeldRelease();
    void releaseHeldKeys();
    void drawHeldFrame();
    void paint();

    Deliver deliver;
    std::function<void()> closeRequested;
    std::function<void()> resized;
    std::function<void()> exposed;
    std::optional<SteadyTime> deliveringKey;
    std::optional<HeldRelease> heldRelease;
    QTimer releaseHold; // delivers a held release whose press did not come
    std::bitset<256> keysDown; // by virtual-key code, as delivered to the play

    FramePacer pacer;
    QTimer heldFrame; // an update request waiting for its refresh slot
};
