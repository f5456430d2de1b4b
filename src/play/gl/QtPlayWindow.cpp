#include "QtPlayWindow.h"

#include "DetectableAutoRepeat.h"
#include "GlSceneDevice.h"
#include "BenchTrace.h"
#include "KeyTranslation.h"
#include "PlayGLWindow.h"
#include "PlayWindow.h"
#include "SceneFrame.h"
#include "SceneRenderThread.h"
#include "TickPacer.h"

#include "Message.h"
#include "WindowsCodes.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QPointer>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>

#include <map>
#include <mutex>
#include <vector>

namespace {

constexpr std::uintptr_t kRightButton = 0x0002; // MK_RBUTTON
constexpr std::uintptr_t kShiftDown = 0x0004;   // MK_SHIFT
constexpr std::uintptr_t kControlDown = 0x0008; // MK_CONTROL
constexpr std::uintptr_t kMiddleButton = 0x0010; // MK_MBUTTON

QSurfaceFormat sceneFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8); // QPainter's GL engine clips with it
    return format;
}

// Whether this display can draw the scene: a 3.3 core context that compiles the
// scene's shaders. Asked before the window is shown, because a play window
// without a context cannot be drawn at all.
bool openGLAvailable()
{
    QOpenGLContext context;
    context.setFormat(sceneFormat());
    if (!context.create() || context.isOpenGLES())
        return false;
    if (context.format().version() < qMakePair(3, 3))
        return false;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return false;
    bool compiled;
    {
        QOpenGLShaderProgram program;
        compiled = program.addShaderFromSourceCode(QOpenGLShader::Vertex, GlSceneDevice::vertexShaderSource())
                   && program.addShaderFromSourceCode(QOpenGLShader::Fragment, GlSceneDevice::fragmentShaderSource())
                   && program.link();
    }
    context.doneCurrent();
    return compiled;
}

// Takes the native window from Qt's window while the whole object still exists.
// Left to ~QWindow, the native window goes after the subclass parts are gone, and
// on a desktop whose window manager takes _NET_ACTIVE_WINDOW requests the focus
// that window still holds is handed to the modal main dialog; that request names
// the application's focus window (still this one) by its winId(), which makes a
// new native window for the half-destroyed object, and a GL teardown that runs
// last then makes a context current on a surface that is no longer there: a pure
// virtual call. Here the same hand-over meets a whole window (whose render thread
// has already stopped); if it brought a native window back, that one is no longer
// focused and goes quietly the second time.
void destroyNativeWindow(QWindow& window)
{
    for (int attempt = 0; attempt < 2 && window.handle(); ++attempt)
        window.destroy();
}

std::intptr_t packPoint(int x, int y)
{
    // Windows packs both coordinates as 16-bit words; the receiver reads them signed.
    const auto low = static_cast<std::uint32_t>(static_cast<std::uint16_t>(x));
    const auto high = static_cast<std::uint32_t>(static_cast<std::uint16_t>(y));
    return static_cast<std::intptr_t>(low | (high << 16));
}

// One posted window message travelling through Qt's event queue.
class PostedMessage : public QEvent {
public:
    static QEvent::Type kind()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    PostedMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
        : QEvent(kind())
        , message(message)
        , wParam(wParam)
        , lParam(lParam)
    {
    }
    unsigned message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

// Receives posted messages on the thread that made it (the user interface thread).
class Mailbox : public QObject {
public:
    explicit Mailbox(std::function<void(const PostedMessage&)> receive)
        : receive(std::move(receive))
    {
    }

protected:
    void customEvent(QEvent* event) override
    {
        if (event->type() == PostedMessage::kind())
            receive(static_cast<const PostedMessage&>(*event));
    }

private:
    std::function<void(const PostedMessage&)> receive;
};

class QtPlayWindowPlatform : public PlayWindowPlatform {
public:
    QtPlayWindowPlatform() = default;
    ~QtPlayWindowPlatform() override;

