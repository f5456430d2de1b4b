#pragma once

#include "DeviceNotices.h"
#include "LaneLayout.h"
#include "MIDIFile.h"
#include "NoteWait.h"
#include "PlayOptions.h"
#include "PlayTransport.h"
#include "PlayerInput.h"
#include "PracticeLoop.h"
#include "SeqLocked.h"
#include "SongClock.h"
#include "SongTimeline.h"

#include <atomic>
#include <bitset>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MIDIDevices;
class NoteMap;
class PlayWindow;
struct TimedNote;
struct MIDIInEntry;

// Where the player chose to save a take, and whether the song's own tracks go with it.
struct TakeTarget {
    std::filesystem::path path;
    bool withSongTracks = false;
};

// One play-through, from set-up to the end of its window. It coordinates the parts
// that each keep a state of their own: the lanes (LaneLayout), where the song is and
// how it moves (PlayTransport), the player's keys and recording (PlayerInput), the
// practice loop, bar lines and passes (PracticeLoop), and the lines said of the MIDI
// ports (DeviceNotices). What concerns more than one of them (a pause stops the clock,
// ends the held notes' records and silences the output) is done here, message by
// message. It exists only during a play: the Play command gets it with instance(),
// calls play(), and ends it with finish().
class PlayState {
public:
    static constexpr double kStartTime = PlayTransport::kStartTime;
    static constexpr double kCountdown = PlayTransport::kCountdown;
    static constexpr double kEndMargin = 3.0;     // the song is over this long after its end
    // The accompaniment and the replay are handed to the output this much real time
    // ahead of the clock, each message with its own moment: several steps, so a step
    // that comes late (a frame being drawn) still finds every event handed over.
    static constexpr SteadyTime::duration kHandAhead = std::chrono::milliseconds(100);
    static constexpr double kScrollPixelsPerSecond = 30.0;
    static constexpr unsigned kTimerId = 1;
    static constexpr unsigned kTimerPeriodMs = 5;
    // In gamepad play the buttons are also polled between the steps, so a change is
    // sounded and recorded within this period of the moment it happened.
    static constexpr unsigned kGamepadPollTimerId = 2;
    static constexpr unsigned kGamepadPollPeriodMs = 1;
    static constexpr std::uint32_t kStagingBytes = 1600; // 100 vertices, 25 quads

    // The process-wide play state, created on first use.
    static PlayState* instance();
    // Closes the MIDI input, then the output, frees the note lists and destroys the
    // instance.
    static void finish();

    // The play from set-up to the end of the play window's message loop.
    void play(MIDIFile* song, const PlayOptions& options);

    // The play window's message hook: 0 for a handled message, non-zero to pass it on.
    int onWindowMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    // One step of the play: reads the song clock at this moment.
    void tick();
    // Hands the recorded notes due up to the song time `until` that were not handed
    // over yet to the output, each at the moment the clock reaches it.
    void replayRecording(double until);
    // Key handling of the play; lParam as the key message gives it (bit 30: auto-repeat).
    void onKeyDown(int virtualKey, std::intptr_t lParam);
    void onKeyUp(int virtualKey);
    // Message 963: drains the MIDI input queue and records the notes; they were
    // sounded already, as they arrived, by soundMidiInput.
    void onMidiInput();
    // Runs on the MIDI input's thread for each message as it arrives: sounds the
    // player's note at once while the play takes input. It reads only what stays
    // fixed during a play (the note map, the lanes, the song's notes) and the
    // published input view.
    static void soundMidiInput(const MIDIInEntry& entry);
    // Polls the gamepad and plays the buttons that changed.
    void gamepadStep();
    // Whether a step or the poll timer polls the gamepad now: in gamepad play, after
    // the start-up wait, while the play takes input.
    bool pollsGamepad() const
    {
        return interfaceKind == playopt::kInterfaceGamepad && !transport.waiting() && takesInput();
    }
    // The mouse-move message: scrolls the finished song with the left button down.
    void onMouseMove(std::uintptr_t wParam, std::intptr_t lParam);

    // The note a key, MIDI input note or gamepad button plays; 255 for none.
    std::uint8_t noteForKeyInput(int virtualKey) const;
    std::uint8_t noteForMidiInput(std::uint8_t midiNote) const;
    std::uint8_t noteForButtonInput(std::uint8_t button) const;
    // The velocity of the nearest occurrence of the note in the song (127 when none),
    // at the song time t (without one, the time now).
    std::uint8_t velocityFor(std::uint8_t note) const;
    std::uint8_t velocityFor(std::uint8_t note, double t) const;
    // Sounds one note-on or note-off of the player at once and records it with the
    // song time t at which it arrived (without one, the time now).
    void playerNote(std::uint8_t status, std::uint8_t note, std::uint8_t velocity);
    // `moment` is when it arrived (without one, now): a note the song waits for
    // lets it go on from there.
    void playerNote(std::uint8_t status, std::uint8_t note, std::uint8_t velocity, double t,
                    bool sound = true, std::optional<SteadyTime> moment = std::nullopt);

