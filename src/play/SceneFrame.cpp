/*
 * Turns the calls that draw a frame into a list of small commands plus pools of vertices, matrices
 * and strings, which replay() later walks in the same order against another device. Commands hold
 * indexes into the pools, not pointers, so a pool may grow while a frame is recorded. The recorder
 * writes into the exchange's current write slot until present() stamps and publishes that frame
 * and empties the next slot. Once release() has dropped the exchange, drawing calls record
 * nothing.
 */
#include "SceneFrame.h"

#include <utility>

// The size fields, number and resources keep their old values: present() overwrites the last two
// and leaves the size to the stamp callback.
void SceneFrame::reset()
{
    commands.clear();
    vertexData.clear();
    matrices.clear();
    textCount = 0; // the strings stay, to be assigned over
    recorded = {};
    lead = std::chrono::nanoseconds::zero();
}

void SceneFrame::clear(std::uint32_t argb, float depth)
{
    Command command{Op::Clear};
    command.colour = argb;
    command.depth = depth;
    commands.push_back(command);
}

void SceneFrame::beginScene()
{
    commands.push_back({Op::Begin});
}

void SceneFrame::endScene()
{
    commands.push_back({Op::End});
}

void SceneFrame::uploadVertices(const SceneVertex* vertices, int count)
{
    Command command{Op::Upload};
    // Taken before the insert, so it is where this upload begins: with 100 vertices pooled, an
    // upload of 40 gets a = 100 and b = 40.
    command.a = static_cast<std::int32_t>(vertexData.size());
    command.b = count;
    vertexData.insert(vertexData.end(), vertices, vertices + count);
    commands.push_back(command);
}

void SceneFrame::setTransform(SceneTransform which, const SceneMatrix& matrix)
{
    Command command{Op::Transform};
    command.which = static_cast<std::uint8_t>(which);
    command.a = static_cast<std::int32_t>(matrices.size());
    matrices.push_back(matrix);
    commands.push_back(command);
}

void SceneFrame::drawTriangleStrip(int startVertex, int primitiveCount)
{
    Command command{Op::Strip};
    command.a = startVertex;
    command.b = primitiveCount;
    commands.push_back(command);
}

void SceneFrame::drawText(SceneFont font, const std::wstring& text, int x, int y, std::uint32_t argb)
{
    // texts grows but never shrinks. After a frame of five texts, one of three reuses the first
    // three strings, and no command refers to the stale two.
    if (textCount == texts.size())
        texts.emplace_back();
    texts[textCount].assign(text);
    Command command{Op::Text};
    command.which = static_cast<std::uint8_t>(font);
    command.a = static_cast<std::int32_t>(textCount++);
    command.b = x;
    command.c = y;
    command.colour = argb;
    commands.push_back(command);
}

void SceneFrame::replay(SceneDevice& device) const
{
    bool inScene = true;  // calls outside a scene (the clear) go to the device too
    bool uploaded = false; // the device took the last upload
    for (const Command& command : commands) {
        switch (command.op) {
        case Op::Clear:
            device.clear(command.colour, command.depth);
            break;
        case Op::Begin:
            inScene = device.beginScene();
            break;
        case Op::End:
            if (inScene)
                device.endScene();
            // Ends the skipping after a failed beginScene, so that a later clear or scene is not
            // judged by it.
            inScene = true;
            break;
        case Op::Upload:
            // A skipped or refused upload also resets the flag; otherwise the strips after it
            // would draw from an older upload's vertices.
            uploaded = inScene && device.uploadVertices(vertexData.data() + command.a, command.b);
            break;
        case Op::Transform:
            if (inScene)
                device.setTransform(static_cast<SceneTransform>(command.which),
                                    matrices[static_cast<std::size_t>(command.a)]);
            break;
        case Op::Strip:
            if (inScene && uploaded)
                device.drawTriangleStrip(command.a, command.b);
            break;
        case Op::Text:
            if (inScene)
                device.drawText(static_cast<SceneFont>(command.which), texts[static_cast<std::size_t>(command.a)],
                                command.b, command.c, command.colour);
            break;
        }
    }
}

SceneFrameRecorder::SceneFrameRecorder(std::shared_ptr<SceneFrameExchange> frames,
                                       std::function<void(SceneFrame&)> stamp, std::function<void()> released)
    : frames(std::move(frames))
    , stamp(std::move(stamp))
    , released(std::move(released))
{
    // The parameter of the same name has been moved from and is null here, so the member needs
    // this->.
    if (this->frames)
        this->frames->writeSlot().reset();
}

SceneFrameRecorder::~SceneFrameRecorder()
{
    release();
}

void SceneFrameRecorder::clear(std::uint32_t argb, float depth)
{
    if (SceneFrame* f = frame()) {
        f->recorded = std::chrono::steady_clock::now(); // a frame begins with its clear
        f->clear(argb, depth);
    }
}

bool SceneFrameRecorder::beginScene()
{
    SceneFrame* f = frame();
    if (f)
        f->beginScene();
    // True until release(); whether the drawing device can begin the scene is found out only in
    // replay().
    return f != nullptr;
}

void SceneFrameRecorder::endScene()
{
    if (SceneFrame* f = frame())
        f->endScene();
}

void SceneFrameRecorder::present()
{
    SceneFrame* f = frame();
    if (!f)
        return;
    // Copied at the end of the frame, so a request made midway applies to the whole frame. It and
    // the number are set before stamp runs, and everything before publish() hands the frame over.
    f->resources = resources;
    f->number = ++framesMade;
    if (stamp)
        stamp(*f);
    frames->publish();
    // Asks for the slot again because f now belongs to the published frame.
    frames->writeSlot().reset();
}

void SceneFrameRecorder::resetResources(std::uint32_t vertexBufferBytes, int labelFontHeight, int bannerFontHeight)
{
    resources.vertexBufferBytes = vertexBufferBytes;
    resources.labelFontHeight = labelFontHeight;
    resources.bannerFontHeight = bannerFontHeight;
    ++resources.generation;
}

bool SceneFrameRecorder::uploadVertices(const SceneVertex* vertices, int count)
{
    // The buffer the frame will be drawn from is the size asked for: what it could
    // not take is refused here, as the drawing device would refuse it.
    SceneFrame* f = frame();
    // The sign is tested before the cast, which would turn -1 into a huge count, and the 64-bit
    // product cannot wrap. With 1600 bytes, 100 vertices fit and 101 (1616 bytes) are refused;
    // before the first resetResources() the size is 0, so only an empty upload passes.
    if (!f || !vertices || count < 0
        || static_cast<std::uint64_t>(count) * sizeof(SceneVertex) > resources.vertexBufferBytes)
        return false;
    f->uploadVertices(vertices, count);
    return true;
}

void SceneFrameRecorder::setTransform(SceneTransform which, const SceneMatrix& matrix)
{
    if (SceneFrame* f = frame())
        f->setTransform(which, matrix);
}

void SceneFrameRecorder::drawTriangleStrip(int startVertex, int primitiveCount)
{
    if (SceneFrame* f = frame())
        f->drawTriangleStrip(startVertex, primitiveCount);
}

void SceneFrameRecorder::drawText(SceneFont font, const std::wstring& text, int x, int y, std::uint32_t argb)
{
    if (SceneFrame* f = frame())
        f->drawText(font, text, x, y, argb);
}

void SceneFrameRecorder::release()
{
    frames.reset();
    // The member is emptied before the call, so a second release(), even one made from inside the
    // callback or by the destructor, does not run it again.
    if (auto call = std::exchange(released, nullptr))
        call();
}
