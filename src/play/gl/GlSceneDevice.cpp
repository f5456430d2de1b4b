#include "GlSceneDevice.h"

#include <QFontMetricsF>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLPaintDevice>
#include <QOpenGLShaderProgram>
#include <QOpenGLVersionFunctionsFactory>

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr GLsizei kVertexBytes = sizeof(SceneVertex);

// Scene matrices are Direct3D's: row vectors, so their rows laid end to end are
// exactly the columns OpenGL wants. Depth runs 0 to 1 there and -1 to 1 here.
glm::mat4 columnMajor(const SceneMatrix& matrix)
{
    return glm::make_mat4(&matrix.m[0][0]);
}

glm::mat4 depthZeroToOneToClip()
{
    glm::mat4 m(1.0f);
    m[2][2] = 2.0f;  // z' = 2z - w
    m[3][2] = -1.0f;
    return m;
}

// A Direct3D font height is the character cell (ascent plus descent); Qt sizes a
// font by its em, which for Arial is a little smaller than the cell.
QFont sceneFont(int cellHeight)
{
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    constexpr int kProbe = 256;
    font.setPixelSize(kProbe);
    const QFontMetricsF metrics(font);
    const double cell = metrics.ascent() + metrics.descent();
    const double em = cell > 0 ? cellHeight * kProbe / cell : cellHeight;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(em))));
    return font;
}

} // namespace

const char* GlSceneDevice::vertexShaderSource()
{
    return "#version 330 core\n"
           "layout(location = 0) in vec3 position;\n"
           "layout(location = 1) in vec4 colour;\n"
           "uniform mat4 world;\n"
           "uniform mat4 view;\n"
           "uniform mat4 projection;\n"
           "out vec4 vertexColour;\n"
           "void main() {\n"
           "    gl_Position = projection * view * world * vec4(position, 1.0);\n"
           "    vertexColour = colour;\n"
           "}\n";
}

const char* GlSceneDevice::fragmentShaderSource()
{
    return "#version 330 core\n"
           "in vec4 vertexColour;\n"
           "out vec4 fragmentColour;\n"
           "void main() { fragmentColour = vertexColour; }\n";
}

GlSceneDevice::GlSceneDevice(QOpenGLContext* context, QSurface* surface)
    : context(context)
    , surface(surface)
    , labelFont(sceneFont(1))
    , bannerFont(sceneFont(1))
{
}

GlSceneDevice::~GlSceneDevice()
{
    release();
}

void GlSceneDevice::setTarget(int width, int height, qreal pixelRatio)
{
    if (width != targetWidth || height != targetHeight || pixelRatio != targetRatio)
        stateDirty = true; // the viewport follows the size
    targetWidth = width;
    targetHeight = height;
    targetRatio = pixelRatio;
}

QSize GlSceneDevice::targetPixels() const
{
    return {static_cast<int>(std::lround(targetWidth * targetRatio)),
            static_cast<int>(std::lround(targetHeight * targetRatio))};
}

bool GlSceneDevice::makeCurrent()
{
    if (!context || !context->isValid())
        return false; // never made, or lost with its device
    if (QOpenGLContext::currentContext() != context && !context->makeCurrent(surface))
        return false;
    return realize();
}

bool GlSceneDevice::realize()
{
    if (gl)
        return program != nullptr;
    gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context);
    if (!gl)
        return false;
    program = std::make_unique<QOpenGLShaderProgram>();
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexShaderSource())
        || !program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentShaderSource())
        || !program->link()) {
        program.reset();
        return false;
    }
    gl->glGenVertexArrays(1, &vertexArray);
    gl->glGenBuffers(1, &vertexBuffer);
    gl->glBindVertexArray(vertexArray);
    gl->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    gl->glEnableVertexAttribArray(0);
    gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kVertexBytes, nullptr);
    // 0xAARRGGBB in a little-endian word is the bytes B, G, R, A: the BGRA order
    // OpenGL reads directly, so colours go to the GPU untouched.
    gl->glEnableVertexAttribArray(1);
    gl->glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, kVertexBytes,
                              reinterpret_cast<const void*>(offsetof(SceneVertex, colour)));
    allocateVertexBuffer();
    stateDirty = true;
    transformsDirty = true;
    return true;
}