    // The render callback and its parts (the scene renderer and text overlay).
    void renderScene(int clientWidth, int clientHeight);
    void drawNoteQuads(float xOffset, const TimedNote* list, int count);
    // How brightly a lane's foot at the now bar answers the player at this moment:
    // 0 when it is dark, 1 for a held strike that met a song note; an unmet strike
    // (or a met one let go) fades out over kFootFlash from kFootDim (or 1).
    float footLevel(int lane, SteadyTime now) const;
    static constexpr SteadyTime::duration kFootFlash = std::chrono::milliseconds(150);
    static constexpr float kFootDim = 0.4f;
    void drawLaneLabel(const LaneColour& colour, int mapLane, int x, int y);

    // The song time the scene shows: viewTime while the song is over, else the clock's
    // time at the moment the frame will be seen (so a frame drawn between two steps
    // shows its own moment, and one drawn on another thread the moment it appears).
    double shownTime() const;
    // The song time at a moment: the running clock's, the clock from before a loop's
    // jump for a moment before the jump, or the cursor's while it stands (the start-up
    // wait, a pause). The one answer to "when in the song": steps, frames, input and
    // the loop all ask it, and the MIDI input's thread asks the same timeline.
    double songTimeAt(SteadyTime moment) const { return timeline().songTimeAt(moment); }
    SongTimeline timeline() const;
    // Waiting or playing, and not paused: the states in which note input is taken.
    bool takesInput() const { return !songOver && !replaying && !transport.paused; }

    // The parts.
    LaneLayout lanes;
    PlayTransport transport;
    PlayerInput input;
    PracticeLoop loop;
    DeviceNotices notices;
    NoteWait wait;

    MIDIFile* song = nullptr;     // owned by the main dialog
    int interfaceKind = 0;
    int noteDisplay = 0;
    int tempoChoice = 0;
    int noteCount = 0;            // records in songNotes
    unsigned timerId = 0;         // 0 when no timer runs
    unsigned pollTimerId = 0;     // the gamepad's poll timer; 0 when none runs
    bool paintPending = false;    // a paint request is outstanding; the renderer clears it
    std::unique_ptr<TimedNote[]> songNotes; // the part's notes that have lanes, note-on order
    int midiInDevice = -1;        // set by the Play command before play()
    bool playUnmarked = false;
    bool useMidiVelocity = false;
    int lastMouseY = 0;           // y of the last mouse move; 0 before the first one
    double viewTime = 0.0;        // the time shown while the song is over
    double songEnd = 0.0;         // the song length
    bool songOver = false;
    bool replaying = false;
    double replayHandedUntil = 0.0; // the replay's notes before this song time are handed over

    // The count-in and the metronome: their clicks (the count-in's before song time 0,
    // the metronome's on the song's beats) go to the output ahead of the clock like the
    // accompaniment, on the percussion channel, whatever mutes the accompaniment.
    static constexpr std::uint8_t kClickChannel = 9;
    static constexpr std::uint8_t kBarClickNote = 76;  // Hi Wood Block
    static constexpr std::uint8_t kBeatClickNote = 77; // Low Wood Block
    static constexpr std::uint8_t kClickVelocity = 100;
    static constexpr SteadyTime::duration kClickLength = std::chrono::milliseconds(50);
    static constexpr double kClickLeadIn = 0.5; // song seconds
    int countInBars = 0;
    bool metronome = false;
    std::vector<MIDIFile::Beat> clicks; // in time order
    double clicksHandedUntil = 0.0;     // the clicks before this song time are handed over
    // Hands the clicks due up to the song time `until` not handed over yet, each at the
    // moment the clock reaches it, its note-off kClickLength later.
    void handClicks(double until);
    // The count-in's beat the song is on now (1 for a bar's first); -1 in the lead-in
    // before its first beat, 0 when there is no count to show.
    int countInBeat() const;

    // The player's take (PlayTake.cpp). Ctrl+S at "SONG OVER" or in the replay asks
    // chooseTakeFile, set by whoever runs the play; without it Ctrl+S does nothing.
    std::function<std::optional<TakeTarget>()> chooseTakeFile;
    void onSaveTakeKey();
    // Writes the recording as a MIDI file; the failure is shown, success sets takeNotice.
    bool saveTake(const TakeTarget& target);
    // The recording's end: notes still held there are closed there.
    double recordingEnd() const;
    std::wstring takeTrackName() const;
    std::wstring takeNotice;      // the line that confirms the last save
    // The timing lines under "SONG OVER": the whole take's, then, when a practice made
    // several passes, the pass the take ended with; with "Wait for my notes", how long
    // and how often the song waited.
    std::vector<std::wstring> takeTimingLines() const;

    // Says each port that went or came back, and an output's stall, on the play's line.
    void followDevicePorts(SteadyTime now);
    // The offset on the song's timeline, where the recording and its drawing live.
    double songInputOffset() const;