    bool createWindow(const std::wstring& title, int x, int y, int width, int height) override;
    std::unique_ptr<SceneDevice> createSceneDevice() override;
    void show() override;
    void runMessageLoop() override;
    void destroyWindow() override;
    void postMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;
    unsigned startTimer(unsigned id, unsigned periodMs) override;
    unsigned startPollTimer(unsigned id, unsigned periodMs) override;
    void stopTimer(unsigned id) override;
    PlayRect clientRect() override;
    PlayRect windowRect() override;
    std::optional<SteadyTime> messageTime() override { return window ? window->keyMoment() : std::nullopt; }
    SteadyTime::duration frameLead() const override
    {
        return renderer ? renderer->frameLead() : SteadyTime::duration::zero();
    }

private:
    struct PacedTimer {
        QTimer timer;
        TickPacer pacer;
        bool stepped = true; // one message per step of real time, not per timeout
    };

    std::intptr_t deliver(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    void receive(const PostedMessage& posted);
    void onCloseRequested();
    void fitFrame();
    unsigned addTimer(unsigned id, unsigned periodMs, bool stepped);
    void deliverTicks(unsigned id);
    void stopAllTimers();
    bool alive() const { return window && !destroyed; }

    void stopRenderer();

    std::unique_ptr<PlayGLWindow> window;
    // Draws what the scene device hands over; made with the device, started when
    // the window is shown, stopped before the native window goes.
    std::shared_ptr<SceneRenderThread> renderer;
    // Held keys repeat as presses only while the play is on screen; the dialogs keep
    // the connection's usual repeat.
    std::optional<DetectableAutoRepeat> detectableRepeat;
    std::unique_ptr<Mailbox> mailbox;
    std::mutex mailboxLock; // postMessage runs on the MIDI driver's thread too
    std::map<unsigned, std::unique_ptr<PacedTimer>> timers;
    // Stopped timers live on until the platform goes: a timer may be stopped from
    // inside its own timeout.
    std::vector<std::unique_ptr<PacedTimer>> retired;
    QPointer<QEventLoop> loop;
    QPoint outerPosition;
    QSize outerSize;
    bool destroyed = false;
    bool frameFitted = false;
};

QtPlayWindowPlatform::~QtPlayWindowPlatform()
{
    destroyed = true; // no messages from here on: the holder is going away
    timers.clear();
    retired.clear();
    {
        std::lock_guard<std::mutex> guard(mailboxLock);
        mailbox.reset(); // Qt drops the events still queued for it
    }
    stopRenderer();
    if (window)
        destroyNativeWindow(*window);
    window.reset();
}

void QtPlayWindowPlatform::stopRenderer()
{
    if (renderer)
        renderer->stop();
}

std::intptr_t QtPlayWindowPlatform::deliver(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (destroyed)
        return 0;
    return PlayWindow::instance()->windowProc(message, wParam, lParam);
}

bool QtPlayWindowPlatform::createWindow(const std::wstring& title, int x, int y, int width, int height)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        showMessage(kCaptionError, L"%ls", kNoOpenGLText);
        return false;
    }
    stopRenderer();
    renderer.reset();
    destroyed = false;
    frameFitted = false;
    outerPosition = QPoint(x, y);
    outerSize = QSize(width, height);
    window = std::make_unique<PlayGLWindow>(
        [this](unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
            return deliver(message, wParam, lParam);
        },
        [this] { onCloseRequested(); },
        [this] {
            fitFrame();
            if (alive())
                deliver(msg::kSizing, 0, 0);
        },
        [this] {
            fitFrame();
            if (renderer)
                renderer->setExposed(alive() && window->isExposed());
        });
    window->setFormat(sceneFormat());
    window->setTitle(QString::fromStdWString(title));
    window->setFramePosition(outerPosition);
    // The frame's size is only known once the window is on screen; until then the
    // outer size goes to the client area and fitFrame takes the frame off.
    window->resize(outerSize);
    {
        std::lock_guard<std::mutex> guard(mailboxLock);
        mailbox = std::make_unique<Mailbox>([this](const PostedMessage& posted) { receive(posted); });
    }
    return true;
}

