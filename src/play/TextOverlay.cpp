#include "TextOverlay.h"

#include "MIDIFile.h"
#include "NoteMap.h"
#include "NoteNames.h"
#include "PlayState.h"
#include "PlayTake.h"
#include "PlayWindow.h"
#include "TextFormat.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr LaneColour kWhite{1.0f, 1.0f, 1.0f};
constexpr int kTopLine = 20;
constexpr int kMinColumns = 5;

// Text colours round each component to the nearest byte; components outside 0 to 1 are
// held at the ends. Computed in single precision, as the colours themselves are.
std::uint32_t textColour(const LaneColour& colour)
{
    const auto byte = [](float c) -> std::uint32_t {
        if (c >= 1.0f)
            return 255;
        if (c <= 0.0f)
            return 0;
        return static_cast<std::uint32_t>(c * 255.0f + 0.5f);
    };
    return 0xFF000000u | byte(colour.r) << 16 | byte(colour.g) << 8 | byte(colour.b);
}

std::wstring clockText(double shown)
{
    // Before the song starts (the lead-in) the clock waits at zero. The upper bound only
    // keeps the conversions below defined; no play runs for thirty years.
    const double t = std::clamp(shown, 0.0, 1.0e9);
    const int minutes = static_cast<int>(t / 60.0);
    const int seconds = static_cast<int>(t) % 60;
    const int hundredths = static_cast<int>(static_cast<long long>(t * 100.0) % 100);
    return formatText(L"%d:%02d.%02d", minutes, seconds, hundredths);
}

struct Banner {
    std::wstring text;
    int leftOfCentre;
};

Banner bannerFor(const PlayState& state)
{
    if (state.transport.paused)
        return {L"PAUSED", 60};
    if (state.replaying)
        return {L"INSTANT REPLAY", 110};
    if (state.songOver)
        return {L"SONG OVER", 90};
    // The count-in counts its beats where the banner stands.
    const int beat = state.countInBeat();
    if (state.transport.waiting() || beat < 0)
        return {L"GET READY", 90};
    if (beat > 0)
        return {formatText(L"%d", beat), beat < 10 ? 10 : 20};
    return {L"PLAY NOTES!", 90};
}

} // namespace

void drawTextOverlay(PlayState& state, int clientWidth, int clientHeight)
{
    SceneDevice* device = PlayWindow::instance()->device.get();
    if (!device)
        return;
    const std::uint32_t white = textColour(kWhite);
    device->drawText(SceneFont::Banner, clockText(state.shownTime()), 0, kTopLine, white);

    const Banner banner = bannerFor(state);
    device->drawText(SceneFont::Banner, banner.text, clientWidth / 2 - banner.leftOfCentre, kTopLine,
                     white);

    // The top right corner is free of the clock, the banner and the take's lines.
    if (state.speedShown()) {
        const int labelHeight = std::max(PlayWindow::instance()->labelFontHeight, 1);
        device->drawText(SceneFont::Label, formatText(L"Speed %d %%", state.speedPercent()),
                         clientWidth - 7 * labelHeight, kTopLine, white);
    }

    // The layout's columns divide the window width; each label starts a third of the way
    // into its column, and fewer than five columns are centred in a five-column layout.
    const int w = clientWidth;
    const int columns = std::max(state.lanes.laneSpan, kMinColumns);
    const int centring = state.lanes.laneSpan < kMinColumns ? ((columns - state.lanes.laneSpan) * w) / 2 : 0;
    const int y = (16 * clientHeight) / 19;
    const int lanes = std::clamp(state.lanes.usedCount, 0, 128);
    for (int k = 0; k < lanes; ++k) {
        const int x = (centring + state.lanes.laneColumn(k) * w + w / 3) / columns;
        const int note = state.lanes.laneNote[k];
        const LaneColour& colour = note < 128 && state.input.held[note] ? kWhite : *state.lanes.laneColour[k];
        state.drawLaneLabel(colour, state.lanes.mapLane[k], x, y);
    }

    // Below the lane labels, clear of the take's lines at the top.
    const std::wstring notice = state.notices.lineAt(steadytime::now());
    if (!notice.empty()) {
        const int lineHeight = std::max(PlayWindow::instance()->labelFontHeight, 1) + 4;
        device->drawText(SceneFont::Label, notice, clientWidth / 10, std::max(y + lineHeight, clientHeight - 2 * lineHeight),
                         white);
    }
}

void drawTakeLines(PlayState& state, int clientWidth)
{
    SceneDevice* device = PlayWindow::instance()->device.get();
    if (!device)
        return;
    const std::uint32_t white = textColour(kWhite);
    const PlayWindow& window = *PlayWindow::instance();
    const int lineX = clientWidth / 10;
    const int lineHeight = std::max(window.labelFontHeight, 1) + 4;
    int lineY = kTopLine + std::max(window.bannerFontHeight, 1) + 6;
    if (state.songOver && !state.replaying) {
        std::vector<std::wstring> lines = state.takeTimingLines();
        for (const std::wstring& keys : songOverKeysLines())
            lines.push_back(keys);
        for (const std::wstring& line : lines) {
            device->drawText(SceneFont::Label, line, lineX, lineY, white);
            lineY += lineHeight;
        }
    }
    if ((state.songOver || state.replaying) && !state.takeNotice.empty())
        device->drawText(SceneFont::Label, state.takeNotice, lineX, lineY, white);
}

void PlayState::drawLaneLabel(const LaneColour& colour, int lane, int x, int y)
{
    SceneDevice* device = PlayWindow::instance()->device.get();
    const NoteMap& map = *NoteMap::instance();
    const std::uint8_t note = map.laneNote(lane);
    if (!device || note == kNone)
        return;

    const int channel = song ? song->selectedChannel : 0;
    std::wstring text;
    if (noteDisplay == playopt::kDisplayNotes)
        text = noteLabel(note, channel);
    else if (interfaceKind == playopt::kInterfaceKeyboard)
        text = keyName(map.keyBinding[note]);
    else if (interfaceKind == playopt::kInterfaceGamepad)
        text = map.buttonLabel(lane);
    else
        text = noteLabel(note, channel);
    device->drawText(SceneFont::Label, text, x, y, textColour(colour));
}
