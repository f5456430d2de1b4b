// CPU cost of one frame of the play scene: the texts, the transforms and every vertex of
// the strips, the song's notes and the player's notes, built and handed to a device that
// only takes them. 128 lanes, a three-minute part, the player's recording as dense as the
// part. The density is given in notes per second over all lanes.

#include "MIDIFile.h"
#include "NoteMap.h"
#include "PlayState.h"
#include "PlayWindow.h"
#include "SceneDevice.h"

#include "DensePlay.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

class CountingDevice : public SceneDevice {
public:
    void clear(std::uint32_t, float) override {}
    bool beginScene() override { return true; }
    void endScene() override {}
    void present() override {}
    void resetResources(std::uint32_t, int, int) override {}
    bool uploadVertices(const SceneVertex* vertices, int count) override
    {
        benchmark::DoNotOptimize(vertices);
        vertexCount += count;
        return true;
    }
    void setTransform(SceneTransform, const SceneMatrix& matrix) override { benchmark::DoNotOptimize(&matrix); }
    void drawTriangleStrip(int, int) override { ++draws; }
    void drawText(SceneFont, const std::wstring& text, int, int, std::uint32_t) override
    {
        benchmark::DoNotOptimize(text.data());
    }
    void release() override {}

    long long vertexCount = 0;
    long long draws = 0;
};

constexpr int kLanes = 128;
constexpr double kSongSeconds = 180.0;

void BM_FrameVertices(benchmark::State& bench)
{
    MIDIFile song;
    PlayState& s = setUpDensePlay(song, static_cast<double>(bench.range(0)), kLanes,
                                  static_cast<int>(bench.range(1)), kSongSeconds);

    PlayWindow& window = *PlayWindow::instance();
    window.vertexBufferBytes = PlayState::kStagingBytes;
    window.staging = std::make_unique<SceneVertex[]>(PlayState::kStagingBytes / sizeof(SceneVertex));
    auto device = std::make_unique<CountingDevice>();
    CountingDevice* counting = device.get();
    window.device = std::move(device);

    for (auto _ : bench)
        s.renderScene(784, 562);

    const double frames = static_cast<double>(bench.iterations());
    bench.counters["vertices/frame"] = static_cast<double>(counting->vertexCount) / frames;
    bench.counters["draws/frame"] = static_cast<double>(counting->draws) / frames;

    PlayWindow::destroy();
    PlayState::finish();
    NoteMap::destroy();
}

} // namespace

// Arguments: the shown time (the start, the middle and the end of the song; the note lists
// are walked from their start every frame, so later frames skip more finished notes) and
// the density: 32 notes a second is a very busy part, 512 fills every lane of the view.
BENCHMARK(BM_FrameVertices)
    ->ArgNames({"time", "notesPerSecond"})
    ->ArgsProduct({{0, 90, 178}, {32, 512}})
    ->Unit(benchmark::kMicrosecond);
