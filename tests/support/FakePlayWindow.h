#pragma once

// Recording stand-ins for the play window platform and its scene device. The fake
// platform runs a message loop of its own: it delivers a script of messages, then
// hands control to the test's body (which delivers more and checks the play between
// them), and pumps every posted message after each delivered one, as a real loop would.

#include "PlayWindow.h"
#include "SceneDevice.h"
#include "TestClock.h"
#include "WindowsCodes.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// What the scene devices of a test were asked to do; outlives the devices.
struct FakeSceneLog {
    struct Reset {
        std::uint32_t vertexBufferBytes;
        int labelFontHeight;
        int bannerFontHeight;
        bool operator==(const Reset&) const = default;
    };
    struct Draw {
        int startVertex;
        int primitiveCount;
        bool operator==(const Draw&) const = default;
    };
    struct Text {
        SceneFont font;
        std::wstring text;
        int x, y;
        std::uint32_t argb;
    };
    std::vector<std::uint32_t> clears;
    int begins = 0, ends = 0, presents = 0, releases = 0;
    std::vector<Reset> resets;
    std::vector<std::vector<SceneVertex>> uploads;
    std::vector<Draw> draws;
    std::vector<Text> texts;
    SceneMatrix transforms[3] = {};
    int devicesMade = 0;
    int devicesDestroyed = 0;

    bool failBegin = false;
    bool failUpload = false;
};

class FakeSceneDevice : public SceneDevice {
public:
    explicit FakeSceneDevice(std::shared_ptr<FakeSceneLog> log) : log(std::move(log))
    {
        ++this->log->devicesMade;
    }
    ~FakeSceneDevice() override { ++log->devicesDestroyed; }

    void clear(std::uint32_t argb, float) override { log->clears.push_back(argb); }
    bool beginScene() override
    {
        ++log->begins;
        return !log->failBegin;
    }
    void endScene() override { ++log->ends; }
    void present() override { ++log->presents; }
    void resetResources(std::uint32_t bytes, int labelHeight, int bannerHeight) override
    {
        log->resets.push_back({bytes, labelHeight, bannerHeight});
    }
    bool uploadVertices(const SceneVertex* vertices, int count) override
    {
        if (log->failUpload)
            return false;
        log->uploads.emplace_back(vertices, vertices + count);
        return true;
    }
    void setTransform(SceneTransform which, const SceneMatrix& matrix) override
    {
        log->transforms[static_cast<int>(which)] = matrix;
    }
    void drawTriangleStrip(int startVertex, int primitiveCount) override
    {
        log->draws.push_back({startVertex, primitiveCount});
    }
    void drawText(SceneFont font, const std::wstring& text, int x, int y, std::uint32_t argb) override
    {
        log->texts.push_back({font, text, x, y, argb});
    }
    void release() override { ++log->releases; }

    std::shared_ptr<FakeSceneLog> log;
};