std::unique_ptr<SceneDevice> QtPlayWindowPlatform::createSceneDevice()
{
    if (!window || !openGLAvailable()) {
        showMessage(kCaptionError, L"%ls", kNoOpenGLText);
        return nullptr;
    }
    // The frames are drawn on a thread of their own, so a key never waits for a
    // frame or for the display's refresh; this thread only records them.
    auto frames = std::make_shared<SceneFrameExchange>();
    stopRenderer();
    PlayGLWindow* const target = window.get();
    renderer = std::make_shared<SceneRenderThread>(target, window->format(), frames, [target] {
        // Queued to the window's thread, and dropped there if the window is gone by
        // then; the window itself outlives this thread.
        QMetaObject::invokeMethod(target, [target] { target->frameShown(); }, Qt::QueuedConnection);
    });
    QPointer<PlayGLWindow> shownTo(target);
    std::weak_ptr<SceneRenderThread> drawing = renderer;
    window->drawer = [drawing](bool readPixels) {
        const auto thread = drawing.lock();
        return thread ? thread->drawAndWait(readPixels) : QImage();
    };
    return std::make_unique<SceneFrameRecorder>(
        frames,
        [shownTo, drawing](SceneFrame& frame) {
            if (const auto thread = drawing.lock())
                frame.lead = thread->frameLead();
            if (!shownTo)
                return;
            frame.width = shownTo->width();
            frame.height = shownTo->height();
            frame.pixelRatio = shownTo->devicePixelRatio();
        },
        [drawing] {
            if (const auto thread = drawing.lock())
                thread->stop();
        });
}

void QtPlayWindowPlatform::show()
{
    if (!alive())
        return;
    // The main dialog runs modally, and Qt drops the keys and mouse of every
    // window that a modal dialog blocks; a modal play window of its own is not
    // blocked, and it holds the main dialog off while the play runs.
    window->setModality(Qt::ApplicationModal);
    detectableRepeat.emplace();
    window->show();
    if (renderer)
        renderer->start(window->screen());
    window->requestActivate();
}

void QtPlayWindowPlatform::fitFrame()
{
    // Done once, as soon as the window manager has told the frame's size: otherwise
    // the recorded outer size would grow by the frame with every play.
    if (frameFitted || !alive() || !window->isVisible())
        return;
    const QMargins frame = window->frameMargins();
    if (frame.isNull())
        return;
    frameFitted = true;
    window->resize(outerSize.shrunkBy(frame));
    window->setFramePosition(outerPosition);
}

void QtPlayWindowPlatform::runMessageLoop()
{
    if (!alive())
        return;
    // A loop of its own, like the nested message loop of a modal window: every other
    // window of the program keeps getting its events meanwhile.
    QEventLoop nested;
    loop = &nested;
    nested.exec();
    loop = nullptr;
}

void QtPlayWindowPlatform::destroyWindow()
{
    if (!alive())
        return;
    stopAllTimers();
    // Delivered while the native window still exists: releasing the device stops
    // the render thread, which frees its GL objects in its own context there. The
    // thread is stopped here too, for a device released already or never made.
    deliver(msg::kDestroy, 0, 0);
    stopRenderer();
    destroyed = true;
    window->hide();
    destroyNativeWindow(*window);
    detectableRepeat.reset();
    if (loop)
        loop->quit();
}

void QtPlayWindowPlatform::onCloseRequested()
{
    // The close box: the hook decides; default processing destroys the window.
    if (alive() && deliver(msg::kClose, 0, 0) != 0)
        destroyWindow();
}

void QtPlayWindowPlatform::postMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    std::lock_guard<std::mutex> guard(mailboxLock);
    if (mailbox)
        QCoreApplication::postEvent(mailbox.get(), new PostedMessage(message, wParam, lParam));
}

void QtPlayWindowPlatform::receive(const PostedMessage& posted)
{
    if (!alive())
        return;
    if (posted.message == msg::kPaint) {
        window->requestUpdate(); // paced to the display; the window delivers the paint message
        return;
    }
    if (deliver(posted.message, posted.wParam, posted.lParam) != 0 && posted.message == msg::kClose)
        destroyWindow();
}

unsigned QtPlayWindowPlatform::startTimer(unsigned id, unsigned periodMs)
{
    return addTimer(id, periodMs, true);
}

unsigned QtPlayWindowPlatform::startPollTimer(unsigned id, unsigned periodMs)
{
    return addTimer(id, periodMs, false);
}

