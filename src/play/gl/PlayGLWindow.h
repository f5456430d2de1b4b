#pragma once

// Implements: the Qt side of the play window; paint, resize, keys, mouse moves,
//   exposure and the close box turned into window messages.
// Leaves out: mouse presses, wheel and focus events (the play never asks for them);
//   any decision about what a message does.

#include "SteadyTime.h"
#include "FramePacer.h"

#include <QOpenGLWindow>
#include <QTimer>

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

    // When the frames are drawn: one per refresh of the window's screen.
    const FramePacer& framePacer() const { return pacer; }

protected:
    void paintGL() override;
    void resizeGL(int width, int height) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void deliverKey(QKeyEvent* event);
    void drawHeldFrame();

    Deliver deliver;
    std::function<void()> closeRequested;
    std::function<void()> resized;
    std::function<void()> exposed;
    bool insidePaint = false;
    std::optional<SteadyTime> deliveringKey;

    FramePacer pacer;
    QTimer heldFrame; // an update request waiting for its refresh slot
};
