#pragma once

// Implements: the Qt side of the play window; paint, resize, keys, mouse moves,
//   exposure and the close box turned into window messages.
// Leaves out: mouse presses, wheel and focus-in events (the play never asks for
//   them); any decision about what a message does.

#include "SteadyTime.h"
#include "FramePacer.h"

#include <QOpenGLWindow>
#include <QTimer>

#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>

// The Qt window of a play. It only turns Qt's events into window messages and
// hands them on; what a message does is decided by PlayWindow::windowProc.
class PlayGLWindow : public QOpenGLWindow {
public:
    using Deliver = std::function<std::intptr_t(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)>;

    PlayGLWindow(Deliver deliver, std::function<void()> closeRequested, std::function<void()> resized,
                 std::function<void()> exposed);

    // True while paintGL runs: the context is current and Qt swaps afterwards.
    bool painting() const { return insidePaint; }
    // While a key event is delivered: the moment it arrived, from its time stamp.
    std::optional<SteadyTime> keyMoment() const { return deliveringKey; }

    // How long a key release is held back to see whether it was the first half of
    // an auto-repeat pair. X sends the pair together, so its press is already on its
    // way; only the sound of a real release waits this long, its moment does not.
    static constexpr int kReleaseHoldMs = 8;

    // When the frames are drawn: one per refresh of the window's screen.
    const FramePacer& framePacer() const { return pacer; }

protected:
    void paintGL() override;
    void resizeGL(int width, int height) override;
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

    Deliver deliver;
    std::function<void()> closeRequested;
    std::function<void()> resized;
    std::function<void()> exposed;
    bool insidePaint = false;
    std::optional<SteadyTime> deliveringKey;
    std::optional<HeldRelease> heldRelease;
    QTimer releaseHold; // delivers a held release whose press did not come
    std::bitset<256> keysDown; // by virtual-key code, as delivered to the play

    FramePacer pacer;
    QTimer heldFrame; // an update request waiting for its refresh slot
};
