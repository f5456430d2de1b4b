#pragma once

// Implements: the thread that draws the play window: its own OpenGL context made
//   current on the window, the newest frame the window's scene device handed over
//   replayed into GlSceneDevice and swapped, the context made again when it is lost,
//   and a read-back of a drawn frame for tests and benchmarks.
// Leaves out: deciding when a frame is made (the user-interface thread does, paced
//   by the display); any drawing while the window is not exposed.

#include "SceneFrame.h"

#include <QImage>
#include <QSurfaceFormat>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

class QScreen;
class QWindow;

class SceneRenderThread {
public:
    // shown runs on the render thread after each frame went on screen.
    SceneRenderThread(QWindow* window, QSurfaceFormat format, std::shared_ptr<SceneFrameExchange> frames,
                      std::function<void()> shown);
    ~SceneRenderThread();

    // On the user-interface thread, once the window has its native window. The
    // thread waits for frames; one published before it started is drawn first.
    void start(QScreen* screen);
    // Ends the thread: the frame being drawn is finished, the GL objects are freed
    // in their context, and the context goes. Safe to call twice or unstarted.
    void stop();

    // Whether the window is on screen; frames are taken but not drawn while not.
    void setExposed(bool exposed);

    // How long the latest frames took from the start of their recording to the end
    // of their swap (the median of the last kLeadFrames, at most kLongestLead): the
    // play draws each frame for the moment it will be on screen. Any thread.
    std::chrono::nanoseconds frameLead() const
    {
        return std::chrono::nanoseconds(leadNanos.load(std::memory_order_relaxed));
    }
    static constexpr int kLeadFrames = 9;
    static constexpr std::chrono::nanoseconds kLongestLead = std::chrono::milliseconds(50);

    // Draws the newest frame again (or the next when none was drawn yet) and waits
    // for it: with readPixels its picture, otherwise a 1 by 1 image once the GPU has
    // finished it. Null when nothing was drawn in time. For tests and benchmarks:
    // the caller waits for the drawing, which the play itself never does.
    QImage drawAndWait(bool readPixels, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The thread's name, as tools (and tests) see it.
    static constexpr const char* kThreadName = "tonelane-draw";

private:
    struct Request {
        bool readPixels = false;
        std::promise<QImage> done;
    };

    void run(QScreen* screen);
    // After a new frame's swap: its time from recording to screen joins the lead's.
    void measureLead(const SceneFrame& frame, std::chrono::steady_clock::time_point swapped);

    QWindow* window;
    QSurfaceFormat format;
    std::shared_ptr<SceneFrameExchange> frames;
    std::function<void()> shown;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> exposed{false};
    std::atomic<std::int64_t> leadNanos{0};
    std::array<std::int64_t, kLeadFrames> leadSamples{}; // the render thread's alone
    int nextLeadSample = 0;
    int leadSamplesKept = 0;
    std::mutex requestLock;
    std::shared_ptr<Request> request; // under requestLock
};
