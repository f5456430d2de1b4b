#include "PlayState.h"

#include "D3DMatrix.h"
#include "MIDIFile.h"
#include "NoteNames.h"
#include "PlayWindow.h"
#include "TextFormat.h"
#include "TextOverlay.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// The staging memory holds this many quads; a frame is drawn in runs of such batches.
constexpr int kBatchQuads = 25;
constexpr int kVerticesPerQuad = 4;

constexpr float kStripHalfWidth = 0.35f;
constexpr float kNoteWidth = 0.25f;
// The player's notes sit beside the song's, in the right half of the lane.
constexpr float kPlayerNoteOffset = kNoteWidth;
constexpr float kNowBarOverhang = 1.0f;
constexpr float kBlackKeyRise = 0.25f;
constexpr float kNowBarRise = 0.3f;
constexpr float kNoteRise = 0.05f;

constexpr float kStripNearScale = 64.0f;
constexpr float kStripFarScale = 125.0f;
constexpr float kNoteStartScale = 168.0f;
constexpr float kNoteEndScale = 255.0f;

constexpr std::uint32_t kNowBarNearColour = 0xFF808080;
constexpr std::uint32_t kNowBarFarColour = 0xFFC0C0C0;

constexpr LaneColour kWhite{1.0f, 1.0f, 1.0f};

// The practice loop's ends: lines across the lanes at their song times.
constexpr std::uint32_t kLoopStartColour = 0xFF00FFFF;
constexpr std::uint32_t kLoopEndColour = 0xFFFF00FF;
constexpr float kLoopMarkDepthFraction = 1.0f / 120.0f;

// The song's bar lines: thinner and dimmer than the loop's, and beneath the notes, so
// they show where the bars fall without hiding what is to play.
constexpr std::uint32_t kBarLineColour = 0xFF686868;
constexpr std::uint32_t kBarNumberColour = 0xFF909090;
constexpr float kBarLineRise = 0.02f;
constexpr float kBarLineDepthFraction = 1.0f / 200.0f;
// Client pixels between a line's end and the number beside it.
constexpr int kBarNumberGap = 6;

// A lane's foot answers the player's strikes: it reaches from the near edge past the now
// bar, lies just over the strip, and at its darkest is the strip's own colour.
constexpr float kFootRise = 0.01f;
constexpr float kFootNearScale = 255.0f;
constexpr float kFootFarScale = 200.0f;

// The camera: the lane plane tilted by -30 degrees, seen from the origin along +z.
constexpr float kTiltDegrees = -30.0f;
constexpr float kFieldOfViewDegrees = 46.0f;

// The present lies 1/16 of the visible span above the near edge of the strips.
constexpr double kPresentFraction = 0.0625;
// The foot has the present at its middle.
constexpr float kFootDepthFraction = 2.0f * static_cast<float>(kPresentFraction);

// Dim or bright versions of a lane colour: each component times the scale, truncated.
std::uint32_t scaledColour(const LaneColour& colour, float scale)
{
    const auto byte = [scale](float component) {
        const int value = static_cast<int>(component * scale);
        return static_cast<std::uint32_t>(std::clamp(value, 0, 255));
    };
    return 0xFF000000u | byte(colour.r) << 16 | byte(colour.g) << 8 | byte(colour.b);
}

// Quads built one after another in the play window's staging memory and drawn 25 at a
// time, each as a strip of two triangles.
class QuadBatch {
public:
    explicit QuadBatch(PlayWindow& window)
        : window(window),
          usable(window.device && window.staging &&
                 window.vertexBufferBytes >= kBatchQuads * kVerticesPerQuad * sizeof(SceneVertex))
    {
    }

    // The near-side vertices share one colour, the far-side ones another.
    void add(float left, float right, float y, float nearZ, std::uint32_t nearColour, float farZ,
             std::uint32_t farColour)
    {
        if (!usable)
            return;
        if (quads == kBatchQuads)
            flush();
        SceneVertex* v = window.staging.get() + quads * kVerticesPerQuad;
        v[0] = {left, y, nearZ, nearColour};
        v[1] = {left, y, farZ, farColour};
        v[2] = {right, y, nearZ, nearColour};
        v[3] = {right, y, farZ, farColour};
        ++quads;
    }

    // A batch the vertex buffer cannot take is dropped; the frame goes on with the next.
    void flush()
    {
        if (quads == 0)
            return;
        if (window.uploadVertices(quads * kVerticesPerQuad)) {
            for (int i = 0; i < quads; ++i)
                window.device->drawTriangleStrip(kVerticesPerQuad * i, 2);
        }
        quads = 0;
    }

private:
    PlayWindow& window;
    const bool usable;
    int quads = 0;
};

} // namespace

