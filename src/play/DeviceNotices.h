#pragma once

#include "SteadyTime.h"

#include <optional>
#include <string>
#include <vector>

// A MIDI port chosen by name that goes mid-play and comes back, or an output that
// stops taking messages: each change is said once, on a line of the play's own (a
// message box would stop the play), shown for a few seconds.
struct DeviceNotices {
    static constexpr double kDeviceNoticeSeconds = 5.0; // how long a line stays shown

    void say(std::wstring line, SteadyTime now)
    {
        deviceNotices.push_back(std::move(line));
        deviceNoticeSaid = now;
    }
    // The line to show at `now`; empty when none.
    std::wstring lineAt(SteadyTime now) const;

    std::vector<std::wstring> deviceNotices; // every line said in this play, in order
    bool outputStallSaid = false; // the output's stall is the last thing said of it
    std::optional<SteadyTime> deviceNoticeSaid; // when the last of them was said
};
