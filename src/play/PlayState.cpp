#include "PlayState.h"

#include "GamepadInput.h"
#include "MIDIDevices.h"
#include "MIDIFile.h"
#include "NoteMap.h"
#include "PlayTake.h"
#include "PlayWindow.h"
#include "WindowsCodes.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {
PlayState* gPlayState = nullptr;

constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kNoteOff = 0x80;
constexpr int kReplayKey = 0x52; // R
constexpr int kSaveKey = 0x53;   // S, with Control

// The note of the note-map lane an input found, when that note may be played: a
// marked one, or any with "Play Unmarked Notes".
std::uint8_t playableLaneNote(std::uint8_t lane, bool unmarkedToo)
{
    if (lane == kNone)
        return kNone;
    const NoteMap& map = *NoteMap::instance();
    const std::uint8_t note = map.laneNote(lane);
    return note < 128 && (unmarkedToo || map.use[note]) ? note : kNone;
}

// The lowest note, listed or not, whose binding is the value.
std::uint8_t firstNoteBoundTo(const std::uint8_t (&bindings)[128], std::uint8_t value)
{
    for (int note = 0; note < 128; ++note) {
        if (bindings[note] == value)
            return static_cast<std::uint8_t>(note);
    }
    return kNone;
}
} // namespace

PlayState::PlayState() = default;

PlayState::~PlayState() = default;

PlayState* PlayState::instance()
{
    if (!gPlayState)
        gPlayState = new PlayState();
    return gPlayState;
}

void PlayState::finish()
{
    MIDIDevices* devices = MIDIDevices::instance();
    devices->closeInput();
    devices->closeOutput();
    delete gPlayState;
    gPlayState = nullptr;
}

std::uint8_t PlayState::partChannel() const
{
    return song ? static_cast<std::uint8_t>(song->selectedChannel & 0x0F) : 0;
}

double PlayState::shownTime() const
{
    if (songOver)
        return viewTime;
    return song ? songTimeAt(PlayWindow::instance()->frameMoment()) : 0.0;
}

SongTimeline PlayState::timeline() const
{
    return transport.timeline(song ? song->songTime : 0.0);
}

void PlayState::play(MIDIFile* playSong, const PlayOptions& options)
{
    if (!playSong)
        return;
    NoteMap& map = *NoteMap::instance();
    MIDIDevices& devices = *MIDIDevices::instance();
    PlayWindow& window = *PlayWindow::instance();

    takeOptions(playSong, options);
    lanes.layOut(map, options.noteSpacing);
    std::fill(std::begin(input.held), std::end(input.held), false);
    buildNoteLists();
    findBarLines();
    prepareClicks();
    prepareWindow(window);
    openOutputAndRewind(devices, options.midiOutChoice);
    window.create();
    // Before the timers: a device's message box runs a loop of its own, which must
    // find no step to run while the play is not yet under way.
    const bool midiPlay = interfaceKind == playopt::kInterfaceMidi;
    if (midiPlay)
        openMidiInput(devices, window);
    startTimers(window);

    // The wait is counted from the moment the window starts taking its messages.
    transport.waitStarted = steadytime::now();
    window.runMessageLoop();

    closePlay(devices, window, midiPlay);
}

void PlayState::takeOptions(MIDIFile* playSong, const PlayOptions& options)
{
    songOver = false;
    replaying = false;
    song = playSong;

    interfaceKind = options.interfaceKind;
    noteDisplay = options.noteDisplay;
    tempoChoice = options.tempoChoice;
    transport.speed = speedFactor(tempoChoice);
    takeSpeed = transport.speed;
    speedStepped = false;
    playUnmarked = options.playUnmarked != 0;
    useMidiVelocity = options.useMidiVelocity != 0;
    input.inputOffset = std::clamp(options.inputOffsetMs, -playopt::kInputOffsetLimitMs,
                                   playopt::kInputOffsetLimitMs) / 1000.0;
    song->tempoChoice = tempoChoice;
    song->muteAccompaniment = options.muteAccompaniment != 0;
    countInBars = std::clamp(options.countInBars, 0, 2);
    metronome = options.metronome != 0;
    wait.clear();
    wait.enabled = options.waitForNotes != 0;
}

