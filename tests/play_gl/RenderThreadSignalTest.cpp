#include "RenderThreadPlay.h"

#include "ChildProcess.h"
#include "PrivateDesktop.h"
#include "TerminationSignals.h"

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

[[maybe_unused]] ::testing::Environment* const desktopEnvironment =
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

constexpr const char* kChildVariable = "TONELANE_RENDER_SIGNAL_CHILD";

// The program's own ending on SIGTERM, with the signal handled on the render
// thread in the middle of drawing a frame: the kernel gives a process's signal
// to any of its threads, and the one drawing is the one most often running. The
// play's loop is left, the play ends and takes the thread with it. Runs in a
// process of its own (the signal leaves every loop of the process for good).
void playUntilTerminated()
{
    RealPlay play;
    play.load(denseSong());
    endOnTerminationSignals();
    std::atomic<bool> sent{false};
    std::atomic<bool> ended{false};
    std::thread sender([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        int seenRunning = 0;
        while (!ended && std::chrono::steady_clock::now() < until) {
            const auto drawing = renderThreads();
            // Caught running a few times first, so the frames are under way.
            if (drawing.size() == 1 && drawing[0].state == 'R' && ++seenRunning >= 5) {
                syscall(SYS_tgkill, getpid(), drawing[0].id, SIGTERM);
                sent = true;
                return;
            }
            std::this_thread::yield();
        }
    });
    play.run([](PlayState& s) {
        if (PlayGLWindow* window = startSongNow(s))
            QTimer::singleShot(20000, window, [window] { window->close(); });
    });
    ended = true;
    sender.join();
    EXPECT_TRUE(sent) << "the render thread was never seen drawing";
    EXPECT_TRUE(terminationRequested());
    EXPECT_TRUE(renderThreads().empty()) << "the render thread outlived its play";
    EXPECT_EQ(findPlayWindow(), nullptr);
}

TEST(RenderThreadSignal, SigtermWhileTheRenderThreadDrawsEndsThePlayAndTheThread)
{
    if (std::getenv(kChildVariable)) {
        playUntilTerminated();
        return;
    }
    REQUIRE_GL_CONTEXT();
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string filter = "--gtest_filter=RenderThreadSignal.SigtermWhileTheRenderThreadDrawsEndsThePlayAndTheThread";
    char* argv[] = {self, filter.data(), nullptr};
    std::vector<std::string> variables = {std::string(kChildVariable) + "=1"};
    for (char** e = environ; *e; ++e)
        variables.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    DefaultSignalsSpawnAttr attr;
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, self, nullptr, attr.get(), argv, envp.data()), 0);
    int status = 0;
    if (!waitForChild(child, std::chrono::seconds(90), &status)) {
        stopChild(child, SIGKILL, std::chrono::seconds(5));
        FAIL() << "the signalled play did not end";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the signalled play ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the signalled play failed (its output is above)";
}

} // namespace
