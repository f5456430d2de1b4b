/*
 * Scripts game controllers through state that the test and the opened devices share. A test adds a
 * controller to the backend and keeps the returned pointer; a device opened by index holds the
 * same record, so changes to it show at the device's next call, and its counters can still be read
 * after the device is gone.
 */
#pragma once

// A scriptable stand-in for the platform's game controllers.

#include "GamepadInput.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One controller as the test sees it; a device opened on it reads this state.
struct FakeController {
    std::wstring name;
    int buttonCount = 16;
    bool opens = true;
    bool attached = true;
    bool readFails = false;
    // Only the first 128 entries can reach a reader, and of those only the ones below buttonCount:
    // with 16 buttons, down[15] reads as 0x80 but down[16] reads as 0.
    bool down[256] = {};
    int polls = 0;
    int acquires = 0;
    int unacquires = 0;
    bool released = false; // the device opened on it was destroyed
};

class FakeGamepadDevice : public GamepadDevice {
public:
    explicit FakeGamepadDevice(std::shared_ptr<FakeController> c) : c(std::move(c)) {}
    ~FakeGamepadDevice() override { c->released = true; }

    bool poll() override
    {
        ++c->polls;
        return c->attached;
    }
    bool readButtons(std::uint8_t (&state)[128]) override
    {
        // A failed read leaves the caller's array untouched. With readFails alone set, poll and
        // acquire still succeed.
        if (c->readFails || !c->attached)
            return false;
        for (int b = 0; b < 128; ++b)
            state[b] = b < c->buttonCount && c->down[b] ? 0x80 : 0;
        return true;
    }
    bool acquire() override
    {
        ++c->acquires;
        return c->attached;
    }
    void unacquire() override { ++c->unacquires; }

    std::shared_ptr<FakeController> c;
};

class FakeGamepadBackend : public GamepadBackend {
public:
    bool start() override { return starts; }
    int controllerCount() override { return countFails ? -1 : static_cast<int>(controllers.size()); }
    std::wstring controllerName(int index) override
    {
        // An index outside the list, negative ones included, throws std::out_of_range.
        return controllers.at(static_cast<std::size_t>(index))->name;
    }
    std::unique_ptr<GamepadDevice> open(int index) override
    {
        auto& c = controllers.at(static_cast<std::size_t>(index));
        if (!c->opens)
            return nullptr;
        // Cleared on each successful open, so after a reopen the flag tells of the new device, not
        // the earlier one.
        c->released = false;
        return std::make_unique<FakeGamepadDevice>(c);
    }

    std::shared_ptr<FakeController> add(std::wstring name, bool opens = true)
    {
        auto c = std::make_shared<FakeController>();
        c->name = std::move(name);
        c->opens = opens;
        controllers.push_back(c);
        return c;
    }

    std::vector<std::shared_ptr<FakeController>> controllers;
    bool starts = true;
    bool countFails = false;
};

// Installs a fake backend for a test's lifetime and removes the holder after it.
struct FakeGamepadSetup {
    FakeGamepadSetup() : backend(std::make_shared<FakeGamepadBackend>())
    {
        // The old holder goes before the backend is swapped, here and in the destructor.
        GamepadInput::destroy();
        GamepadInput::setBackend(backend);
    }
    ~FakeGamepadSetup()
    {
        GamepadInput::destroy();
        GamepadInput::setBackend(nullptr);
    }
    FakeGamepadSetup(const FakeGamepadSetup&) = delete;
    FakeGamepadSetup& operator=(const FakeGamepadSetup&) = delete;

    std::shared_ptr<FakeGamepadBackend> backend;
};