void PlayState::buildNoteLists()
{
    songNotes.reset();
    songNotes = song->buildTimedNotes(lanes.laneOfNote, noteCount, songEnd);
    input.startRecording(noteCount);
}

void PlayState::prepareClicks()
{
    clicks.clear();
    if (metronome || countInBars > 0)
        clicks = song->beatTimes(-std::numeric_limits<double>::infinity(), metronome ? songEnd : 0.0, countInBars);
    // The lead-in is never shorter than without a count-in; a longer count-in
    // lengthens it, so its last beat is still followed by the song's first, and the
    // clock starts a little before the first click so that one too is handed ahead.
    transport.start = clicks.empty() ? kStartTime : std::min(kStartTime, clicks.front().time - kClickLeadIn);
}

void PlayState::handClicks(double until)
{
    // Half-open spans as the replay's; after a reset nothing from before the clock's
    // start is handed, so nothing sounds late.
    const double from = std::max(clicksHandedUntil, transport.clock.startTime());
    MIDIDevices& devices = *MIDIDevices::instance();
    auto click = std::lower_bound(clicks.begin(), clicks.end(), from,
                                  [](const MIDIFile::Beat& beat, double t) { return beat.time < t; });
    for (; click != clicks.end() && click->time < until; ++click) {
        const SteadyTime at = transport.clock.momentOf(click->time);
        const std::uint8_t note = click->barStart() ? kBarClickNote : kBeatClickNote;
        devices.sendShortAt(at, kNoteOn | kClickChannel, note, kClickVelocity);
        devices.sendShortAt(at + kClickLength, kNoteOff | kClickChannel, note, 0);
    }
    clicksHandedUntil = std::max(from, until);
}

int PlayState::countInBeat() const
{
    if (countInBars == 0 || transport.waiting() || songOver || !song)
        return 0;
    const double t = shownTime();
    if (!(t < 0.0))
        return 0;
    auto after = std::upper_bound(clicks.begin(), clicks.end(), t,
                                  [](double at, const MIDIFile::Beat& beat) { return at < beat.time; });
    return after == clicks.begin() ? -1 : std::prev(after)->number;
}

void PlayState::prepareWindow(PlayWindow& window)
{
    window.staging = std::make_unique<SceneVertex[]>(kStagingBytes / sizeof(SceneVertex));
    window.vertexBufferBytes = kStagingBytes;
    window.labelFontDivisor =
        lanes.pianoLayout() ? std::max(lanes.highestUsed - lanes.lowestUsed, 30) : std::max(lanes.usedCount, 30);
    window.messageHook = [](unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
        return PlayState::instance()->onWindowMessage(message, wParam, lParam);
    };
    window.renderCallback = [](int clientWidth, int clientHeight) {
        PlayState::instance()->renderScene(clientWidth, clientHeight);
    };
}

void PlayState::openOutputAndRewind(MIDIDevices& devices, int midiOutChoice)
{
    if (!devices.outputOpen())
        devices.openOutput(midiOutChoice);
    // Without an output the play still runs, silently.
    song->prepareForPlay();
    song->songTime = transport.start;
    transport.rewind();
    replayHandedUntil = -std::numeric_limits<double>::infinity();
    clicksHandedUntil = -std::numeric_limits<double>::infinity();
}

void PlayState::startTimers(PlayWindow& window)
{
    timerId = window.setTimer(kTimerId, kTimerPeriodMs);
    if (interfaceKind == playopt::kInterfaceGamepad && GamepadInput::instance()->device)
        pollTimerId = window.setPollTimer(kGamepadPollTimerId, kGamepadPollPeriodMs);
}

void PlayState::openMidiInput(MIDIDevices& devices, PlayWindow& window)
{
    // The note map does not change during a play, so the input's thread reads
    // a table made from it now.
    for (int midiNote = 0; midiNote < 128; ++midiNote)
        input.midiInputNote[midiNote] = noteForMidiInput(static_cast<std::uint8_t>(midiNote));
    publishInputView();
    devices.setInputSounder(&PlayState::soundMidiInput);
    devices.openInput(midiInDevice, &window);
    devices.startInput();
}

