#pragma once

// An X server of a test's own (Xvfb with Mesa) with a window manager (openbox)
// managing its screen, as on every desktop. A window manager reparents, frames,
// focuses and closes windows, and a Qt program tears its windows down differently
// under one: tests of closing, signals and dialogs run with one, so a close path
// that only works on a bare server cannot pass unseen.

#include <string>
#include <sys/types.h>

class PrivateDesktop {
public:
    // Starts the server and, unless told not to, the window manager; waits until
    // the manager has announced itself on the root window (EWMH's
    // _NET_SUPPORTING_WM_CHECK), so that the first window a test maps is managed.
    explicit PrivateDesktop(bool windowManager = true);
    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    bool ready() const { return !name.empty() && failure.empty(); }
    // The display's name (":N"), empty when the server did not start.
    const std::string& displayName() const { return name; }
    // Why the desktop is not ready, for the test's message.
    const std::string& why() const { return failure; }

    // Points DISPLAY at this desktop, for a program or a Qt application started
    // after it in this process.
    void exportDisplay() const;

private:
    bool startServer();
    bool startWindowManager();

    pid_t server = -1;
    pid_t manager = -1;
    std::string name;
    std::string failure;
};

#include <gtest/gtest.h>

#include <memory>

// Starts a PrivateDesktop before the first test of a program and points DISPLAY
// at it, so that a Qt application the tests make afterwards runs on a managed
// desktop; stops it after the last. Where Xvfb or openbox cannot start, the tests
// keep the display they were given, and with TONELANE_REQUIRE_REAL_DEVICES=1 that
// is a failure.
class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override { desktop.reset(); }

private:
    std::unique_ptr<PrivateDesktop> desktop;
};
