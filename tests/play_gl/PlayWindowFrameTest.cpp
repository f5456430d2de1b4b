#include "RealPlay.h"

#include "D3DMatrix.h"
#include "WindowsCodes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <memory>
#include <thread>

namespace {

const std::vector<std::vector<int>> kMelody = {
    {60}, {64}, {67}, {60, 64}, {62}, {65}, {69}, {71}, {72}, {67, 71}, {64}, {60},
};

struct Rgb {
    int r, g, b;
};

Rgb pixelAt(const QImage& image, QPointF at)
{
    const QRgb p = image.pixel(static_cast<int>(at.x()), static_cast<int>(at.y()));
    return {qRed(p), qGreen(p), qBlue(p)};
}

// Where the scene's camera puts a point of the lane plane, in image pixels.
QPointF project(float x, float y, float z, int width, int height, float farDepth)
{
    const D3DMatrix world = matrixRotationX(-30.0f * degreesToRadians);
    const D3DMatrix view = matrixLookAtLH({0, 0, 0}, {0, 0, 5}, {0, 1, 0});
    const D3DMatrix projection = matrixPerspectiveFovLH(46.0f * degreesToRadians, 1.0f,
                                                        static_cast<float>(width) / static_cast<float>(height),
                                                        2.0f * farDepth);
    const D3DVector4 clip = transformPoint({x, y, z}, matrixMultiply(matrixMultiply(world, view), projection));
    return {(clip.x / clip.w + 1.0) * 0.5 * width, (1.0 - clip.y / clip.w) * 0.5 * height};
}

// True when every channel lies between the colour scaled by low and by high (a
// gradient between two sides of a quad), with a little room for rounding.
bool between(const Rgb& seen, const LaneColour& colour, float low, float high)
{
    const auto inRange = [](int value, float c, float lo, float hi) {
        return value >= static_cast<int>(c * lo) - 3 && value <= static_cast<int>(c * hi) + 3;
    };
    return inRange(seen.r, colour.r, low, high) && inRange(seen.g, colour.g, low, high)
           && inRange(seen.b, colour.b, low, high);
}

std::string describe(const Rgb& c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

int countPixels(const QImage& image, QRect area, const std::function<bool(const Rgb&)>& match)
{
    area = area.intersected(image.rect());
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += match(pixelAt(image, QPointF(x, y))) ? 1 : 0;
    return count;
}

bool white(const Rgb& c)
{
    return c.r > 200 && c.g > 200 && c.b > 200;
}

void sendKey(QWindow* window, QEvent::Type type, int qtKey, quint32 scanCode)
{
    QKeyEvent event(type, qtKey, Qt::NoModifier, scanCode, 0, 0);
    QCoreApplication::sendEvent(window, &event);
}

// Ends a play that a broken test would otherwise leave running for ever; the timer
// goes with the window, so it never reaches a later test's play.
void closeAfter(QWindow* window, int milliseconds)
{
    QTimer::singleShot(milliseconds, window, [window] { window->close(); });
}

Rgb textColour(const LaneColour& c)
{
    const auto byte = [](float v) { return v >= 1.0f ? 255 : v <= 0.0f ? 0 : static_cast<int>(v * 255.0f + 0.5f); };
    return {byte(c.r), byte(c.g), byte(c.b)};
}

bool near(const Rgb& seen, const Rgb& wanted, int tolerance)
{
    return std::abs(seen.r - wanted.r) <= tolerance && std::abs(seen.g - wanted.g) <= tolerance
           && std::abs(seen.b - wanted.b) <= tolerance;
}

// The first frame drawn from now on, finished, into `frame`; check looks at it, then
// the play is left.
void grabNextFrame(PlayGLWindow* window, QImage& frame,
                   std::function<void(const QImage&, int w, int h)> check)
{
    PlayWindow& holder = *PlayWindow::instance();
    auto original = holder.renderCallback;
    auto asked = std::make_shared<bool>(false);
    holder.renderCallback = [&frame, original, window, check, asked](int w, int h) {
        original(w, h);
        if (*asked || !frame.isNull())
            return;
        *asked = true;
        // The frame is drawn on the render thread once it is handed over; the
        // picture is taken after that, of the newest frame (the play stands still).
        QTimer::singleShot(0, window, [&frame, window, check, asked, w, h] {
            QImage picture = window->grabFramebuffer();
            if (picture.size() != QSize(w, h) * window->devicePixelRatio()) {
                *asked = false; // resized meanwhile: the next frame is looked at
                return;
            }
            frame = picture;
            check(frame, w, h);
            QCoreApplication::postEvent(window,
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, 9, 0, 0));
        });
    };
    holder.postMessage(msg::kPaint, 0, 0);
    closeAfter(window, 10000);
}

void saveFrame(const QImage& frame, const QString& name)
{
    ASSERT_FALSE(frame.isNull()) << "no frame was drawn";
    const QString path = QDir::current().absoluteFilePath(name);
    ASSERT_TRUE(frame.save(path));
    std::cout << "play window screenshot: " << path.toStdString() << std::endl;
}

// Looks for each part of the scene where the camera puts it.
void checkFrame(const QImage& image, const PlayState& s, int w, int h, int heldNote)
{
    ASSERT_EQ(s.lanes.usedCount, 8);
    const float nearDepth = s.lanes.nearDepth;
    const float farDepth = s.lanes.farDepth;
    const auto depthAt = [&](double fraction) {
        return static_cast<float>(nearDepth + (farDepth - nearDepth) * fraction);
    };
    const auto at = [&](float x, float y, double fraction) { return project(x, y, depthAt(fraction), w, h, farDepth); };
    const Rgb background{0x20, 0x20, 0x20};

    for (int k = 0; k < s.lanes.usedCount; ++k) {
        const LaneColour& colour = *s.lanes.laneColour[k];
        const Rgb strip = pixelAt(image, at(s.lanes.laneX[k] + 0.2f, -nearDepth, 0.75));
        EXPECT_TRUE(between(strip, colour, 64.0f, 125.0f)) << "strip of lane " << k << ": " << describe(strip);
        if (k + 1 < s.lanes.usedCount) {
            const Rgb gap = pixelAt(image, at(s.lanes.laneX[k] + 0.5f, -nearDepth, 0.75));
            EXPECT_TRUE(near(gap, background, 2)) << "between lanes " << k << " and " << k + 1 << ": " << describe(gap);
        }
        // The now-bar is a few pixels tall; look at the rows around its middle.
        const QPointF bar = at(s.lanes.laneX[k] + 0.2f, 0.3f - nearDepth, (1.0 / 17 + 1.0 / 15) / 2);
        const int grey = countPixels(image, QRect(static_cast<int>(bar.x()), static_cast<int>(bar.y()) - 1, 1, 3),
                                     [](const Rgb& c) { return c.r == c.g && c.g == c.b && c.r >= 125 && c.r <= 195; });
        EXPECT_GT(grey, 0) << "now-bar over lane " << k;
    }

    // The song's notes in the left half of their lanes, Hard: two seconds visible.
    const double shown = s.song->songTime;
    const double lo = shown - 2.0 * 0.0625;
    const double hi = lo + 2.0;
    int notesSeen = 0;
    for (int i = 0; i < s.noteCount; ++i) {
        const TimedNote& note = s.songNotes[i];
        if (note.end < lo || note.start > hi)
            continue;
        const double a = (std::max(note.start, lo) - lo) / (hi - lo);
        const double b = (std::min(note.end, hi) - lo) / (hi - lo);
        if (b - a < 0.08)
            continue;
        const int lane = s.lanes.laneOfNote[note.onNote];
        const Rgb seen = pixelAt(image, at(s.lanes.laneX[lane] - 0.125f, 0.05f - nearDepth, (a + b) / 2));
        EXPECT_TRUE(between(seen, *s.lanes.laneColour[lane], 168.0f, 255.0f))
            << "note " << int(note.onNote) << " from " << note.start << ": " << describe(seen);
        ++notesSeen;
    }
    EXPECT_GE(notesSeen, 5);

    // The held note: white in the right half, from the near edge to the present.
    const int heldLane = s.lanes.laneOfNote[heldNote];
    const Rgb held = pixelAt(image, at(s.lanes.laneX[heldLane] + 0.125f, 0.05f - nearDepth, 0.03));
    EXPECT_TRUE(between(held, LaneColour{1, 1, 1}, 168.0f, 255.0f)) << "held note: " << describe(held);

    // The clock and the banner in white at the top, nothing white between them.
    const int bannerHeight = h / 15;
    EXPECT_GT(countPixels(image, QRect(0, 20, 150, bannerHeight), white), 50) << "clock";
    EXPECT_GT(countPixels(image, QRect(w / 2 - 90, 20, 180, bannerHeight), white), 100) << "banner";
    EXPECT_EQ(countPixels(image, QRect(w / 2 - 170, 20, 70, bannerHeight), white), 0) << "gap before the banner";
    EXPECT_EQ(countPixels(image, QRect(0, 0, w, 15), white), 0) << "above the texts";

    // The lane labels in their lanes' colours, the held one in white.
    const int labelTop = 16 * h / 19;
    for (int k = 0; k < s.lanes.usedCount; ++k) {
        const int x = (k * w + w / 3) / 8;
        const QRect area(x, labelTop, w / 8 - w / 24, h / 30 + 2);
        const Rgb wanted = k == heldLane ? Rgb{255, 255, 255} : textColour(*s.lanes.laneColour[k]);
        EXPECT_GT(countPixels(image, area, [&](const Rgb& c) { return near(c, wanted, 12); }), 4) << "label of lane " << k;
    }
}

TEST(PlayWindowFrame, RealFrameShowsTheLanesNotesAndTexts)
{
    REQUIRE_GL_CONTEXT();
    RealPlay play;
    play.load(songOfChords(kMelody, 250));

    QImage frame;
    play.run([&](PlayState& s) {
        PlayGLWindow* window = findPlayWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->framePosition(), QPoint(100, 100));
        // A still picture: no ticks, the clock placed inside the song.
        PlayWindow::instance()->killTimer(PlayState::kTimerId);
        s.transport.countdown = 0.0;
        s.song->songTime = 0.6;
        // The player presses the key of the fourth lane and keeps it down while the
        // clock moves on: a white note reaching the present, a white label.
        const int heldNote = s.lanes.laneNote[3];
        const int key = NoteMap::instance()->keyBinding[heldNote];
        ASSERT_TRUE(key >= 'A' && key <= 'Z') << "key " << key;
        sendKey(window, QEvent::KeyPress, key, 0);
        ASSERT_TRUE(s.input.held[heldNote]);
        s.song->songTime = 1.0;

        grabNextFrame(window, frame, [&s, window, heldNote](const QImage& image, int w, int h) {
            // The holder's 800 by 600 is the outer size; the scene fills what the
            // window manager's frame leaves of it.
            EXPECT_EQ(window->frameGeometry().size(), QSize(800, 600));
            EXPECT_EQ(QSize(w, h), window->size());
            checkFrame(image, s, w, h, heldNote);
        });
    });
    saveFrame(frame, QStringLiteral("play-window.png"));
}