void PlayState::closePlay(MIDIDevices& devices, PlayWindow& window, bool midiPlay)
{
    // Closed: nothing handed ahead may sound any more.
    devices.cancelScheduled();

    if (timerId != 0)
        window.killTimer(timerId);
    timerId = 0;
    if (pollTimerId != 0)
        window.killTimer(pollTimerId);
    pollTimerId = 0;
    // The input's notifications go to the play window, which the Play command deletes
    // before finish() would close the input; close it while the window still exists.
    if (midiPlay) {
        devices.closeInput();
        devices.setInputSounder(nullptr);
    }
}

int PlayState::onWindowMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (!song)
        return 1; // no play set up: nothing here handles the message
    settleLoopJump(steadytime::now());
    switch (message) {
    case msg::kTimer:
        if (wParam == kGamepadPollTimerId && pollTimerId != 0) {
            // Between the steps, under the step's own rule.
            if (pollsGamepad())
                gamepadStep();
            return 0;
        }
        tick();
        return 0;
    case msg::kKeyDown:
        onKeyDown(static_cast<int>(wParam), lParam);
        return 0;
    case msg::kKeyUp:
        onKeyUp(static_cast<int>(wParam));
        return 0;
    case msg::kMouseMove:
        onMouseMove(wParam, lParam);
        return 1;
    case msg::kMidiData:
        onMidiInput();
        return 0;
    case msg::kClose:
        // The close box: what is handed ahead must not sound while the window goes.
        MIDIDevices::instance()->cancelScheduled();
        return 1;
    default:
        return 1;
    }
}

void PlayState::tick()
{
    const SteadyTime now = steadytime::now();
    if (transport.waiting()) {
        if (transport.countDown(now, transport.speed)) {
            wantNotesFrom(transport.start);
            publishInputView();
        }
        return;
    }
    settleLoopJump(now);
    if (!songOver && !transport.paused && songEnd + kEndMargin < song->songTime) {
        songOver = true;
        viewTime = song->songTime;
        if (!replaying)
            takeSpeed = transport.speed;
        replaying = false;
        transport.clock.hold(viewTime);
        transport.holding = false;
        MIDIDevices::instance()->resetOutput();
        mergePasses();
    }
    if (!songOver && !transport.paused)
        handAhead(now);
    if (!paintPending) {
        PlayWindow::instance()->postMessage(msg::kPaint, 0, 0);
        paintPending = true;
    }
    if (pollsGamepad())
        gamepadStep();
    followDevicePorts(now);
    publishInputView();
}

void PlayState::handAhead(SteadyTime now)
{
    updateHold(now);
    scheduleLoopJump(now);
    const double handUntil = transport.clock.songTimeAt(now + kHandAhead);
    const double at = transport.clock.songTimeAt(now);
    // Waiting for the player's note: what comes before it sounds on its moment, the
    // rest (the metronome's clicks too) waits with the song.
    const bool standsAhead = transport.holding && handUntil >= transport.holdAt;
    if (standsAhead)
        song->advanceBefore(at, transport.holdAt, transport.clock, lanes.laneOfNote);
    else
        song->advanceTo(at, handUntil, transport.clock, lanes.laneOfNote);
    handClicks(standsAhead ? transport.holdAt : handUntil);
    if (replaying)
        replayRecording(handUntil);
    // Before a jump back is reached the song is still where the clock was.
    if (transport.jumpPending)
        song->songTime = songTimeAt(now);
}

void PlayState::wantNotesFrom(double from)
{
    if (wait.enabled)
        wait.wantFrom(songNotes.get(), noteCount, from);
    updateHold(steadytime::now());
}