void GlSceneDevice::allocateVertexBuffer()
{
    gl->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    gl->glBufferData(GL_ARRAY_BUFFER, bufferBytes, nullptr, GL_DYNAMIC_DRAW);
    allocatedBytes = bufferBytes;
}

void GlSceneDevice::applyState()
{
    const QSize pixels = targetPixels();
    gl->glViewport(0, 0, pixels.width(), pixels.height());
    gl->glDisable(GL_BLEND);
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glDisable(GL_STENCIL_TEST);
    gl->glEnable(GL_DEPTH_TEST);
    gl->glDepthFunc(GL_LEQUAL);
    gl->glDepthMask(GL_TRUE);
    // Direct3D's default culling: triangles that appear counter-clockwise go.
    gl->glEnable(GL_CULL_FACE);
    gl->glFrontFace(GL_CW);
    gl->glCullFace(GL_BACK);
    program->bind();
    gl->glBindVertexArray(vertexArray);
    gl->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    stateDirty = false;
}

void GlSceneDevice::flushStrips()
{
    if (pendingFirsts.empty() || !gl)
        return;
    gl->glMultiDrawArrays(GL_TRIANGLE_STRIP, pendingFirsts.data(), pendingCounts.data(),
                          static_cast<GLsizei>(pendingFirsts.size()));
    pendingFirsts.clear();
    pendingCounts.clear();
}

void GlSceneDevice::finishText()
{
    if (painter.isActive()) {
        painter.end();
        stateDirty = true; // QPainter leaves its own GL state behind
    }
}

