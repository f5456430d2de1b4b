/*
 * Runs one thread that owns the window's OpenGL context from creation to release. Other threads
 * reach it through atomics, a one-place request slot and the frame exchange, and each change they
 * make is followed by wake() so that a sleeping loop looks again. Each pass of run() takes the
 * newest frame, picks up a waiting drawAndWait() request, replays the recording into the device
 * and swaps. A request is answered through its promise, and newly recorded frames feed the median
 * that frameLead() reads.
 */
#include "SceneRenderThread.h"

#include "BenchTrace.h"
#include "GlSceneDevice.h"

#include <QOpenGLContext>
#include <QWindow>

#include <pthread.h>

#include <algorithm>
#include <utility>

SceneRenderThread::SceneRenderThread(QWindow* window, QSurfaceFormat format,
                                     std::shared_ptr<SceneFrameExchange> frames, std::function<void()> shown)
    : window(window)
    , format(std::move(format))
    , frames(std::move(frames))
    , shown(std::move(shown))
{
}

SceneRenderThread::~SceneRenderThread()
{
    // Destroying a std::thread that is still joinable ends the program, so the join comes before
    // the members go.
    stop();
}

void SceneRenderThread::start(QScreen* screen)
{
    if (thread.joinable())
        return;
    // Cleared before the thread exists, or a start after a stop would leave the loop at once.
    stopping.store(false, std::memory_order_release);
    thread = std::thread([this, screen] { run(screen); });
}

void SceneRenderThread::stop()
{
    if (!thread.joinable())
        return;
    // Flag first, wake second: run() reads the wake count before the flag, so a stop it fails to
    // see still changes the count it waits on.
    stopping.store(true, std::memory_order_release);
    frames->wake();
    thread.join();
}

void SceneRenderThread::setExposed(bool on)
{
    exposed.store(on, std::memory_order_release);
    frames->wake();
}

QImage SceneRenderThread::drawAndWait(bool readPixels, std::chrono::milliseconds timeout)
{
    if (!thread.joinable())
        return {};
    // Shared, so the render thread can still fulfil the promise after this caller has timed out
    // and gone.
    auto asked = std::make_shared<Request>();
    asked->readPixels = readPixels;
    std::future<QImage> done = asked->done.get_future();
    {
        std::lock_guard<std::mutex> guard(requestLock);
        request = asked;
    }
    frames->wake();
    if (done.wait_for(timeout) != std::future_status::ready) {
        std::lock_guard<std::mutex> guard(requestLock);
        // Withdraws only this call's own request; the slot may by now be empty or hold another
        // caller's.
        if (request == asked)
            request.reset();
        return {};
    }
    return done.get();
}

void SceneRenderThread::measureLead(const SceneFrame& frame, std::chrono::steady_clock::time_point swapped)
{
    if (frame.recorded == std::chrono::steady_clock::time_point{})
        return;
    traceFrameShown(frame.recorded, frame.recorded + frame.lead, swapped);
    // The median, so that one frame held up (a stall, a window being mapped) moves
    // the lead no more than one frame that was quick.
    leadSamples[static_cast<std::size_t>(nextLeadSample)] =
        std::chrono::duration_cast<std::chrono::nanoseconds>(swapped - frame.recorded).count();
    nextLeadSample = (nextLeadSample + 1) % kLeadFrames;
    leadSamplesKept = std::min(leadSamplesKept + 1, kLeadFrames);
    const int count = leadSamplesKept;
    std::array<std::int64_t, kLeadFrames> sorted = leadSamples;
    // Until the ring is full only its first count entries hold samples, so the search stops there.
    // With 9, 40, 12 and 16 ms kept, middle is index 2 and the result 16 ms.
    const auto middle = sorted.begin() + count / 2;
    std::nth_element(sorted.begin(), middle, sorted.begin() + count);
    leadNanos.store(std::clamp<std::int64_t>(*middle, 0, kLongestLead.count()), std::memory_order_relaxed);
}

void SceneRenderThread::run(QScreen* screen)
{
    pthread_setname_np(pthread_self(), kThreadName);
    // The context is this thread's own: made, made current, and destroyed here.
    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<GlSceneDevice> device;
    bool resourcesMade = false;
    std::uint64_t madeGeneration = 0;
    // The device goes first, while the context it was built on still exists.
    const auto dropContext = [&] {
        if (device)
            device->release();
        device.reset();
        if (context)
            context->doneCurrent();
        context.reset();
    };
    const auto makeContext = [&] {
        dropContext();
        context = std::make_unique<QOpenGLContext>();
        context->setFormat(format);
        context->setScreen(screen);
        // On failure both pointers stay empty, and the next frame to be drawn tries again.
        if (!context->create()) {
            context.reset();
            return;
        }
        device = std::make_unique<GlSceneDevice>(context.get(), window);
        resourcesMade = false; // the new context has none of them
    };
    makeContext();

    bool haveFrame = false;
    while (!stopping.load(std::memory_order_acquire)) {
        // Read before looking for work: a frame or request that arrives later makes the count
        // differ from seen, so the wait below does not sleep through it.
        const std::uint32_t seen = frames->wakeCount();
        if (stopping.load(std::memory_order_acquire))
            break;
        const bool fresh = frames->takeNewest();
        haveFrame = haveFrame || fresh;
        std::shared_ptr<Request> asked;
        // Before the first frame a request stays in its slot, to be answered by that frame.
        if (haveFrame) {
            std::lock_guard<std::mutex> guard(requestLock);
            asked = std::exchange(request, nullptr);
        }
        if (!fresh && !asked) {
            frames->waitForSignal(seen);
            continue;
        }
        if (!exposed.load(std::memory_order_acquire)) {
            if (asked)
                asked->done.set_value({});
            continue;
        }
        // A context lost with its device (a GPU reset, a driver restart) is made
        // again, and the frame is drawn in the new one.
        if (!context || !context->isValid())
            makeContext();
        QImage picture;
        if (device) {
            const SceneFrame& frame = frames->readSlot();
            device->setTarget(frame.width, frame.height, frame.pixelRatio);
            // A new context or a changed generation means the buffer and fonts must be made before
            // the replay uses them.
            if (!resourcesMade || madeGeneration != frame.resources.generation) {
                device->resetResources(frame.resources.vertexBufferBytes, frame.resources.labelFontHeight,
                                       frame.resources.bannerFontHeight);
                resourcesMade = true;
                madeGeneration = frame.resources.generation;
            }
            frame.replay(*device);
            // Pixels are read before the swap, after which the back buffer's contents are
            // undefined.
            if (asked && asked->readPixels) {
                picture = device->readFrame();
            } else if (asked) {
                device->finish();
                picture = QImage(1, 1, QImage::Format_RGBA8888);
            }
            device->present();
            // A frame drawn again for a request is an old one: its age says nothing
            // of how long a new frame takes.
            if (fresh && !asked)
                measureLead(frame, std::chrono::steady_clock::now());
            if (shown)
                shown();
        }
        if (asked)
            asked->done.set_value(picture);
    }
    dropContext();
    std::lock_guard<std::mutex> guard(requestLock);
    // Answers a request that came too late to be drawn, so its caller need not wait out the
    // timeout.
    if (request)
        request->done.set_value({});
    request.reset();
}