void PlayState::updateHold(SteadyTime now)
{
    if (!wait.enabled)
        return;
    const double at = wait.wantedAt();
    // A loop that goes round before the wanted note: the jump comes first, and the
    // note wanted then is the loop's.
    const bool loopFirst = loop.loopSet() && !(loop.loopEnd < transport.clock.startTime()) && at >= loop.loopEnd;
    const bool hold = wait.wants() && !loopFirst && !replaying && !songOver && transport.clock.running();
    if (!hold && transport.holding)
        endStand(now);
    transport.holding = hold;
    transport.holdAt = at;
}

void PlayState::endStand(SteadyTime moment)
{
    const double at = transport.holdAt;
    const SteadyTime reached = transport.clock.momentOf(at);
    if (transport.holding && transport.clock.running() && moment > reached) {
        wait.stood(reached, moment);
        transport.clock.start(at, moment, transport.clock.factor());
    }
    transport.holding = false;
}

void PlayState::strikeWanted(std::uint8_t note, double arrival, SteadyTime moment)
{
    if (!transport.holding)
        return;
    // A note struck before a pending jump back is heard in the pass the jump begins.
    const bool beforeJump = transport.jumpPending && moment < transport.jumpMoment;
    const double inPass = beforeJump ? arrival - (transport.jumpFrom - transport.jumpTo) : arrival;
    if (inPass < transport.holdAt - kMatchWindow * transport.speed || !wait.strike(note))
        return;
    endStand(moment);
    wait.wantNext(songNotes.get(), noteCount);
    // What the song held back sounds now, with the player's note.
    handAhead(steadytime::now());
    publishInputView();
}

void PlayState::followDevicePorts(SteadyTime now)
{
    MIDIDevices& devices = *MIDIDevices::instance();
    auto say = [&](const wchar_t* what, const std::wstring& name) { notices.say(what + name, now); };
    // An output that stops taking messages is still there: said once when it
    // stops and once when it moves again, and the play goes on meanwhile.
    const bool stalledNow = devices.outputStalled();
    if (stalledNow != notices.outputStallSaid) {
        notices.outputStallSaid = stalledNow;
        say(stalledNow ? L"MIDI output not responding: " : L"MIDI output responding again: ", devices.outputName());
    }
    const MIDIDevices::PortNews news = devices.followPorts();
    if (!news.any())
        return;
    if (news.outputLost)
        say(L"MIDI output lost: ", devices.outputName());
    if (news.inputLost)
        say(L"MIDI input lost: ", devices.inputName());
    if (news.outputBack)
        say(L"MIDI output back: ", devices.outputName());
    if (news.inputBack)
        say(L"MIDI input back: ", devices.inputName());
    // The new output has none of the accompaniment's programs and controllers, and
    // what was handed ahead went with the old one: the cursor hands it again from
    // here, as going on after a pause does. A pending loop jump has its own seek.
    if (news.outputBack && transport.clock.running() && !songOver && !transport.jumpPending) {
        const double at = transport.heldTimeAt(now);
        song->seekTo(at);
        if (replaying)
            replayHandedUntil = at;
        clicksHandedUntil = at;
    }
}

void PlayState::publishInputView()
{
    inputView.store(InputView{takesInput(), timeline()});
}

void PlayState::soundMidiInput(const MIDIInEntry& entry)
{
    const PlayState* state = gPlayState;
    if (!state)
        return;
    const InputView view = state->inputView.load();
    if (!view.takes)
        return;
    MIDIDevices& devices = *MIDIDevices::instance();
    // The same timeline the window records it on, so it sounds as loud as it is kept.
    const double t = view.timeline.songTimeAt(devices.arrivalOf(entry));
    std::uint8_t status, note, velocity;
    if (state->midiNoteMessage(entry, t, status, note, velocity))
        devices.sendShort(status, note, velocity);
}

bool PlayState::midiNoteMessage(const MIDIInEntry& entry, double t, std::uint8_t& status, std::uint8_t& note,
                                std::uint8_t& velocity) const
{
    std::uint8_t kind = entry.status & 0xF0;
    if (kind == kNoteOn && entry.data2 == 0)
        kind = kNoteOff;
    if (kind != kNoteOn && kind != kNoteOff)
        return false;
    note = input.midiInputNote[entry.data1 & 0x7F];
    if (note == kNone)
        return false;
    velocity = useMidiVelocity ? entry.data2 : velocityFor(note, t);
    status = kind | partChannel();
    return true;
}

