#pragma once

#include "FramePacer.h"

#include <QOpenGLWindow>
#include <QTimer>

#include <cstdint>
#include <functional>

// The Qt window of a play. It only turns Qt's events into window messages and
// hands them on; what a message does is decided by PlayWindow::windowProc.
class PlayGLWindow : public QOpenGLWindow {
public:
    using Deliver = std::function<std::intptr_t(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)>;

    PlayGLWindow(Deliver deliver, std::function<void()> closeRequested, std::function<void()> resized,
                 std::function<void()> exposed);

    // True while paintGL runs: the context is current and Qt swaps afterwards.
    bool painting() const { return insidePaint; }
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
    FramePacer pacer;
    QTimer heldFrame; // an update request waiting for its refresh slot
};
