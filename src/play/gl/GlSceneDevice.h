#pragma once

// Implements: SceneDevice on OpenGL 3.3 core in the play window's context; the
//   Direct3D matrices converted to OpenGL's clip space, triangle strips from one
//   dynamic vertex buffer that is orphaned on every upload, depth test and
//   Direct3D's back-face culling, ARGB vertex colours, and text drawn with QPainter
//   over GL in Arial bold from its top-left corner.
// Leaves out: textures, lighting, index buffers and blending; any primitive but
//   the triangle strip; reporting a failed resource (drawing without it draws nothing).

#include "SceneDevice.h"

#include <QFont>
#include <QOpenGLContext>
#include <QPainter>
#include <QPointer>

#include <glm/mat4x4.hpp>

#include <memory>
#include <vector>

class PlayGLWindow;
class QOpenGLFunctions_3_3_Core;
class QOpenGLPaintDevice;
class QOpenGLShaderProgram;

// The scene device on OpenGL 3.3 core in the play window's context. The context
// only exists once Qt has exposed the window, so GL objects are made on first
// use and resource requests made before that are remembered until then.
class GlSceneDevice : public SceneDevice {
public:
    explicit GlSceneDevice(PlayGLWindow* window);
    ~GlSceneDevice() override;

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

    QPointer<PlayGLWindow> window;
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
