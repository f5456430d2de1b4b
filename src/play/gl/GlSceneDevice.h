#pragma once

// Implements: SceneDevice on OpenGL 3.3 core in a context of the thread that draws
//   the play window (the render thread); the
//   Direct3D matrices converted to OpenGL's clip space, triangle strips from one
//   dynamic vertex buffer that is orphaned on every upload, depth test and
//   Direct3D's back-face culling, ARGB vertex colours, and text drawn with QPainter
//   over GL in Arial bold from its top-left corner.
// Leaves out: textures, lighting, index buffers and blending; any primitive but
//   the triangle strip; reporting a failed resource (drawing without it draws nothing);
//   reading the window's size (the frames bring it, the window is another thread's).

#include "SceneDevice.h"

#include <QFont>
#include <QImage>
#include <QOpenGLContext>
#include <QPainter>

#include <glm/mat4x4.hpp>

#include <memory>
#include <vector>

class QOpenGLFunctions_3_3_Core;
class QOpenGLPaintDevice;
class QOpenGLShaderProgram;
class QSurface;

// The scene device on OpenGL 3.3 core, drawing on surface in context; both are
// used only on the thread the context belongs to. GL objects are made on first
// use, so resource requests made before the context can be current are
// remembered until then.
class GlSceneDevice : public SceneDevice {
public:
    GlSceneDevice(QOpenGLContext* context, QSurface* surface);
    ~GlSceneDevice() override;

    // The size of the surface in its own units and its pixels per unit, for the
    // frames that follow.
    void setTarget(int width, int height, qreal pixelRatio);
    // The frame drawn so far, read back from the surface's buffer; null without one.
    QImage readFrame();
    // Waits until the GPU has finished everything drawn so far.
    void finish();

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

    // The vertex and fragment shaders; createSceneDevice compiles them once in a
    // probe context to find out whether this display can draw the scene at all.
    static const char* vertexShaderSource();
    static const char* fragmentShaderSource();

private:
    bool makeCurrent();
    bool realize();
    void allocateVertexBuffer();
    void applyState();
    void finishText();
    void freeGl();
    void flushStrips();

    QSize targetPixels() const;

    QOpenGLContext* context;
    QSurface* surface;
    int targetWidth = 0;
    int targetHeight = 0;
    qreal targetRatio = 1.0;
    QOpenGLFunctions_3_3_Core* gl = nullptr;
    std::unique_ptr<QOpenGLShaderProgram> program;
    unsigned vertexArray = 0;
    unsigned vertexBuffer = 0;
    std::uint32_t bufferBytes = 0;   // what resetResources asked for
    std::uint32_t allocatedBytes = 0; // what the buffer holds now
    bool stateDirty = true;
    bool transformsDirty = true;
    glm::mat4 world{1.0f};
    glm::mat4 view{1.0f};
    glm::mat4 projection{1.0f}; // already in OpenGL's clip space
    QFont labelFont;
    QFont bannerFont;
    qreal labelAscent = 0;
    qreal bannerAscent = 0;
    // Strips of the current vertex buffer waiting to go out as one call.
    std::vector<GLint> pendingFirsts;
    std::vector<GLsizei> pendingCounts;
    std::unique_ptr<QOpenGLPaintDevice> paintDevice;
    QPainter painter;
};
