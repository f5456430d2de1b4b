// Wall time of one whole play frame on OpenGL at 800 x 600: recorded on this thread,
// then clear, texts with QPainter, every strip and note uploaded and drawn, presented
// and finished on the render thread (BM_GlFrame); and the recording alone, which is
// all the user-interface thread does for a frame (BM_GlFrameRecord). Run it where a
// GL context can be made (under xvfb-run with Mesa it measures the llvmpipe rasteriser).

#include "MIDIFile.h"
#include "NoteMap.h"
#include "PlayGLWindow.h"
#include "PlayState.h"
#include "PlayWindow.h"
#include "QtPlayWindow.h"

#include <QGuiApplication>
#include <QOpenGLContext>

#include "DensePlay.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

QGuiApplication& application()
{
    static QGuiApplication* app = [] {
        configureDefaultSurfaceFormat();
        static int argc = 1;
        static char name[] = "bench_gl_frame";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}


PlayGLWindow* shownPlayWindow()
{
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (auto* play = dynamic_cast<PlayGLWindow*>(window); play && play->isVisible())
            return play;
    }
    return nullptr;
}

void runFrames(benchmark::State& bench, bool drawn)
{
    application();
    {
        QOpenGLContext probe;
        if (!probe.create()) {
            bench.SkipWithError("no OpenGL context can be made here (run under xvfb-run)");
            return;
        }
    }
    const int lanes = static_cast<int>(bench.range(0));
    MIDIFile song;
    setUpDensePlay(song, 60.0, lanes, static_cast<int>(bench.range(1)), 120.0);

    PlayWindow::setPlatformFactory(&makeQtPlayWindowPlatform);
    PlayWindow& window = *PlayWindow::instance();
    window.width = 800;
    window.height = 600;
    window.vertexBufferBytes = PlayState::kStagingBytes;
    window.staging = std::make_unique<SceneVertex[]>(PlayState::kStagingBytes / sizeof(SceneVertex));
    window.labelFontDivisor = std::max(lanes, 30);
    window.renderCallback = [](int w, int h) { PlayState::instance()->renderScene(w, h); };
    window.create();
    if (!window.deviceReady) {
        bench.SkipWithError("the play window could not be made");
    } else {
        window.platform->show();
        for (int i = 0; i < 50; ++i) // let the window be mapped and painted once
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        PlayGLWindow* shown = shownPlayWindow();
        for (auto _ : bench) {
            window.renderFrame();
            if (drawn && !(shown && shown->drawNewestFrame())) {
                bench.SkipWithError("the render thread drew no frame");
                break;
            }
        }
    }
    PlayWindow::destroy();
    PlayWindow::setPlatformFactory(nullptr);
    PlayState::finish();
    NoteMap::destroy();
}

void BM_GlFrame(benchmark::State& bench)
{
    runFrames(bench, true);
}

void BM_GlFrameRecord(benchmark::State& bench)
{
    runFrames(bench, false);
}

} // namespace

// Arguments: lanes and the density of the part (and of the player's recording) in notes
// per second over all lanes.
BENCHMARK(BM_GlFrame)
    ->ArgNames({"lanes", "notesPerSecond"})
    ->ArgsProduct({{8, 128}, {8, 512}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GlFrameRecord)
    ->ArgNames({"lanes", "notesPerSecond"})
    ->ArgsProduct({{8, 128}, {8, 512}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