void PlayState::replayRecording(double until)
{
    // Half-open spans [handed, until): a note on a boundary is handed over once.
    const double from = replayHandedUntil;
    MIDIDevices& devices = *MIDIDevices::instance();
    for (int i = 0; i < input.recordCount; ++i) {
        const TimedNote& record = input.recording[i];
        if (record.start >= until)
            break;
        if (record.start >= from)
            devices.sendShortAt(transport.clock.momentOf(record.start), record.onStatus, record.onNote,
                                record.onVelocity);
        if (record.end != 0.0 && record.end >= from && record.end < until)
            devices.sendShortAt(transport.clock.momentOf(record.end), record.offStatus, record.offNote,
                                record.offVelocity);
    }
    replayHandedUntil = std::max(from, until);
}

void PlayState::restartSong()
{
    // Nothing of the last run that was handed ahead may sound in the new one.
    MIDIDevices::instance()->cancelScheduled();
    song->prepareForPlay();
    song->songTime = transport.start;
    transport.clock.start(transport.start, steadytime::now(), transport.speed);
    transport.holding = false;
    replayHandedUntil = -std::numeric_limits<double>::infinity();
    clicksHandedUntil = -std::numeric_limits<double>::infinity();
}

void PlayState::endReplay()
{
    replaying = false;
    transport.paused = false; // a replay stopped while paused ends like any other
    songOver = true;
    viewTime = song->songTime;
    transport.clock.hold(viewTime);
    MIDIDevices::instance()->resetOutput();
}

void PlayState::onKeyDown(int virtualKey, std::intptr_t lParam)
{
    // A key already down that is pressed again is the window system's auto-repeat
    // even when the platform did not mark it so (X under load passes a repeat on as
    // a plain press): it never strikes a note again or acts twice.
    const bool repeat = (lParam & msg::kRepeatBit) != 0 || input.keyIsDown(virtualKey);
    input.setKeyDown(virtualKey, true);
    if (virtualKey == vk::kEscape) {
        // Nothing handed ahead sounds once the player has asked to leave.
        MIDIDevices::instance()->cancelScheduled();
        PlayWindow::instance()->postMessage(msg::kClose, 0, 0);
    }
    if (virtualKey == vk::kControl)
        input.controlDown = true;
    if (virtualKey == kSaveKey && input.controlDown && !repeat && (songOver || replaying)) {
        onSaveTakeKey();
        return;
    }

    // A key that plays a note now plays it, whatever else it would do: the piano
    // layout gives P and [ to notes, and a pause in the middle of a run of notes is
    // not what the player meant. While paused or at the end no key plays a note.
    bool noteKey = false;
    if (interfaceKind == playopt::kInterfaceKeyboard && takesInput()) {
        const std::uint8_t note = noteForKeyInput(virtualKey);
        noteKey = note != kNone;
        if (noteKey && !repeat) {
            const SteadyTime moment = PlayWindow::instance()->messageTime();
            const double t = songTimeAt(moment);
            playerNote(kNoteOn | partChannel(), note, velocityFor(note, t), t, true, moment);
        }
    }
    if (!noteKey && (onSpeedKey(virtualKey, steadytime::now()) ||
                     onPracticeKey(virtualKey, repeat, PlayWindow::instance()->messageTime()))) {
        publishInputView();
        return;
    }

    // A held R would otherwise flip the replay on and off at the key-repeat rate.
    if (repeat)
        return;
    if (virtualKey == kReplayKey) {
        if (replaying) {
            endReplay();
        } else if (songOver) {
            restartSong();
            replaying = true;
            songOver = false;
        }
    } else if (virtualKey == vk::kSpace && songOver && !replaying) {
        input.clearRecording();
        loop.passes.clear();
        loop.lastPass.reset();
        loop.passStart = transport.start;
        takeNotice.clear();
        songOver = false;
        restartSong();
        if (loop.loopSet()) {
            // Practising a loop starts at the loop, with the song's state there.
            song->seekTo(loop.loopStart);
            transport.clock.start(loop.loopStart, steadytime::now(), transport.speed);
            loop.passStart = loop.loopStart;
        }
        wait.clear();
        wantNotesFrom(transport.clock.startTime());
    }
    publishInputView();
}

