#include "PlayState.h"

#include "MIDIDevices.h"
#include "MIDIFile.h"

#include <cmath>

namespace {
constexpr int kMinusKey = 0xBD;       // - on the main keyboard
constexpr int kPlusKey = 0xBB;        // = and + on the main keyboard
constexpr int kKeypadMinusKey = 0x6D;
constexpr int kKeypadPlusKey = 0x6B;
} // namespace

bool PlayState::onSpeedKey(int virtualKey, SteadyTime now)
{
    int direction = 0;
    if (virtualKey == kPlusKey || virtualKey == kKeypadPlusKey)
        direction = 1;
    else if (virtualKey == kMinusKey || virtualKey == kKeypadMinusKey)
        direction = -1;
    if (direction == 0 || !song)
        return false;
    // Held down, the key goes on stepping, as the arrows do.
    stepSpeed(direction, now);
    return true;
}

void PlayState::stepSpeed(int direction, SteadyTime now)
{
    speedStepped = true;
    const double factor = PlayTransport::steppedSpeed(transport.speed, direction);
    if (factor == transport.speed)
        return;
    // Standing (the start-up wait, a pause, the end) the clock takes the speed when
    // it starts again; running, the song goes on from where it is at once.
    transport.setSpeed(now, factor);
    if (transport.clock.running() && !transport.paused && !songOver)
        handAgainFrom(now);
}

void PlayState::handAgainFrom(SteadyTime now)
{
    // What was handed ahead has moments of the clock before `now`: the ones not yet
    // due are dropped and handed again by the clock in force. The song's state at
    // this point is already the output's, so nothing of it is sent again, and the
    // notes sounding keep sounding until their note-offs come at the new moments.
    MIDIDevices::instance()->cancelScheduled();
    const double at = transport.clock.songTimeAt(now);
    song->cursorTo(at);
    if (replaying)
        replayHandedUntil = at;
    clicksHandedUntil = at;
    handAhead(now);
}

int PlayState::speedPercent() const
{
    return static_cast<int>(std::lround(transport.speed * 100.0));
}

bool PlayState::speedShown() const
{
    // Until the player steps, the play looks as it always did at its preset.
    return speedStepped && speedPercent() != 100;
}
