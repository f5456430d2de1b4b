/*
 * Runs Xvfb and openbox as child processes and waits for each to be usable. The server comes
 * first, because the number it reports becomes the display name that the manager and the readiness
 * poll connect to. A step that fails stores its reason in failure, which makes ready() false.
 * DesktopEnvironment changes DISPLAY only once the desktop is ready.
 */
#include "PrivateDesktop.h"

#include "ChildProcess.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace std::chrono_literals;

namespace {

// Output to /dev/null, default signals, then the program; for the child of a fork.
[[noreturn]] void execQuietly(const char* file, char* const argv[])
{
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    restoreDefaultSignals();
    execvp(file, argv);
    // Reached only when execvp fails; _exit skips the atexit handlers and stdio buffers copied
    // from the parent.
    _exit(127);
}

// The window that the root's _NET_SUPPORTING_WM_CHECK names, if it names one that
// names itself back: EWMH's sign that a compliant manager is running.
bool managerAnnounced(Display* display)
{
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    auto readWindow = [&](Window on, Window& out) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(display, on, check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                                              &after, &data) == Success
                           && data && items == 1 && format == 32;
        // Xlib hands back format-32 items as longs, even where a long has 64 bits, so the data can
        // be read as a Window.
        if (found)
            out = *reinterpret_cast<Window*>(data);
        if (data)
            XFree(data);
        return found;
    };
    Window child = 0, self = 0;
    return readWindow(DefaultRootWindow(display), child) && readWindow(child, self) && self == child;
}

} // namespace

PrivateDesktop::PrivateDesktop(bool windowManager)
{
    if (startServer() && windowManager)
        startWindowManager();
}

PrivateDesktop::~PrivateDesktop()
{
    // The manager goes first, while the display it is connected to still exists.
    stopChild(manager, SIGTERM, 10s);
    stopChild(server, SIGTERM, 10s);
}

void PrivateDesktop::exportDisplay() const
{
    setenv("DISPLAY", name.c_str(), 1);
}

bool PrivateDesktop::startServer()
{
    int fds[2];
    if (pipe(fds) != 0) {
        failure = "no pipe for Xvfb's display number";
        return false;
    }
    server = fork();
    if (server == 0) {
        close(fds[0]);
        // The write end survives the exec, since pipe() sets no close-on-exec flag, so Xvfb can be
        // given its number.
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                              nullptr};
        execQuietly("Xvfb", const_cast<char* const*>(argv));
    }
    // With this copy left open, the read below would never see end-of-file if Xvfb exited without
    // reporting a number.
    close(fds[1]);
    std::string number;
    char c;
    // Blocks until Xvfb reports its display, so it is also the wait for startup: "99\n" gives the
    // name ":99", while end-of-file at once leaves number empty.
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (server < 0 || number.empty()) {
        failure = "Xvfb did not start";
        return false;
    }
    name = ":" + number;
    return true;
}

bool PrivateDesktop::startWindowManager()
{
    manager = fork();
    if (manager == 0) {
        setenv("DISPLAY", name.c_str(), 1);
        const char* argv[] = {"openbox", "--sm-disable", nullptr};
        execQuietly("openbox", const_cast<char* const*>(argv));
    }
    Display* display = XOpenDisplay(name.c_str());
    if (!display) {
        failure = "cannot open " + name;
        return false;
    }
    bool announced = false;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!(announced = managerAnnounced(display)) && std::chrono::steady_clock::now() < until) {
        int status = 0;
        // waitpid returns 0 while the child runs. Once it has been reaped its pid may be reused,
        // so it is forgotten before the destructor could signal it.
        if (manager < 0 || waitpid(manager, &status, WNOHANG) == manager) {
            manager = -1;
            break; // not installed, or it gave up
        }
        std::this_thread::sleep_for(20ms);
    }
    XCloseDisplay(display);
    if (!announced)
        failure = "openbox did not start managing " + name;
    return announced;
}

void DesktopEnvironment::SetUp()
{
    desktop = std::make_unique<PrivateDesktop>();
    if (desktop->ready()) {
        desktop->exportDisplay();
        return;
    }
    const char* required = std::getenv("TONELANE_REQUIRE_REAL_DEVICES");
    if (required && std::string(required) == "1")
        ADD_FAILURE() << desktop->why() << " (required: TONELANE_REQUIRE_REAL_DEVICES=1)";
    else
        std::cout << "no desktop of its own (" << desktop->why() << "): the given display is used" << std::endl;
}
