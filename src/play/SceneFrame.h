#pragma once

// Implements: one frame of the play view as a list of scene-device calls that can
//   be drawn later on another thread, and the scene device that records them and
//   hands each finished frame over.
// Leaves out: drawing (SceneFrame::replay gives the calls to a real device) and
//   the thread that draws.

#include "FrameExchange.h"
#include "SceneDevice.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What SceneDevice::resetResources asked for last. The generation changes with
// every request, so a device that draws the frames makes its resources again
// exactly when the frames' generation is not the one it made.
struct SceneResources {
    std::uint32_t vertexBufferBytes = 0;
    int labelFontHeight = 0;
    int bannerFontHeight = 0;
    std::uint64_t generation = 0;
};

// The calls of one frame in their order, with copies of everything they point to.
// Clearing keeps every buffer's capacity, so a frame recorded into a used one
// allocates nothing once the buffers have grown to the scene's size.
class SceneFrame {
public:
    // The window's client area in its own units and the pixels per unit, as they
    // were when the frame was finished.
    int width = 0;
    int height = 0;
    double pixelRatio = 1.0;
    std::uint64_t number = 0; // counts the frames of one recorder from 1
    SceneResources resources;
    // When the frame began to be recorded, and how far ahead of that moment it shows
    // the song (the lead in force then): what the drawing thread measures its lead by.
    std::chrono::steady_clock::time_point recorded{};
    std::chrono::nanoseconds lead{0};

    void reset();

    void clear(std::uint32_t argb, float depth);
    void beginScene();
    void endScene();
    void uploadVertices(const SceneVertex* vertices, int count);
    void setTransform(SceneTransform which, const SceneMatrix& matrix);
    void drawTriangleStrip(int startVertex, int primitiveCount);
    void drawText(SceneFont font, const std::wstring& text, int x, int y, std::uint32_t argb);

    // Makes the recorded calls on device, everything but present(). As a caller of
    // the device would: nothing between a beginScene that fails and its endScene,
    // and no strip drawn from an upload the device refused.
    void replay(SceneDevice& device) const;

    // What was recorded, for checks of a frame's contents.
    const std::vector<SceneVertex>& vertices() const { return vertexData; }

private:
    enum class Op : std::uint8_t { Clear, Begin, End, Upload, Transform, Strip, Text };
    struct Command {
        Op op;
        std::uint8_t which = 0; // SceneTransform or SceneFont
        std::int32_t a = 0;     // first vertex, start vertex, matrix or text index
        std::int32_t b = 0;     // vertex count, primitive count, x
        std::int32_t c = 0;     // y
        std::uint32_t colour = 0;
        float depth = 0.0f;
    };

    std::vector<Command> commands;
    std::vector<SceneVertex> vertexData;
    std::vector<SceneMatrix> matrices;
    std::vector<std::wstring> texts; // the first textCount are this frame's
    std::size_t textCount = 0;
};

using SceneFrameExchange = FrameExchange<SceneFrame>;

// The scene device of a window whose frames are drawn on another thread: it
// records each frame's calls and present() hands the frame over. Nothing it does
// waits for the drawing thread. Resource requests go with every later frame.
class SceneFrameRecorder : public SceneDevice {
public:
    // stamp fills in a finished frame's size; released runs once, at the
    // first release(), so the drawing can stop while its window still exists.
    SceneFrameRecorder(std::shared_ptr<SceneFrameExchange> frames, std::function<void(SceneFrame&)> stamp,
                       std::function<void()> released);
    ~SceneFrameRecorder() override;

    void clear(std::uint32_t argb, float depth) override;
    bool beginScene() override;
    void endScene() override;
    void present() override;
    void resetResources(std::uint32_t vertexBufferBytes, int labelFontHeight, int bannerFontHeight) override;
    bool uploadVertices(const SceneVertex* vertices, int count) override;
    void setTransform(SceneTransform which, const SceneMatrix& matrix) override;
    void drawTriangleStrip(int startVertex, int primitiveCount) override;
    void drawText(SceneFont font, const std::wstring& text, int x, int y, std::uint32_t argb) override;
    void release() override;

private:
    SceneFrame* frame() { return frames ? &frames->writeSlot() : nullptr; }

    std::shared_ptr<SceneFrameExchange> frames; // null once released
    std::function<void(SceneFrame&)> stamp;
    std::function<void()> released;
    SceneResources resources;
    std::uint64_t framesMade = 0;
};
