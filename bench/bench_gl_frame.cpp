// Wall time of one whole play frame on OpenGL at 800 x 600: clear, texts with QPainter,
// every strip and note uploaded and drawn, presented and finished. Run it where a GL
// context can be made (under xvfb-run with Mesa it measures the llvmpipe rasteriser).

#include "MIDIFile.h"
#include "NoteMap.h"
#include "PlayState.h"
#include "PlayWindow.h"
#include "QtPlayWindow.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include "DenseNotes.h"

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


void BM_GlFrame(benchmark::State& bench)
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
    int counts[128] = {};
    for (int k = 0; k < lanes; ++k)
        counts[k] = 1;
    NoteMap::instance()->loadPart(counts);
    NoteMap::instance()->setAllMarks(true);

    MIDIFile song;
    song.songTime = 60.0;
    PlayState& s = *PlayState::instance();
    s.song = &song;
    s.usedCount = lanes;
    s.laneSpan = lanes;
    s.lowestUsed = 0;
    s.highestUsed = lanes - 1;
    s.noteDisplay = 1;
    s.countdown = 0.0;
    const float columns = static_cast<float>(std::max(lanes, 5));
    s.nearDepth = columns * 0.5f / std::tan(30.0f * degreesToRadians);
    s.farDepth = 4.0f * s.nearDepth;
    for (int k = 0; k < lanes; ++k) {
        s.laneOfNote[k] = static_cast<std::uint8_t>(k);
        s.laneNote[k] = static_cast<std::uint8_t>(k);
        s.mapLane[k] = static_cast<std::uint8_t>(k);
        s.laneColour[k] = &pitchClassColours[k % 12];
        s.laneX[k] = static_cast<float>(k) - (lanes - 1) * 0.5f;
    }
    s.songNotes = denseNotes(lanes, static_cast<int>(bench.range(1)), 120.0, s.noteCount);
    s.recording = denseNotes(lanes, static_cast<int>(bench.range(1)), 120.0, s.recordCount);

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
        for (auto _ : bench) {
            window.renderFrame();
            QOpenGLContext::currentContext()->functions()->glFinish();
        }
    }
    PlayWindow::destroy();
    PlayWindow::setPlatformFactory(nullptr);
    PlayState::finish();
    NoteMap::destroy();
}

} // namespace

// Arguments: lanes and the density of the part (and of the player's recording) in notes
// per second over all lanes.
BENCHMARK(BM_GlFrame)
    ->ArgNames({"lanes", "notesPerSecond"})
    ->ArgsProduct({{8, 128}, {8, 512}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