void GlSceneDevice::clear(std::uint32_t argb, float depth)
{
    flushStrips();
    finishText();
    if (!makeCurrent())
        return;
    applyState();
    gl->glClearColor(((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
                     ((argb >> 24) & 0xFF) / 255.0f);
    gl->glClearDepth(depth);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

bool GlSceneDevice::beginScene()
{
    if (!makeCurrent())
        return false;
    applyState();
    return true;
}

void GlSceneDevice::endScene()
{
    flushStrips();
    finishText();
}

void GlSceneDevice::present()
{
    flushStrips();
    finishText();
    if (context && context->isValid() && QOpenGLContext::currentContext() == context)
        context->swapBuffers(surface);
}

void GlSceneDevice::resetResources(std::uint32_t vertexBufferBytes, int labelFontHeight, int bannerFontHeight)
{
    finishText();
    bufferBytes = vertexBufferBytes;
    labelFont = sceneFont(labelFontHeight);
    bannerFont = sceneFont(bannerFontHeight);
    labelAscent = QFontMetricsF(labelFont).ascent();
    bannerAscent = QFontMetricsF(bannerFont).ascent();
    if (makeCurrent())
        allocateVertexBuffer();
}

bool GlSceneDevice::uploadVertices(const SceneVertex* vertices, int count)
{
    flushStrips();
    finishText();
    if (!vertices || count < 0 || static_cast<std::uint64_t>(count) * kVertexBytes > allocatedBytes)
        return false;
    if (!makeCurrent())
        return false;
    gl->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    // Re-specifying the store orphans the one the last draw may still read, so the
    // copy never waits for it.
    gl->glBufferData(GL_ARRAY_BUFFER, allocatedBytes, nullptr, GL_DYNAMIC_DRAW);
    gl->glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(count) * kVertexBytes, vertices);
    return true;
}

void GlSceneDevice::setTransform(SceneTransform which, const SceneMatrix& matrix)
{
    flushStrips();
    switch (which) {
    case SceneTransform::World:
        world = columnMajor(matrix);
        break;
    case SceneTransform::View:
        view = columnMajor(matrix);
        break;
    case SceneTransform::Projection:
        projection = depthZeroToOneToClip() * columnMajor(matrix);
        break;
    }
    transformsDirty = true;
}

void GlSceneDevice::drawTriangleStrip(int startVertex, int primitiveCount)
{
    finishText();
    if (startVertex < 0 || primitiveCount <= 0)
        return;
    const std::uint64_t lastVertex = static_cast<std::uint64_t>(startVertex) + primitiveCount + 2;
    if (lastVertex * kVertexBytes > allocatedBytes)
        return; // past the end of the buffer: drawing would read undefined memory
    if (!makeCurrent())
        return;
    if (stateDirty)
        applyState();
    if (transformsDirty) {
        program->setUniformValue("world", QMatrix4x4(glm::value_ptr(world)).transposed());
        program->setUniformValue("view", QMatrix4x4(glm::value_ptr(view)).transposed());
        program->setUniformValue("projection", QMatrix4x4(glm::value_ptr(projection)).transposed());
        transformsDirty = false;
    }
    // Strips of one batch go out together; a batch is up to 25 of them, one call
    // each would cost more than drawing them.
    pendingFirsts.push_back(startVertex);
    pendingCounts.push_back(primitiveCount + 2);
}

void GlSceneDevice::drawText(SceneFont font, const std::wstring& text, int x, int y, std::uint32_t argb)
{
    flushStrips();
    if (text.empty() || !makeCurrent())
        return;
    if (!painter.isActive()) {
        const QSize pixels = targetPixels();
        if (!paintDevice)
            paintDevice = std::make_unique<QOpenGLPaintDevice>(pixels);
        paintDevice->setSize(pixels);
        paintDevice->setDevicePixelRatio(targetRatio);
        // QPainter's GL engine resets most state itself but not culling, and its
        // glyph quads are wound the other way round from the scene's.
        gl->glDisable(GL_CULL_FACE);
        stateDirty = true;
        if (!painter.begin(paintDevice.get()))
            return;
        painter.setRenderHint(QPainter::TextAntialiasing);
    }
    const bool label = font == SceneFont::Label;
    painter.setFont(label ? labelFont : bannerFont);
    painter.setPen(QColor::fromRgba(argb));
    const QString shown = QString::fromStdWString(text);
    if (shown.contains(QLatin1Char('\n'))) {
        // A zero-sized rectangle that does not clip: the lines start at (x, y).
        painter.drawText(QRectF(x, y, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, shown);
        return;
    }
    // The top of the text at y: its baseline one ascent lower.
    painter.drawText(QPointF(x, y + (label ? labelAscent : bannerAscent)), shown);
}

void GlSceneDevice::freeGl()
{
    // Without the context its objects are gone already; Qt's program guard knows.
    if (gl && context && context->isValid()
        && (QOpenGLContext::currentContext() == context || context->makeCurrent(surface))) {
        gl->glDeleteBuffers(1, &vertexBuffer);
        gl->glDeleteVertexArrays(1, &vertexArray);
    }
    program.reset();
    vertexBuffer = 0;
    vertexArray = 0;
    allocatedBytes = 0;
    gl = nullptr;
}

QImage GlSceneDevice::readFrame()
{
    flushStrips();
    finishText();
    if (!makeCurrent())
        return {};
    const QSize pixels = targetPixels();
    if (pixels.isEmpty())
        return {};
    QImage image(pixels, QImage::Format_RGBA8888);
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, context->defaultFramebufferObject());
    gl->glReadBuffer(GL_BACK);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glReadPixels(0, 0, pixels.width(), pixels.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    // OpenGL's rows run from the bottom up.
    return image.mirrored();
}

void GlSceneDevice::finish()
{
    flushStrips();
    finishText();
    if (gl && QOpenGLContext::currentContext() == context)
        gl->glFinish();
}

void GlSceneDevice::release()
{
    if (gl && context && context->isValid() && QOpenGLContext::currentContext() == context)
        flushStrips();
    pendingFirsts.clear();
    pendingCounts.clear();
    finishText();
    paintDevice.reset();
    freeGl();
}