struct FakeMessage {
    unsigned message;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// What the fake windows of a test went through; outlives the platforms.
struct FakeWindowLog {
    int windowsCreated = 0;
    std::wstring title;
    int x = 0, y = 0, width = 0, height = 0; // as created
    int shows = 0;
    int loopsRun = 0;
    int destroys = 0;                         // windows destroyed (msg::kDestroy delivered)
    std::vector<std::pair<unsigned, unsigned>> timersStarted; // id, period
    std::vector<std::pair<unsigned, unsigned>> pollTimersStarted; // id, period
    std::vector<unsigned> timersStopped;
    std::vector<unsigned> delivered;          // every message handed to windowProc
    int paints() const
    {
        int n = 0;
        for (unsigned m : delivered)
            n += m == msg::kPaint;
        return n;
    }
};

class FakePlayWindowPlatform;

// The configuration and the records shared by every fake window a test makes.
struct FakePlayWindowConfig {
    bool refuseWindow = false;
    bool refuseDevice = false;
    bool refuseTimer = false;
    // Client area = outer size less these borders (800 x 600 gives 784 x 562).
    int borderWidth = 16;
    int borderHeight = 38;
    std::deque<FakeMessage> script;                     // delivered first, in order
    std::function<void(FakePlayWindowPlatform&)> body;  // then this runs inside the loop
    bool closeWhenDone = true;                          // then the close box is clicked
    // Told "createWindow" and "startTimer" as they happen, so a test can see what was
    // already done at those moments.
    std::function<void(const std::string& step)> onStep;
    std::shared_ptr<FakeWindowLog> window = std::make_shared<FakeWindowLog>();
    std::shared_ptr<FakeSceneLog> scene = std::make_shared<FakeSceneLog>();
    FakePlayWindowPlatform* current = nullptr;          // the platform of the window now
    // The time of the test: every timer message first moves it by tickSeconds, the
    // play timer's nominal period, so a play steps as it would in real time.
    TestClock clock;
    double tickSeconds = static_cast<double>(0.0172f);
    // When set, the moment a key message tells as its own time stamp.
    std::optional<SteadyTime> keyTime;
};

class FakePlayWindowPlatform : public PlayWindowPlatform {
public:
    explicit FakePlayWindowPlatform(FakePlayWindowConfig& config) : config(config)
    {
        config.current = this;
    }
    ~FakePlayWindowPlatform() override
    {
        if (config.current == this)
            config.current = nullptr;
    }

    bool createWindow(const std::wstring& title, int x, int y, int width, int height) override
    {
        if (config.refuseWindow)
            return false;
        auto& log = *config.window;
        ++log.windowsCreated;
        log.title = title;
        log.x = x;
        log.y = y;
        log.width = width;
        log.height = height;
        outer = {x, y, x + width, y + height};
        alive = true;
        if (config.onStep)
            config.onStep("createWindow");
        return true;
    }
    std::unique_ptr<SceneDevice> createSceneDevice() override
    {
        if (config.refuseDevice || !alive)
            return nullptr;
        return std::make_unique<FakeSceneDevice>(config.scene);
    }
    void show() override
    {
        ++config.window->shows;
        postMessage(msg::kPaint, 0, 0); // a window just shown asks to be painted
    }
    void runMessageLoop() override
    {
        ++config.window->loopsRun;
        pump();
        while (alive && !config.script.empty()) {
            const FakeMessage m = config.script.front();
            config.script.pop_front();
            if (m.message == msg::kTimer)
                config.clock.advance(config.tickSeconds);
            deliver(m.message, m.wParam, m.lParam);
        }
        if (alive && config.body)
            config.body(*this);
        if (alive && config.closeWhenDone)
            deliver(msg::kClose);
    }
    void destroyWindow() override
    {
        if (!alive)
            return;
        alive = false;
        ++config.window->destroys;
        dispatch(msg::kDestroy, 0, 0);
    }
    void postMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override
    {
        std::lock_guard<std::mutex> lock(postedMutex);
        posted.push_back({message, wParam, lParam});
    }
    unsigned startTimer(unsigned id, unsigned periodMs) override
    {
        if (config.refuseTimer || !alive)
            return 0;
        config.window->timersStarted.emplace_back(id, periodMs);
        if (config.onStep)
            config.onStep("startTimer");
        return id;
    }
    unsigned startPollTimer(unsigned id, unsigned periodMs) override
    {
        if (config.refuseTimer || !alive)
            return 0;
        config.window->pollTimersStarted.emplace_back(id, periodMs);
        return id;
    }
    void stopTimer(unsigned id) override { config.window->timersStopped.push_back(id); }
    PlayRect clientRect() override
    {
        return {0, 0, outer.width() - config.borderWidth, outer.height() - config.borderHeight};
    }
    PlayRect windowRect() override { return outer; }