    // Speed (PlaySpeed.cpp): Minus and Plus step the speed in force, the transport's.
    // False when the key is not one of them.
    bool onSpeedKey(int virtualKey, SteadyTime now);
    void stepSpeed(int direction, SteadyTime now);
    // Everything handed to the output ahead of `now` is cancelled and handed again
    // from the song time at `now` on the clock in force, without the song's state
    // (which the output has): after the clock changed its pace at `now`.
    void handAgainFrom(SteadyTime now);
    // The speed in force in whole percent, and whether the play shows it.
    int speedPercent() const;
    bool speedShown() const;
    bool speedStepped = false;    // a speed key was pressed in this play
    double takeSpeed = 1.0;       // the speed in force when the take ended, for its timing

    // Practice (PracticeLoop.cpp): a pause, steps by bars, and a stretch that repeats.
    // P (or Pause), the arrows, [, ] and \ ; false when the key does none of that now.
    bool onPracticeKey(int virtualKey, bool repeat, SteadyTime keyMoment);
    void togglePause();
    // To the next (direction > 0) or previous bar line, while paused or at the end.
    void stepBar(int direction);
    // The song's bar lines into the loop's state, once: the steps go to them and the
    // lanes draw them.
    void findBarLines();
    // Where the practice keys act: the paused position, the shown time at the end,
    // else the song time at the moment.
    double practicePosition(SteadyTime moment) const;
    // On a step: when the loop's end comes within the hand-ahead, hands the song up
    // to it, then the jump back (the state at the loop's start and what follows it)
    // at the moment the end is reached.
    void scheduleLoopJump(SteadyTime now);
    // Once that moment has come, the recording goes on in a new pass.
    void settleLoopJump(SteadyTime now);
    // Whether a note the player struck at song time `struck` before the jump handed
    // over is the loop's first note struck early: the pass the jump begins keeps it.
    bool startsNextPass(std::uint8_t note, double struck) const;
    // A note-on of the player while the jump is handed over: ended at the jump unless
    // the next pass keeps it.
    void strikeBeforeJump(std::uint8_t status, std::uint8_t note, std::uint8_t velocity, double struck);
    // Ends the pass being recorded at `end` and starts the next at `start`; the last
    // `carried` records already belong to the next.
    void startPass(double end, double start, int carried = 0);
    // Once the song is over the passes become one recording in time order: for each
    // stretch of the song the latest pass that played it.
    void mergePasses();

    // Waiting for the player's notes: the wanted chord becomes the first at or after
    // song time `from` (where the clock starts again), and the hold is set to it.
    void wantNotesFrom(double from);
    // Arms the clock's hold at the wanted chord, or takes it off when there is none
    // to wait for now (the replay, the end, a loop whose end comes first); a hold
    // taken off while the song stood goes on from there at `now`, without a jump.
    void updateHold(SteadyTime now);
    // Ends the song's stand at `moment`: the clock runs on from the held time.
    void endStand(SteadyTime moment);
    // A note-on of the player at song time `arrival`, `moment`: one of the wanted
    // chord's, struck while waited for or a little early.
    void strikeWanted(std::uint8_t note, double arrival, SteadyTime moment);
    // The step's hand-over: the loop's jump when it comes, the accompaniment and the
    // metronome (never past a hold) and the replay up to kHandAhead ahead of `now`.
    void handAhead(SteadyTime now);

    PlayState(const PlayState&) = delete;
    PlayState& operator=(const PlayState&) = delete;

private:
    // The steps of play(), in the order it takes them.
    void takeOptions(MIDIFile* playSong, const PlayOptions& options);
    // The part's notes that have lanes and room for the player's recording.
    void buildNoteLists();
    // The count-in's and the metronome's clicks, and where the clock starts for them.
    void prepareClicks();
    // The window holder's vertex memory, label font and the two slots the play takes.
    void prepareWindow(PlayWindow& window);
    void openOutputAndRewind(MIDIDevices& devices, int midiOutChoice);
    void openMidiInput(MIDIDevices& devices, PlayWindow& window);
    // The play timer, and the gamepad's poll timer in a gamepad play.
    void startTimers(PlayWindow& window);
    // After the message loop: cancels what is handed ahead, stops the timer, closes
    // the MIDI input of a MIDI play.
    void closePlay(MIDIDevices& devices, PlayWindow& window, bool midiPlay);

    // What the MIDI input's thread may know of the play: whether it takes input and
    // its timeline, published whole by the user-interface thread after each step and
    // key.
    struct InputView {
        bool takes;
        SongTimeline timeline;
    };
    void publishInputView();
    // The note a MIDI input note plays and the velocity and status it sounds with;
    // false when it plays nothing. Safe on any thread during a play.
    bool midiNoteMessage(const MIDIInEntry& entry, double t, std::uint8_t& status, std::uint8_t& note,
                         std::uint8_t& velocity) const;

    PlayState();
    ~PlayState();
    void restartSong();
    void endReplay();
    std::uint8_t partChannel() const;
    // Whether a song note of the note's lane starts within the meet window of song time t.
    bool laneNoteStartsNear(std::uint8_t note, double t) const;
    bool mouseYKnown = false; // the first mouse move of a play only sets lastMouseY
    SeqLocked<InputView> inputView;
};