void PlayState::onKeyUp(int virtualKey)
{
    input.setKeyDown(virtualKey, false);
    if (virtualKey == vk::kControl)
        input.controlDown = false;
    if (interfaceKind != playopt::kInterfaceKeyboard || !takesInput())
        return;
    const std::uint8_t note = noteForKeyInput(virtualKey);
    if (note != kNone)
        playerNote(kNoteOff | partChannel(), note, 0, songTimeAt(PlayWindow::instance()->messageTime()));
}

void PlayState::onMouseMove(std::uintptr_t wParam, std::intptr_t lParam)
{
    const int y = static_cast<std::int16_t>((static_cast<std::uintptr_t>(lParam) >> 16) & 0xFFFF);
    if (mouseYKnown && songOver && !replaying && (wParam & msg::kLeftButton) != 0) {
        viewTime += (y - lastMouseY) / kScrollPixelsPerSecond;
        viewTime = std::clamp(viewTime, 0.0, songEnd + kEndMargin);
    }
    lastMouseY = y;
    mouseYKnown = true;
}

void PlayState::onMidiInput()
{
    MIDIDevices& devices = *MIDIDevices::instance();
    if (!devices.inputOpen())
        return;
    // Notes played while the song is over or replaying are dropped rather than left
    // queued, so a restart never begins with a burst of stale notes.
    const bool handle = takesInput() && interfaceKind == playopt::kInterfaceMidi;
    while (const std::optional<MIDIInEntry> entry = devices.peekInput()) {
        if (handle) {
            const SteadyTime moment = devices.arrivalOf(*entry);
            const double t = songTimeAt(moment);
            std::uint8_t status, note, velocity;
            // Sounded by soundMidiInput when it arrived; recorded here.
            if (midiNoteMessage(*entry, t, status, note, velocity))
                playerNote(status, note, velocity, t, false, moment);
        }
        devices.popInput();
    }
}

void PlayState::gamepadStep()
{
    GamepadInput& gamepad = *GamepadInput::instance();
    if (!gamepad.pollSucceeded())
        return;
    // A change is known to have happened by the poll that saw it.
    const double t = songTimeAt(steadytime::now());
    const NoteMap& map = *NoteMap::instance();
    for (int position = 0; position < map.listedCount; ++position) {
        const std::uint8_t mapped = map.laneOrder[position];
        if (mapped >= 128)
            continue;
        const std::uint8_t button = map.buttonBinding[mapped];
        if (button >= 128 || gamepad.buttons[button] == gamepad.previousButtons[button])
            continue;
        const std::uint8_t note = noteForButtonInput(button);
        if (note == kNone)
            continue;
        if (gamepad.buttons[button])
            playerNote(kNoteOn | partChannel(), note, velocityFor(note, t), t);
        else
            playerNote(kNoteOff | partChannel(), note, 0, t);
    }
}

std::uint8_t PlayState::noteForKeyInput(int virtualKey) const
{
    // 0 is "no key" in the bindings; a key the platform could not name must not find
    // every unbound note.
    if (virtualKey == 0)
        return kNone;
    const NoteMap& map = *NoteMap::instance();
    const std::uint8_t lane = map.laneForKey(virtualKey);
    if (lane != kNone)
        return playableLaneNote(lane, playUnmarked);
    return playUnmarked ? map.noteForKey(virtualKey) : kNone;
}

std::uint8_t PlayState::noteForMidiInput(std::uint8_t midiNote) const
{
    const NoteMap& map = *NoteMap::instance();
    if (!playUnmarked)
        return playableLaneNote(map.laneForMidi(midiNote), false);
    return firstNoteBoundTo(map.midiBinding, midiNote);
}