    // Hands one message to the window, applies default processing, then pumps what
    // was posted meanwhile. Returns windowProc's result.
    std::intptr_t deliver(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0)
    {
        const std::intptr_t result = dispatch(message, wParam, lParam);
        pump();
        return result;
    }
    // Timer messages of the play timer, each a timer period after the last.
    void ticks(int count)
    {
        for (int i = 0; i < count && alive; ++i) {
            config.clock.advance(config.tickSeconds);
            deliver(msg::kTimer, 1, 0);
        }
    }
    // One message of a poll timer `seconds` after the last message.
    void pollTimer(unsigned id, double seconds)
    {
        config.clock.advance(seconds);
        deliver(msg::kTimer, id, 0);
    }
    std::optional<SteadyTime> messageTime() override { return delivering ? config.keyTime : std::nullopt; }
    // A fresh press of a key this window holds down comes, as on every platform,
    // after its release: a test that presses a key twice without letting it go gets
    // the release in between. pressWhileDown is the platform that fails to.
    void keyDown(int virtualKey, bool repeat = false)
    {
        if (!repeat && keysDown.count(virtualKey) != 0)
            keyUp(virtualKey);
        pressWhileDown(virtualKey, repeat);
    }
    void pressWhileDown(int virtualKey, bool repeat = false)
    {
        keysDown.insert(virtualKey);
        delivering = true;
        deliver(msg::kKeyDown, static_cast<std::uintptr_t>(virtualKey),
                repeat ? msg::kRepeatBit | 1 : 1);
        delivering = false;
    }
    void keyUp(int virtualKey)
    {
        keysDown.erase(virtualKey);
        delivering = true;
        deliver(msg::kKeyUp, static_cast<std::uintptr_t>(virtualKey),
                static_cast<std::intptr_t>(0xC0000001u));
        delivering = false;
    }
    void mouseMove(int y, bool leftButton)
    {
        const auto packed = static_cast<std::intptr_t>((static_cast<std::uint32_t>(y) & 0xFFFF) << 16 | 10);
        deliver(msg::kMouseMove, leftButton ? msg::kLeftButton : 0, packed);
    }
    // The user drags the window's frame to a new outer size.
    void resize(int width, int height)
    {
        outer.right = outer.left + width;
        outer.bottom = outer.top + height;
        deliver(msg::kSizing);
    }
    void pump()
    {
        while (alive) {
            FakeMessage m{};
            {
                std::lock_guard<std::mutex> lock(postedMutex);
                if (posted.empty())
                    return;
                m = posted.front();
                posted.pop_front();
            }
            dispatch(m.message, m.wParam, m.lParam);
        }
    }
    std::size_t pendingPosts()
    {
        std::lock_guard<std::mutex> lock(postedMutex);
        return posted.size();
    }

    bool alive = false;

private:
    std::intptr_t dispatch(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
    {
        if (!alive && message != msg::kDestroy)
            return 0; // a message for a window that is gone is dropped
        config.window->delivered.push_back(message);
        const std::intptr_t result = PlayWindow::instance()->windowProc(message, wParam, lParam);
        if (result != 0 && message == msg::kClose)
            destroyWindow();
        return result;
    }

    FakePlayWindowConfig& config;
    std::set<int> keysDown; // by virtual-key code, pressed and not yet released
    bool delivering = false; // a key message is being delivered
    PlayRect outer;
    std::mutex postedMutex;
    std::deque<FakeMessage> posted;
};

// Installs the fake platform for a test's lifetime; every play window of the test is
// made on it. Removes the play window holder before and after.
struct FakePlayWindowSetup : FakePlayWindowConfig {
    FakePlayWindowSetup()
    {
        PlayWindow::destroy();
        PlayWindow::setPlatformFactory(
            [this] { return std::make_unique<FakePlayWindowPlatform>(*this); });
    }
    ~FakePlayWindowSetup()
    {
        PlayWindow::destroy();
        PlayWindow::setPlatformFactory(nullptr);
    }
    FakePlayWindowSetup(const FakePlayWindowSetup&) = delete;
    FakePlayWindowSetup& operator=(const FakePlayWindowSetup&) = delete;
};