void PlayState::renderScene(int clientWidth, int clientHeight)
{
    PlayWindow& window = *PlayWindow::instance();
    // A minimised window has no area; its near plane (width / height) would be undefined.
    if (window.device && clientWidth > 0 && clientHeight > 0) {
        drawTextOverlay(*this, clientWidth, clientHeight);

        SceneDevice& device = *window.device;
        const D3DMatrix world = matrixRotationX(kTiltDegrees * degreesToRadians);
        const D3DMatrix view = matrixLookAtLH({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 5.0f}, {0.0f, 1.0f, 0.0f});
        // The aspect stays 1: with the near plane at width / height the layout's columns
        // fill the window width at the near edge of the strips, where the labels are.
        const D3DMatrix projection =
            matrixPerspectiveFovLH(kFieldOfViewDegrees * degreesToRadians, 1.0f,
                                   static_cast<float>(clientWidth) / static_cast<float>(clientHeight),
                                   2.0f * lanes.farDepth);
        device.setTransform(SceneTransform::World, world);
        device.setTransform(SceneTransform::View, view);
        device.setTransform(SceneTransform::Projection, projection);
        // Where a point of the scene lands in client pixels, for the texts beside the lines.
        const D3DMatrix toClip = matrixMultiply(matrixMultiply(world, view), projection);
        const auto onScreen = [&](float x, float y, float z) {
            const D3DVector4 clip = transformPoint({x, y, z}, toClip);
            return std::pair<int, int>{
                static_cast<int>((clip.x / clip.w + 1.0f) * 0.5f * static_cast<float>(clientWidth)),
                static_cast<int>((1.0f - clip.y / clip.w) * 0.5f * static_cast<float>(clientHeight))};
        };

        const int laneCount = std::clamp(lanes.usedCount, 0, 128);
        QuadBatch batch(window);
        for (int k = 0; k < laneCount; ++k) {
            const float y =
                -lanes.nearDepth + (lanes.pianoLayout() && isBlackNote(lanes.laneNote[k]) ? kBlackKeyRise : 0.0f);
            batch.add(lanes.laneX[k] - kStripHalfWidth, lanes.laneX[k] + kStripHalfWidth, y, lanes.nearDepth,
                      scaledColour(*lanes.laneColour[k], kStripNearScale), lanes.farDepth,
                      scaledColour(*lanes.laneColour[k], kStripFarScale));
        }
        // The bar spans the outermost lane centres. In lane order these are the first and
        // the last lane, except in Piano spacing after lanes were moved in the note map:
        // there the first lane may lie right of the last, and a bar from one to the other
        // would miss lanes or face away and not be drawn at all. Without lanes the bar
        // still marks the present, as wide as it would be over one lane in the middle.
        float leftmost = laneCount > 0 ? lanes.laneX[0] : 0.0f;
        float rightmost = leftmost;
        for (int k = 1; k < laneCount; ++k) {
            leftmost = std::min(leftmost, lanes.laneX[k]);
            rightmost = std::max(rightmost, lanes.laneX[k]);
        }
        const float barLeft = leftmost - kNowBarOverhang;
        const float barRight = rightmost + kNowBarOverhang;
        const float depth = lanes.farDepth - lanes.nearDepth;
        batch.add(barLeft, barRight, kNowBarRise - lanes.nearDepth, lanes.nearDepth + depth / 17.0f,
                  kNowBarNearColour, lanes.nearDepth + depth / 15.0f, kNowBarFarColour);
        // The loop's ends where they fall in the time shown, on the lanes' timeline.
        const double span = 2.0 * transport.speed;
        const double lo = shownTime() - span * kPresentFraction;
        const auto inView = [&](double at) { return at >= lo && at <= lo + span; };
        const auto depthOf = [&](double at) {
            return lanes.nearDepth + depth * static_cast<float>((at - lo) / span);
        };
        const auto loopMark = [&](bool set, double at, std::uint32_t colour) {
            if (!set || !inView(at))
                return;
            const float z = depthOf(at);
            batch.add(barLeft, barRight, kNoteRise - lanes.nearDepth, z, colour, z + depth * kLoopMarkDepthFraction,
                      colour);
        };
        loopMark(loop.hasLoopStart, loop.loopStart, kLoopStartColour);
        loopMark(loop.hasLoopEnd, loop.loopEnd, kLoopEndColour);

        // A line's number sits beside it, vertically centred on it; at the near edge a
        // wide layout's ends lie outside the window, so the number is kept inside.
        struct LineText {
            std::wstring text;
            int x, y;
            std::uint32_t colour;
        };
        std::vector<LineText> lineTexts;
        const int fontHeight = std::max(window.labelFontHeight, 1);
        const auto besideLine = [&](std::wstring text, float z, bool right, std::uint32_t colour) {
            // Label digits in Arial bold are a little over half the font height wide.
            const int width = static_cast<int>(text.size()) * (fontHeight * 3 / 5);
            const auto [x, y] = onScreen(right ? barRight : barLeft, kBarLineRise - lanes.nearDepth, z);
            const int left = right ? std::min(x + kBarNumberGap, clientWidth - width)
                                   : std::max(x - kBarNumberGap - width, 0);
            lineTexts.push_back({std::move(text), left, y - fontHeight / 2, colour});
        };
        const auto firstBar = std::lower_bound(loop.barLines.begin(), loop.barLines.end(), lo);
        for (auto bar = firstBar; bar != loop.barLines.end() && *bar <= lo + span; ++bar) {
            const float z = depthOf(*bar);
            batch.add(barLeft, barRight, kBarLineRise - lanes.nearDepth, z, kBarLineColour,
                      z + depth * kBarLineDepthFraction, kBarLineColour);
            besideLine(formatText(L"%d", static_cast<int>(bar - loop.barLines.begin()) + 1), z, true,
                       kBarNumberColour);
        }
        if (loop.hasLoopStart && inView(loop.loopStart))
            besideLine(formatText(L"[ %d", loop.barNumberAt(loop.loopStart)), depthOf(loop.loopStart), false,
                       kLoopStartColour);
        if (loop.hasLoopEnd && inView(loop.loopEnd))
            besideLine(formatText(L"] %d", loop.barNumberAt(loop.loopEnd)), depthOf(loop.loopEnd), false,
                       kLoopEndColour);

        const SteadyTime seen = window.frameMoment();
        for (int k = 0; k < laneCount; ++k) {
            const float level = footLevel(k, seen);
            if (level <= 0.0f)
                continue;
            // At level 0 the foot would be the strip beneath it.
            const auto scale = [level](float lit) { return kStripNearScale + (lit - kStripNearScale) * level; };
            const float y = kFootRise - lanes.nearDepth +
                            (lanes.pianoLayout() && isBlackNote(lanes.laneNote[k]) ? kBlackKeyRise : 0.0f);
            batch.add(lanes.laneX[k] - kStripHalfWidth, lanes.laneX[k] + kStripHalfWidth, y, lanes.nearDepth,
                      scaledColour(*lanes.laneColour[k], scale(kFootNearScale)),
                      lanes.nearDepth + depth * kFootDepthFraction,
                      scaledColour(*lanes.laneColour[k], scale(kFootFarScale)));
        }
        batch.flush();

        drawNoteQuads(0.0f, songNotes.get(), noteCount);
        // The pass being played: an earlier pass over the same stretch would come
        // towards the player as if it were still to play.
        if (input.recording && input.passFirst >= 0 && input.passFirst <= input.recordCount)
            drawNoteQuads(kPlayerNoteOffset, input.recording.get() + input.passFirst,
                          input.recordCount - input.passFirst);
        // Over the scene, as the other texts.
        for (const LineText& t : lineTexts)
            device.drawText(SceneFont::Label, t.text, t.x, t.y, t.colour);
        drawTakeLines(*this, clientWidth);
    }
    paintPending = false;
}

