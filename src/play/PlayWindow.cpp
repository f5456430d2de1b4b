/*
 * Owns the single play window, from making it on a platform built by the factory to tearing it
 * down, and routes its messages. create() makes the window, then the device, then the device's
 * resources, and stops at the first step that fails; runMessageLoop() then shows the window or
 * destroys it, depending on deviceReady. While it runs, windowProc() draws on paint, rebuilds on
 * sizing, releases on destroy and offers other messages to messageHook.
 */
#include "PlayWindow.h"

#include "WindowsCodes.h"

#include <algorithm>
#include <utility>

namespace {
PlayWindow* gPlayWindow = nullptr;

PlayWindow::PlatformFactory& platformFactory()
{
    // Built at the first call, so a factory can be set however early in start-up that happens.
    static PlayWindow::PlatformFactory factory;
    return factory;
}
} // namespace

PlayWindow* PlayWindow::instance()
{
    if (!gPlayWindow)
        gPlayWindow = new PlayWindow();
    return gPlayWindow;
}

void PlayWindow::destroy()
{
    if (!gPlayWindow)
        return;
    // The window goes first, while the holder is still the instance its messages reach.
    if (gPlayWindow->platform)
        gPlayWindow->platform->destroyWindow();
    // Does nothing more if a destroy message has already released the device through windowProc().
    gPlayWindow->releaseDevice();
    delete gPlayWindow;
    gPlayWindow = nullptr;
}

void PlayWindow::setPlatformFactory(PlatformFactory factory)
{
    platformFactory() = std::move(factory);
}

PlayWindow::~PlayWindow() = default;

void PlayWindow::create()
{
    // Cleared first, so a failed attempt cannot leave the true of an earlier play.
    deviceReady = false;
    if (!platform && platformFactory())
        platform = platformFactory()();
    if (!platform)
        return;
    windowMade = platform->createWindow(L"Tonelane", kX, kY, width, height);
    if (!windowMade)
        return;
    device = platform->createSceneDevice();
    if (!device)
        return;
    resetDevice();
    deviceReady = true;
}

void PlayWindow::resetDevice()
{
    if (!device)
        return;
    // A client height of 600 with divisor 20 gives labels of 30 and, with 15, a banner of 40;
    // max() keeps a divisor of 0 from dividing by zero.
    const int clientHeight = clientRect().height();
    labelFontHeight = clientHeight / std::max(labelFontDivisor, 1);
    bannerFontHeight = clientHeight / kBannerFontDivisor;
    device->resetResources(vertexBufferBytes, labelFontHeight, bannerFontHeight);
}

void PlayWindow::releaseDevice()
{
    if (device)
        device->release();
    device.reset();
    staging.reset();
}

bool PlayWindow::uploadVertices(int count)
{
    // Never read past the staging memory, whatever count the caller asks for.
    const auto room = static_cast<int>(vertexBufferBytes / sizeof(SceneVertex));
    // With 1600 bytes and 16-byte vertices the room is 100: a count of 100 goes, 101 is refused
    // whole, not cut short.
    if (!device || !staging || count < 0 || count > room)
        return false;
    return device->uploadVertices(staging.get(), count);
}

void PlayWindow::renderFrame()
{
    if (!device)
        return;
    device->clear(kClearColour, 1.0f);
    if (device->beginScene()) {
        if (renderCallback) {
            const PlayRect client = clientRect();
            renderCallback(client.width(), client.height());
        }
        device->endScene();
    }
    // Presented even when beginScene() fails, whereas endScene() runs only after a successful
    // begin.
    device->present();
}

void PlayWindow::runMessageLoop()
{
    if (deviceReady) {
        platform->show();
        platform->runMessageLoop();
        return;
    }
    // A window whose device could not be made is never shown; it is destroyed here so
    // that nothing of it outlives the play.
    if (platform)
        platform->destroyWindow();
}

std::intptr_t PlayWindow::windowProc(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    switch (message) {
    case msg::kDestroy:
        // From here on setTimer() and setPollTimer() return 0, though the platform object remains.
        windowMade = false;
        releaseDevice();
        return 0;
    case msg::kPaint:
        renderFrame();
        return 0;
    case msg::kSizing: {
        resetDevice();
        if (platform) {
            // The outer size is kept, since create() passes width and height to createWindow();
            // the fonts follow the client height.
            const PlayRect outer = platform->windowRect();
            width = outer.width();
            height = outer.height();
        }
        return 0;
    }
    default:
        // Without a hook, or when it returns non-zero, the result is 1.
        if (messageHook && messageHook(message, wParam, lParam) == 0)
            return 0;
        return 1;
    }
}

void PlayWindow::postMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (platform)
        platform->postMessage(message, wParam, lParam);
}

unsigned PlayWindow::setTimer(unsigned id, unsigned periodMs)
{
    if (!platform || !windowMade)
        return 0;
    return platform->startTimer(id, periodMs);
}

unsigned PlayWindow::setPollTimer(unsigned id, unsigned periodMs)
{
    if (!platform || !windowMade)
        return 0;
    return platform->startPollTimer(id, periodMs);
}

void PlayWindow::killTimer(unsigned id)
{
    if (platform)
        platform->stopTimer(id);
}

PlayRect PlayWindow::clientRect()
{
    return platform ? platform->clientRect() : PlayRect{};
}

SteadyTime PlayWindow::frameMoment() const
{
    const SteadyTime now = steadytime::now();
    return platform ? now + platform->frameLead() : now;
}

SteadyTime PlayWindow::messageTime()
{
    if (platform) {
        if (const std::optional<SteadyTime> stamped = platform->messageTime())
            return *stamped;
    }
    return steadytime::now();
}

void PlayWindow::postMidiData()
{
    // The message carries no note data, and windowProc() passes it to messageHook.
    postMessage(msg::kMidiData, 0, 0);
}
