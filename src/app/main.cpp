#include "AppServices.h"
#include "CommandLine.h"
#include "TerminationSignals.h"
#include "TonelaneApp.h"

#include "PlayWindow.h"
#include "QtPlayWindow.h"
#include "SystemDevices.h"

#ifdef TONELANE_BENCH_HOOKS
#include "BenchAutoPlay.h"
#endif

#if __has_include("SelfCheck.h")
#include "SelfCheck.h"
#define TONELANE_HAS_SELFCHECK 1
#endif

#include <QApplication>

#include <cstdio>
#include <vector>

namespace {

// The exit status of a command line the program cannot take, as for other
// command-line tools.
constexpr int kUsageError = 2;

#ifdef TONELANE_HAS_SELFCHECK
int answerInfoOption(const char* program, const char* option)
{
    char* arguments[] = {const_cast<char*>(program), const_cast<char*>(option), nullptr};
    return runInfoOption(2, arguments);
}
#endif

} // namespace

int main(int argc, char** argv)
{
    // Read before anything is made, so that a wrong option never gets a window and
    // --version, --help and --self-check answer without a display.
    const CommandLine command = parseCommandLine(argc, argv);
    switch (command.action) {
    case CommandLine::Action::Error:
        std::fprintf(stderr, "tonelane: %s\n\n", command.error.c_str());
#ifdef TONELANE_HAS_SELFCHECK
        std::fputs(usageText(), stderr);
#else
        std::fputs("Usage: tonelane [--] [SONG.mid]\n", stderr);
#endif
        return kUsageError;
#ifdef TONELANE_HAS_SELFCHECK
    case CommandLine::Action::Version:
        return answerInfoOption(argv[0], "--version");
    case CommandLine::Action::Help:
        return answerInfoOption(argv[0], "--help");
    case CommandLine::Action::SelfCheck:
        return answerInfoOption(argv[0], "--self-check");
#else
    case CommandLine::Action::Version:
    case CommandLine::Action::Help:
    case CommandLine::Action::SelfCheck:
#endif
    case CommandLine::Action::Run:
        break;
    }

    // The play window's OpenGL format must be the default before Qt starts.
    configureDefaultSurfaceFormat();
    std::vector<char*> qtArgv = qtArguments(command, argc, argv);
    int qtArgc = static_cast<int>(qtArgv.size()) - 1;
    QApplication application(qtArgc, qtArgv.data());
    installMessageBoxSink();
    endOnTerminationSignals();
    installSystemDevices();
    PlayWindow::setPlatformFactory(makeQtPlayWindowPlatform);

    CTonelaneApp app;
    // One optional argument: a song to open, as a file manager's "Open with"
    // passes it.
    if (!command.song.empty())
        app.startSong = std::filesystem::path(command.song);
#ifdef TONELANE_BENCH_HOOKS
    armBenchAutoPlay();
#endif
    app.InitInstance();
    // The play window lives on the application's display and GL: whatever way the
    // dialog ended, it goes before the application object does.
    PlayWindow::destroy();
    return 0;
}