void PlayState::drawNoteQuads(float xOffset, const TimedNote* list, int count)
{
    if (!list)
        return;
    const double span = 2.0 * transport.speed;
    const double shown = shownTime();
    const double lo = shown - span * kPresentFraction;
    const double hi = lo + span;
    const float range = static_cast<float>(hi - lo);
    const float depth = lanes.farDepth - lanes.nearDepth;
    const LaneColour* const ownColour = xOffset == 0.0f ? nullptr : &kWhite;
    // A note the player still holds reaches the present the player means, which lies
    // the offset behind the one heard; its start was recorded there too, so its quad
    // keeps its length when the note is let go.
    const double openEnd = ownColour ? shown - songInputOffset() : shown;
    const int laneCount = std::clamp(lanes.usedCount, 0, 128);

    QuadBatch batch(*PlayWindow::instance());
    for (int i = 0; i < count; ++i) {
        const TimedNote& note = list[i];
        if (note.end != 0.0 && note.end < lo)
            continue;
        if (note.start > hi)
            break;
        // Only notes with a lane reach these lists; anything else has no column to go to.
        if (note.onNote >= 128)
            continue;
        const int lane = lanes.laneOfNote[note.onNote];
        if (lane >= laneCount)
            continue;
        const double s = std::max(note.start, lo);
        const double e = std::min(note.end == 0.0 ? openEnd : note.end, hi);
        // An open note that starts after the shown time (scrolled back past it) has
        // nothing to show yet; drawn, its quad would point backwards in time.
        if (e < s)
            continue;
        const float a = static_cast<float>((s - lo) / range);
        const float b = static_cast<float>((e - lo) / range);

        const float x = lanes.laneX[lane] + xOffset;
        const float y = kNoteRise - lanes.nearDepth +
                        (lanes.pianoLayout() && isBlackNote(lanes.laneNote[lane]) ? kBlackKeyRise : 0.0f);
        const LaneColour& colour = ownColour ? *ownColour : *lanes.laneColour[lane];
        batch.add(x - kNoteWidth, x, y, lanes.nearDepth + depth * a, scaledColour(colour, kNoteStartScale),
                  lanes.nearDepth + depth * b, scaledColour(colour, kNoteEndScale));
    }
    batch.flush();
}
