#include "AppServices.h"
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

int main(int argc, char** argv)
{
#ifdef TONELANE_HAS_SELFCHECK
    // --version, --help and --self-check answer without making any window.
    if (const int code = runInfoOption(argc, argv); code >= 0)
        return code;
#endif
    // The play window's OpenGL format must be the default before Qt starts.
    configureDefaultSurfaceFormat();
    QApplication application(argc, argv);
    installMessageBoxSink();
    endOnTerminationSignals();
    installSystemDevices();
    PlayWindow::setPlatformFactory(makeQtPlayWindowPlatform);

    CTonelaneApp app;
    // One optional argument: a song to open, as a file manager's "Open with"
    // passes it. Qt has taken its own options out of argv by now.
    if (argc > 1)
        app.startSong = std::filesystem::path(argv[1]);
#ifdef TONELANE_BENCH_HOOKS
    armBenchAutoPlay();
#endif
    app.InitInstance();
    return 0;
}