std::uint8_t PlayState::noteForButtonInput(std::uint8_t button) const
{
    if (button == kNone)
        return kNone;
    const NoteMap& map = *NoteMap::instance();
    const std::uint8_t lane = map.laneForButton(button);
    if (lane != kNone)
        return playableLaneNote(lane, playUnmarked);
    return playUnmarked ? firstNoteBoundTo(map.buttonBinding, button) : kNone;
}

std::uint8_t PlayState::velocityFor(std::uint8_t note) const
{
    return velocityFor(note, songTimeAt(steadytime::now()));
}

std::uint8_t PlayState::velocityFor(std::uint8_t note, double t) const
{
    if (note >= 128 || lanes.laneOfNote[note] == kNone || !song)
        return 127;
    const TimedNote* previous = nullptr;
    const TimedNote* next = nullptr;
    for (int i = 0; i < noteCount; ++i) {
        const TimedNote& record = songNotes[i];
        if (record.onNote != note)
            continue;
        if (record.start > t) {
            next = &record;
            break;
        }
        previous = &record;
    }
    // The last occurrence of a pitch is as loud as the one before it, not full force.
    if (!next)
        return previous ? previous->onVelocity : 127;
    if (!previous)
        return next->onVelocity;
    if (t < previous->end)
        return previous->onVelocity;
    return t - previous->end < next->start - t ? previous->onVelocity : next->onVelocity;
}

double PlayState::songInputOffset() const
{
    // The latency is real time; song time runs at the speed factor.
    return input.inputOffset * transport.speed;
}

void PlayState::playerNote(std::uint8_t status, std::uint8_t note, std::uint8_t velocity)
{
    playerNote(status, note, velocity, songTimeAt(steadytime::now()));
}

void PlayState::playerNote(std::uint8_t status, std::uint8_t note, std::uint8_t velocity, double arrival,
                           bool sound, std::optional<SteadyTime> moment)
{
    const bool kept = lanes.hasLane(note) && !transport.waiting();
    if (kept) {
        // Recorded where the player meant it: the notes arrive inputOffset late.
        const double meant = arrival - songInputOffset();
        const double t = input.record(status, note, velocity, meant);
        if ((status & kNoteOn) == kNoteOn)
            input.lastPress[note] = {steadytime::now(), laneNoteStartsNear(note, meant)};
        if (transport.jumpPending && (status & kNoteOn) == kNoteOn)
            strikeBeforeJump(status, note, velocity, t);
    }
    if (sound)
        MIDIDevices::instance()->sendShort(status, note, velocity);
    // After it sounds: the song's events it lets go come with it, not before it.
    if (kept && (status & 0xF0) == kNoteOn)
        strikeWanted(note, arrival, moment.value_or(steadytime::now()));
}

bool PlayState::laneNoteStartsNear(std::uint8_t note, double t) const
{
    if (note >= 128 || !songNotes)
        return false;
    // The window is real time; song time runs at the speed factor.
    const double window = PlayerInput::kMeetWindow * transport.speed;
    const TimedNote* const first = songNotes.get();
    const TimedNote* const last = first + noteCount;
    const TimedNote* i = std::lower_bound(first, last, t - window,
                                          [](const TimedNote& n, double from) { return n.start < from; });
    for (; i != last && i->start <= t + window; ++i) {
        if (i->onNote < 128 && lanes.laneOfNote[i->onNote] == lanes.laneOfNote[note])
            return true;
    }
    return false;
}

float PlayState::footLevel(int lane, SteadyTime now) const
{
    // The replay's notes and anything before a pause are not the player's presses now.
    if (!takesInput())
        return 0.0f;
    float level = 0.0f;
    for (int note = 0; note < 128; ++note) {
        const PlayerInput::Press& press = input.lastPress[note];
        if (lanes.laneOfNote[note] != lane || !press.at)
            continue;
        if (press.met && input.held[note])
            return 1.0f;
        const auto age = now - *press.at;
        if (age < SteadyTime::duration::zero() || age >= kFootFlash)
            continue;
        const float left = 1.0f - std::chrono::duration<float>(age) / std::chrono::duration<float>(kFootFlash);
        level = std::max(level, (press.met ? 1.0f : kFootDim) * left);
    }
    return level;
}