unsigned QtPlayWindowPlatform::addTimer(unsigned id, unsigned periodMs, bool stepped)
{
    if (!alive() || id == 0)
        return 0;
    stopTimer(id);
    auto& slot = timers[id];
    slot = std::make_unique<PacedTimer>();
    slot->stepped = stepped;
    slot->timer.setTimerType(Qt::PreciseTimer);
    slot->timer.setInterval(static_cast<int>(periodMs));
    QObject::connect(&slot->timer, &QTimer::timeout, [this, id] { deliverTicks(id); });
    slot->pacer.start();
    slot->timer.start();
    return id;
}

void QtPlayWindowPlatform::deliverTicks(unsigned id)
{
    // The steps come at the pacer's steady rate of real time, whatever the timer's
    // own rate, not one per timeout.
    auto found = timers.find(id);
    if (found == timers.end())
        return;
    // A poll timer's message is wanted as it comes; a late one is not made up for.
    const int due = found->second->stepped ? found->second->pacer.ticksDue() : 1;
    for (int i = 0; i < due && alive() && timers.count(id) != 0; ++i)
        deliver(msg::kTimer, id, 0);
}

void QtPlayWindowPlatform::stopTimer(unsigned id)
{
    auto found = timers.find(id);
    if (found == timers.end())
        return;
    found->second->timer.stop();
    retired.push_back(std::move(found->second));
    timers.erase(found);
}

void QtPlayWindowPlatform::stopAllTimers()
{
    while (!timers.empty())
        stopTimer(timers.begin()->first);
}

PlayRect QtPlayWindowPlatform::clientRect()
{
    if (!alive())
        return {};
    return {0, 0, window->width(), window->height()};
}

PlayRect QtPlayWindowPlatform::windowRect()
{
    if (!alive())
        return {};
    const QRect outer = window->frameGeometry();
    return {outer.left(), outer.top(), outer.left() + outer.width(), outer.top() + outer.height()};
}

} // namespace

PlayGLWindow::PlayGLWindow(Deliver deliver, std::function<void()> closeRequested, std::function<void()> resized,
                           std::function<void()> exposed)
    : deliver(std::move(deliver))
    , closeRequested(std::move(closeRequested))
    , resized(std::move(resized))
    , exposed(std::move(exposed))
{
    setSurfaceType(QSurface::OpenGLSurface);
    releaseHold.setSingleShot(true);
    releaseHold.setTimerType(Qt::PreciseTimer);
    QObject::connect(&releaseHold, &QTimer::timeout, this, [this] { deliverHeldRelease(); });
    heldFrame.setSingleShot(true);
    heldFrame.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heldFrame, &QTimer::timeout, this, [this] { drawHeldFrame(); });
}

void PlayGLWindow::frameShown()
{
    // Every frame asks for the next as soon as it is on screen, so the play view is
    // drawn at the display's own rate and not only when the clock has stepped; the
    // pacer in event() holds each request to its refresh slot.
    if (isExposed())
        requestUpdate();
}

void PlayGLWindow::drawHeldFrame()
{
    if (isExposed())
        paint();
}

void PlayGLWindow::paint()
{
    pacer.frameDrawn();
    deliver(msg::kPaint, 0, 0);
}

void PlayGLWindow::resizeEvent(QResizeEvent* event)
{
    QWindow::resizeEvent(event);
    resized();
}

void PlayGLWindow::deliverKey(QKeyEvent* event)
{
    if (event->type() == QEvent::KeyPress && !event->isAutoRepeat())
        traceKeyPress();
    event->accept();
    KeyMessage key = keyMessageFromQt(*event);
    if (key.message == 0)
        return;
    // The note is recorded at the moment the key arrived, not when the
    // user-interface thread got to it, nor when a held release was let go.
    const std::optional<SteadyTime> arrival = keyArrival(event->timestamp(), steadytime::now());
    const bool press = event->type() == QEvent::KeyPress;
    if (press && heldRelease && heldRelease->wParam == key.wParam && heldRelease->timestamp == event->timestamp()) {
        // Qt tells a repeat by the press that follows the release with the release's
        // own time stamp, but only when that press is already in its queue; under load
        // it is not yet, and the pair comes through as a release and a fresh press.
        heldRelease.reset();
        releaseHold.stop();
        key.lParam |= msg::kRepeatBit;
    } else {
        deliverHeldRelease();
    }
    if (!press) {
        heldRelease = HeldRelease{key.wParam, key.lParam, key.message, event->timestamp(), arrival};
        releaseHold.start(kReleaseHoldMs);
        return;
    }
    deliverKeyMessage(key.message, key.wParam, key.lParam, arrival);
}