// Lit foot, bar lines with their numbers and the loop's labels where the camera puts
// them. The song's bars are a second long; the frame shows 0.875 s to 2.875 s.
void checkBarsAndFoot(const QImage& image, const PlayState& s, int w, int h, int litLane)
{
    const float nearDepth = s.lanes.nearDepth;
    const float farDepth = s.lanes.farDepth;
    const auto at = [&](float x, float y, double songTime) {
        const double fraction = (songTime - 0.875) / 2.0;
        return project(x, y, static_cast<float>(nearDepth + (farDepth - nearDepth) * fraction), w, h, farDepth);
    };
    const int fontHeight = h / 30;
    const auto count = [&](QPointF p, int dx, const std::function<bool(const Rgb&)>& match) {
        const int x = static_cast<int>(p.x());
        const QRect area = dx > 0 ? QRect(x, static_cast<int>(p.y()) - fontHeight, dx, 2 * fontHeight)
                                  : QRect(x + dx, static_cast<int>(p.y()) - fontHeight, -dx, 2 * fontHeight);
        return countPixels(image, area, match);
    };
    const auto grey = [](const Rgb& c) { return c.r == c.g && c.g == c.b && c.r >= 0x50; };

    // The foot, just before the present at the lane's left edge (clear of the notes).
    for (int k : {litLane, litLane == 0 ? 1 : 0}) {
        const Rgb foot = pixelAt(image, at(s.lanes.laneX[k] - 0.3f, 0.01f - nearDepth, 0.9));
        const bool lit = k == litLane;
        EXPECT_TRUE(between(foot, *s.lanes.laneColour[k], lit ? 190.0f : 60.0f, lit ? 255.0f : 80.0f))
            << (lit ? "lit" : "dark") << " foot of lane " << k << ": " << describe(foot);
    }

    const float left = s.lanes.laneX[0] - 1.0f;
    const float right = s.lanes.laneX[s.lanes.usedCount - 1] + 1.0f;
    // Bar 3 at 2 s: grey across the gap between two lanes, its number right of the lanes.
    const QPointF gap = at(s.lanes.laneX[0] + 0.5f, 0.02f - nearDepth, 2.0);
    EXPECT_GT(countPixels(image, QRect(static_cast<int>(gap.x()), static_cast<int>(gap.y()) - 3, 1, 7), grey), 0)
        << "bar line across the gap";
    EXPECT_GT(count(at(right, 0.02f - nearDepth, 2.0), 3 * fontHeight, grey), 5) << "bar number";
    // The loop's labels left of the lanes, in the loop's colours.
    EXPECT_GT(count(at(left, 0.02f - nearDepth, 1.5), -4 * fontHeight,
                    [](const Rgb& c) { return c.r < 80 && c.g > 180 && c.b > 180; }),
              5)
        << "loop start label";
    EXPECT_GT(count(at(left, 0.02f - nearDepth, 2.5), -4 * fontHeight,
                    [](const Rgb& c) { return c.g < 80 && c.r > 180 && c.b > 180; }),
              5)
        << "loop end label";
}

TEST(PlayWindowFrame, RealFrameShowsBarLinesLoopLabelsAndALitFoot)
{
    REQUIRE_GL_CONTEXT();
    RealPlay play;
    play.load(songOfChords(kMelody, 250, 250000));

    QImage frame;
    play.run([&](PlayState& s) {
        PlayGLWindow* window = findPlayWindow();
        ASSERT_NE(window, nullptr);
        PlayWindow::instance()->killTimer(PlayState::kTimerId);
        s.transport.countdown = 0.0;
        s.song->songTime = 1.0;
        s.loop.setLoopStart(1.5);
        s.loop.setLoopEnd(2.5);
        // The fifth chord, D alone, starts at 1.0 s: the press meets it.
        const int litNote = 62;
        const int litLane = s.lanes.laneOfNote[litNote];
        sendKey(window, QEvent::KeyPress, NoteMap::instance()->keyBinding[litNote], 0);
        ASSERT_TRUE(s.input.held[litNote]);

        grabNextFrame(window, frame, [&s, litLane](const QImage& image, int w, int h) {
            checkBarsAndFoot(image, s, w, h, litLane);
        });
    });
    saveFrame(frame, QStringLiteral("play-window-bars.png"));
}

} // namespace