void PlayGLWindow::deliverKeyMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                                     std::optional<SteadyTime> arrival)
{
    if (wParam < keysDown.size())
        keysDown.set(wParam, message == msg::kKeyDown || message == msg::kSysKeyDown);
    deliveringKey = arrival;
    deliver(message, wParam, lParam);
    deliveringKey.reset();
}

void PlayGLWindow::deliverHeldRelease()
{
    releaseHold.stop();
    if (!heldRelease)
        return;
    const HeldRelease release = *heldRelease;
    heldRelease.reset();
    deliverKeyMessage(release.message, release.wParam, release.lParam, release.arrival);
}

void PlayGLWindow::releaseHeldKeys()
{
    // The releases of keys held while the focus goes elsewhere go to that window:
    // without these the play would take the keys as down until pressed again.
    deliverHeldRelease();
    for (std::size_t code = 0; code < keysDown.size(); ++code) {
        if (!keysDown.test(code))
            continue;
        const KeyMessage up = keyMessageFor(static_cast<int>(code), false, false, Qt::NoModifier);
        deliverKeyMessage(up.message, up.wParam, up.lParam, steadytime::now());
    }
}

void PlayGLWindow::keyPressEvent(QKeyEvent* event)
{
    deliverKey(event);
}

void PlayGLWindow::keyReleaseEvent(QKeyEvent* event)
{
    deliverKey(event);
}

void PlayGLWindow::focusOutEvent(QFocusEvent* event)
{
    releaseHeldKeys();
    QWindow::focusOutEvent(event);
}

void PlayGLWindow::mouseMoveEvent(QMouseEvent* event)
{
    std::uintptr_t keys = 0;
    const Qt::MouseButtons buttons = event->buttons();
    if (buttons.testFlag(Qt::LeftButton))
        keys |= msg::kLeftButton;
    if (buttons.testFlag(Qt::RightButton))
        keys |= kRightButton;
    if (buttons.testFlag(Qt::MiddleButton))
        keys |= kMiddleButton;
    if (event->modifiers().testFlag(Qt::ShiftModifier))
        keys |= kShiftDown;
    if (event->modifiers().testFlag(Qt::ControlModifier))
        keys |= kControlDown;
    const QPoint at = event->position().toPoint();
    deliver(msg::kMouseMove, keys, packPoint(at.x(), at.y()));
}

void PlayGLWindow::exposeEvent(QExposeEvent* event)
{
    QWindow::exposeEvent(event);
    exposed();
    if (isExposed()) {
        pacer.restart(); // shown again: the frame it paints now starts the grid
        paint();
    }
}

bool PlayGLWindow::event(QEvent* event)
{
    if (event->type() == QEvent::Close) {
        // Never let Qt close the window itself: closing is the hook's to decide, and
        // the window is destroyed by the platform once it has agreed.
        event->ignore();
        closeRequested();
        return true;
    }
    if (event->type() == QEvent::UpdateRequest) {
        // A hidden window draws nothing; being exposed again paints it and the chain
        // of frames starts over from there.
        if (!isExposed() || heldFrame.isActive())
            return true;
        pacer.setRefreshRate(screen() ? screen()->refreshRate() : 0.0);
        const std::chrono::nanoseconds wait = pacer.waitBeforeFrame();
        if (wait > std::chrono::nanoseconds::zero()) {
            // Qt's timers count whole milliseconds; rounding up keeps the frame from
            // coming before its slot, and the pacer keeps the grid when it is late.
            heldFrame.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
            return true;
        }
        paint();
        return true;
    }
    return QWindow::event(event);
}

void configureDefaultSurfaceFormat()
{
    QSurfaceFormat::setDefaultFormat(sceneFormat());
}

std::unique_ptr<PlayWindowPlatform> makeQtPlayWindowPlatform()
{
    return std::make_unique<QtPlayWindowPlatform>();
}
