// The whole game under a real X server (Xvfb with Mesa): the program's own
// composition of devices and play window, a song of our own opened through the
// main dialog, a play on the built-in synthesiser writing its sound to a file,
// bound keys pressed during the song, the instant replay, and Escape.

#include "../devices/RealDevices.h"
#include "AppServices.h"
#include "MessageRecorder.h"
#include "Resources.h"
#include "SmfBuilder.h"
#include "TonelaneDlg.h"

#include "MIDIFile.h"
#include "PlayState.h"
#include "PlayGLWindow.h"
#include "PlayWindow.h"
#include "PrivateDesktop.h"
#include "QtPlayWindow.h"
#include "SoundFontLocator.h"
#include "SystemDevices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <unistd.h>

namespace {

bool haveDisplay()
{
    // A DISPLAY that is set but empty counts as no display.
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// The program's start-up, as main() does it, minus the message box (a modal box
// would wait for a click that never comes; the test reads the messages instead).
class ProgramEnvironment : public ::testing::Environment {
public:
    // The order matters: Qt reads the platform name while the application object is built, so the
    // variable is set before that. Without a display the offscreen platform still lets the
    // application start, and the tests then reach their own check for one.
    void SetUp() override
    {
        desktop.SetUp(); // a window manager, as on every desktop
        if (!haveDisplay())
            qputenv("QT_QPA_PLATFORM", "offscreen");
        configureDefaultSurfaceFormat();
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // and outlive this function.
        static int argc = 1;
        static char name[] = "tonelane";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
        // Windows come and go during a test. With Qt's default, closing the last one would ask the
        // application to quit.
        QApplication::setQuitOnLastWindowClosed(false);
        installSystemDevices();
        PlayWindow::setPlatformFactory(makeQtPlayWindowPlatform);
    }
    // The reverse of SetUp: the application goes while the desktop it runs on is still there.
    void TearDown() override
    {
        delete application;
        application = nullptr;
        desktop.TearDown();
    }

private:
    DesktopEnvironment desktop;
    QApplication* application = nullptr;
};

// The initialiser registers the environment before main() runs, and GoogleTest takes ownership of
// it, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const programEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

// Four melody notes for the player over a held bass, about a second of music.
SmfBytes song()
{
    SmfTrack conductor;
    // 500000 microseconds per quarter at 480 ticks per quarter make 240 ticks last 250 ms. Times
    // in these calls count from the event before, so the four melody notes fill 960 ticks, one
    // second, just as long as the bass note.
    conductor.tempo(0, 500000).end();
    SmfTrack melody;
    melody.name(0, "Melody").program(0, 0, 0);
    for (int note : {60, 62, 64, 62})
        melody.noteOn(0, 0, note, 100).noteOff(240, 0, note);
    melody.end();
    SmfTrack bass;
    bass.name(0, "Bass").program(0, 1, 33).noteOn(0, 1, 36, 110).noteOff(960, 1, 36).end();
    return SmfBuilder(1, 480).track(conductor).track(melody).track(bass).build();
}

// Gives null until a play window is really on the screen: one that exists but is not exposed yet
// is passed over. The tests poll this to learn that the play has begun, and the first one also
// uses it to see that the window has gone.
PlayGLWindow* playWindow()
{
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (auto* gl = dynamic_cast<PlayGLWindow*>(w); gl && gl->isExposed())
            return gl;
    return nullptr;
}

// A new, empty folder for one test's files, with the song in it as song.mid.
void makeWorkFolder(const std::filesystem::path& work)
{
    // Files of an earlier run have to go: an old fluidsynth.wav or saved take would satisfy the
    // checks at the end even if this run wrote nothing.
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    std::ofstream out(work / "song.mid", std::ios::binary);
    const SmfBytes bytes = song();
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Polls about every 10 ms and lets the event loop run in between, so the game moves on while a
// test waits. The condition is tried before the clock, so one that already holds costs no wait.
// False means the time ran out.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// The share of non-zero bytes in the WAV file's data chunk.
double soundShare(const std::filesystem::path& wav)
{
    std::ifstream in(wav, std::ios::binary);
    // The extra parentheses keep this from being read as the declaration of a function.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string text(bytes.begin(), bytes.end());
    const auto data = text.find("data");
    // In a WAV file a chunk's four letters are followed by a four-byte size, so the samples begin
    // 8 bytes after "data". Leaving here when nothing follows them also keeps the division below
    // from dividing by zero.
    if (data == std::string::npos || data + 8 >= bytes.size())
        return 0.0;
    std::size_t nonZero = 0;
    // The size field is not read; the bytes up to the end of the file count. With "data" at 36 in
    // a file of 1044 bytes, the samples start at 44 and 1000 bytes are looked at.
    for (std::size_t i = data + 8; i < bytes.size(); ++i)
        nonZero += bytes[i] != 0;
    return static_cast<double>(nonZero) / static_cast<double>(bytes.size() - data - 8);
}

} // namespace

TEST(EndToEnd, PlayASongWithKeysReplayItAndComeBack)
{
    TONELANE_NEED_REAL(haveDisplay(), "no X display (run under xvfb-run)");
    QOpenGLContext probe;
    TONELANE_NEED_REAL(probe.create(), "no OpenGL context can be made on this display");
    TONELANE_NEED_REAL(!findSoundFont().empty(), "no General MIDI SoundFont is installed");
    // getenv gives null for an unset variable, and a std::string must not be built from null,
    // hence the fallback to "".
    TONELANE_NEED_REAL(std::string(std::getenv("TONELANE_AUDIO_DRIVER") ? std::getenv("TONELANE_AUDIO_DRIVER") : "") == "file",
         "TONELANE_AUDIO_DRIVER=file is needed to catch the sound");

    // Kept as an absolute path, so the pictures and the way back do not depend on the current
    // folder, which changes below.
    const std::filesystem::path logDir = std::filesystem::current_path();
    const std::filesystem::path work = logDir / "end-to-end";
    makeWorkFolder(work);
    // FluidSynth's file driver writes fluidsynth.wav into the current folder.
    std::filesystem::current_path(work);

    MessageRecorder messages;
    // Answers each request with the song, so no file dialog opens. The lambda refers to the local
    // work, which is why the previous chooser is put back before the test ends.
    auto previousChooser = setFileChooser([&](QWidget*, const FileRequest&) {
        return std::optional<std::filesystem::path>(work / "song.mid");
    });

    auto dlg = std::make_unique<CTonelaneDlg>();
    dlg->Create();
    dlg->show();
    QTest::mouseClick(dlg->GetDlgItem(IDC_OPEN_MIDI), Qt::LeftButton);
    ASSERT_GE(dlg->partList.count(), 2);
    EXPECT_EQ(dlg->partList.text(0), L"Melody Channel 1");
    // The melody plays 60, 62, 64, 62: four notes but three pitches, and the list has one row for
    // each pitch.
    ASSERT_EQ(dlg->noteList.itemCount(), 3);
    EXPECT_EQ(dlg->noteList.itemText(0, 3), L"A"); // C4, D4, E4 on A, S, D
    const std::filesystem::path dialogShot = logDir / "main-dialog.png";
    dlg->grab().save(QString::fromStdString(dialogShot.string()));
    std::cout << "Screenshot of the main dialog: " << dialogShot.string() << std::endl;

    // The click on Play further down returns only when the play is over. What has to happen
    // meanwhile is therefore queued in timers first, and they leave their findings in these
    // variables for the checks after the click. A timer that gives up early leaves them at values
    // that fail.
    std::set<int> recorded;
    bool wasOver = false, replayed = false, disabledDuringPlay = false;
    std::filesystem::path screenshot;
    // Due at once, but it can fire only when an event loop runs next, which is the one of the
    // options dialog that Play opens.
    QTimer::singleShot(0, [&] {
        // The options dialog: keyboard play on "MIDI Mapper", the built-in synth.
        auto* options = qobject_cast<CDialog*>(QApplication::activeModalWidget());
        if (!options)
            return;
        QTest::mouseClick(options->GetDlgItem(IDOK), Qt::LeftButton);
    });
    // Falls due after the timer for the options dialog. Its waits run the event loop from inside
    // this callback, so the play window keeps drawing and taking keys.
    QTimer::singleShot(50, [&] {
        if (!waitUntil([] { return playWindow() != nullptr; }, 10000))
            return;
        PlayGLWindow* window = playWindow();
        disabledDuringPlay = !dlg->isEnabled();
        PlayState* state = PlayState::instance();
        // The keys are meant for the running song, so they are held back until the countdown has
        // run out.
        waitUntil([&] { return state->transport.countdown <= 0.0; }, 10000);
        // The three keys bound to 60, 62 and 64. Each is held for 120 ms and followed by a gap of
        // 60 ms, about 540 ms in all, which leaves them well within the song.
        for (Qt::Key key : {Qt::Key_A, Qt::Key_S, Qt::Key_D}) {
            QTest::keyPress(window, key);
            QTest::qWait(120);
            QTest::keyRelease(window, key);
            QTest::qWait(60);
        }
        wasOver = waitUntil([&] { return state->songOver; }, 15000);
        // Copied out while the play is still open, for the check after it has closed. Being a set,
        // it ignores order and repeats.
        for (int i = 0; i < state->input.recordCount; ++i)
            recorded.insert(state->input.recording[i].onNote);
        QTest::keyClick(window, Qt::Key_R);
        replayed = waitUntil([&] { return state->replaying; }, 2000);
        // Lets the replay run on a little, so that the picture shows it under way.
        QTest::qWait(800);
        screenshot = logDir / "play-window.png";
        window->grabFramebuffer().save(QString::fromStdString(screenshot.string()));
        // Closes the play window, which lets the click on Play return.
        QTest::keyClick(window, Qt::Key_Escape);
    });
    // Blocks through the options dialog and the whole play; both timers above run inside this
    // call.
    QTest::mouseClick(dlg->GetDlgItem(IDC_PLAY), Qt::LeftButton);

    EXPECT_TRUE(disabledDuringPlay);
    EXPECT_TRUE(wasOver);
    EXPECT_TRUE(replayed);
    EXPECT_EQ(recorded, (std::set<int>{60, 62, 64}));
    EXPECT_EQ(playWindow(), nullptr);

    // The main dialog is live again: commands run and change the list.
    EXPECT_TRUE(dlg->isEnabled());
    dlg->noteList.setSelected(0, true);
    QTest::mouseClick(dlg->GetDlgItem(IDC_UNMARK), Qt::LeftButton);
    EXPECT_EQ(dlg->noteList.itemText(0, 2), L"");
    EXPECT_TRUE(messages.messages.empty()) << (messages.messages.empty() ? "" : QString::fromStdWString(messages.messages[0].text).toStdString());

    dlg.reset(); // the close sequence closes the synth, which finishes the file
    setFileChooser(previousChooser);
    std::filesystem::current_path(logDir);

    const auto wav = work / "fluidsynth.wav";
    ASSERT_TRUE(std::filesystem::exists(wav));
    EXPECT_GT(std::filesystem::file_size(wav), 48000u);
    // Silence is written as zeros, so a synthesiser that ran without playing a note would still
    // make a long file, but with a share near 0.
    EXPECT_GT(soundShare(wav), 0.05);
    // Still empty if the play window never appeared, since the name is set just before the picture
    // is taken.
    ASSERT_FALSE(screenshot.empty());
    EXPECT_TRUE(std::filesystem::exists(screenshot));
    std::cout << "Screenshot of the play window: " << screenshot.string() << "\n"
              << "Sound of the play: " << wav.string() << std::endl;
}

TEST(EndToEnd, CtrlSAtSongOverSavesTheTakeAsAMidiFile)
{
    TONELANE_NEED_REAL(haveDisplay(), "no X display (run under xvfb-run)");
    QOpenGLContext probe;
    TONELANE_NEED_REAL(probe.create(), "no OpenGL context can be made on this display");
    TONELANE_NEED_REAL(!findSoundFont().empty(), "no General MIDI SoundFont is installed");

    const std::filesystem::path logDir = std::filesystem::current_path();
    const std::filesystem::path work = logDir / "end-to-end-take";
    makeWorkFolder(work);
    std::filesystem::current_path(work);

    MessageRecorder messages;
    FileRequest takeRequest;
    bool optionShown = false;
    // One chooser serves two dialogs and tells them apart by mode: opening gets the song, the
    // other request is the one to save the take. Whether the option was offered is noted here,
    // because the copied request keeps only a pointer, whose target need not outlive the call.
    auto previousChooser = setFileChooser([&](QWidget*, const FileRequest& request) {
        if (request.mode == FileRequest::Mode::Open)
            return std::optional<std::filesystem::path>(work / "song.mid");
        takeRequest = request;
        optionShown = request.optionChecked != nullptr;
        if (request.optionChecked)
            *request.optionChecked = true; // the whole song with the take
        // The name has no suffix, yet the file looked for later is "my take.mid", so the program
        // has to add the suffix from its own request.
        return std::optional<std::filesystem::path>(work / "my take");
    });

    auto dlg = std::make_unique<CTonelaneDlg>();
    dlg->Create();
    dlg->show();
    QTest::mouseClick(dlg->GetDlgItem(IDC_OPEN_MIDI), Qt::LeftButton);
    ASSERT_EQ(dlg->noteList.itemCount(), 3);

    bool wasOver = false;
    std::wstring notice;
    int recorded = 0;
    QTimer::singleShot(0, [&] {
        if (auto* options = qobject_cast<CDialog*>(QApplication::activeModalWidget()))
            QTest::mouseClick(options->GetDlgItem(IDOK), Qt::LeftButton);
    });
    QTimer::singleShot(50, [&] {
        if (!waitUntil([] { return playWindow() != nullptr; }, 10000))
            return;
        PlayGLWindow* window = playWindow();
        PlayState* state = PlayState::instance();
        waitUntil([&] { return state->transport.countdown <= 0.0; }, 10000);
        // Two keys only, so that the take differs from the melody: two recorded notes, and later
        // four note events in the saved track.
        for (Qt::Key key : {Qt::Key_A, Qt::Key_D}) {
            QTest::keyPress(window, key);
            QTest::qWait(100);
            QTest::keyRelease(window, key);
            QTest::qWait(50);
        }
        wasOver = waitUntil([&] { return state->songOver; }, 15000);
        recorded = state->input.recordCount;
        QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
        // The notice is the sign that the save command has finished. It is copied at once, because
        // the play state is not consulted after the window has closed.
        waitUntil([&] { return !state->takeNotice.empty(); }, 2000);
        notice = state->takeNotice;
        QTest::qWait(100); // a frame with the confirmation
        window->grabFramebuffer().save(QString::fromStdString((logDir / "play-window-take.png").string()));
        QTest::keyClick(window, Qt::Key_Escape);
    });
    QTest::mouseClick(dlg->GetDlgItem(IDC_PLAY), Qt::LeftButton);
    dlg.reset();
    setFileChooser(previousChooser);
    std::filesystem::current_path(logDir);

    EXPECT_TRUE(wasOver);
    EXPECT_EQ(recorded, 2);
    // Saving offers MIDI files alone, with no entry for all files.
    EXPECT_EQ(translateFilter(takeRequest.filter).toStdString(), "MIDI Files (*.mid)");
    EXPECT_TRUE(takeRequest.overwritePrompt);
    EXPECT_TRUE(optionShown);
    EXPECT_EQ(notice, L"Take saved: my take.mid");
    EXPECT_TRUE(messages.messages.empty());
    const auto saved = work / "my take.mid";
    ASSERT_TRUE(std::filesystem::exists(saved));
    std::ifstream in(saved, std::ios::binary);
    const SmfBytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MIDIFile back;
    ASSERT_TRUE(back.load(image.data(), image.size()));
    EXPECT_EQ(back.trackCount, 2 + 3); // tempo, take, and the song's three tracks
    EXPECT_EQ(back.tracks[1]->name, L"Melody Channel 1 (take)");
    // The song's own tracks follow the take in their old order: 2 is the one with the tempo, 3 the
    // melody and 4 the bass.
    EXPECT_EQ(back.tracks[3]->name, L"Melody");
    int takeNotes = 0;
    for (const MIDIEvent* event : back.tracks[1]->events)
        takeNotes += event->isNote() ? 1 : 0;
    EXPECT_EQ(takeNotes, 4); // two notes, each on and off
}

// "Wait for my notes" on the program's own dialogs and play window: offered off,
// checked it makes the song stand at the first note until its key is played, the
// song over line tells the stands, and the next opening of the options shows it
// still checked.
TEST(EndToEnd, WaitForMyNotesStandsUntilTheKeysArePlayedAndStaysChosen)
{
    TONELANE_NEED_REAL(haveDisplay(), "no X display (run under xvfb-run)");
    TONELANE_NEED_REAL(QOpenGLContext().create(), "no OpenGL context can be made on this display");
    TONELANE_NEED_REAL(!findSoundFont().empty(), "no General MIDI SoundFont is installed");
    const std::filesystem::path logDir = std::filesystem::current_path();
    const std::filesystem::path work = logDir / "end-to-end-wait";
    makeWorkFolder(work);
    std::filesystem::current_path(work);
    // The chooser opens the song in the folder.

    auto previousChooser = setFileChooser([&](QWidget*, const FileRequest&) {
        return std::optional<std::filesystem::path>(work / "song.mid");
    });
    MessageRecorder messages;
    auto dlg = std::make_unique<CTonelaneDlg>();
    dlg->Create();
    dlg->show();
    QTest::mouseClick(dlg->GetDlgItem(IDC_OPEN_MIDI), Qt::LeftButton);

    // Gives null if the dialog has no such button, so both timers test the result before using it.
    auto waitCheck = [](CDialog* options) { return qobject_cast<QAbstractButton*>(options->GetDlgItem(IDC_OPT_WAIT)); };
    QString label;
    bool offAtFirst = false, stoodAtFirstNote = false, wasOver = false, keptChecked = false;
    std::wstring timingLine;
    QTimer::singleShot(0, [&] {
        auto* options = qobject_cast<CDialog*>(QApplication::activeModalWidget());
        if (!options || !waitCheck(options))
            return;
        label = waitCheck(options)->text();
        // Read before the click below, which turns the option on.
        offAtFirst = !waitCheck(options)->isChecked();
        QTest::mouseClick(waitCheck(options), Qt::LeftButton);
        QTest::mouseClick(options->GetDlgItem(IDOK), Qt::LeftButton);
    });
    QTimer::singleShot(50, [&] {
        PlayGLWindow* const window = waitUntil([] { return playWindow() != nullptr; }, 10000) ? playWindow() : nullptr;
        PlayState* const state = PlayState::instance();
        if (!window || !waitUntil([&] { return state->transport.countdown <= 0.0; }, 10000))
            return;
        QTest::qWait(3000); // the clock's two seconds up to the first note, and one more
        // The first note is at time 0, and without a key the song must stand exactly there. A
        // clock that ran on would be about a second past it by now, so the comparison needs no
        // tolerance.
        stoodAtFirstNote = state->shownTime() == 0.0;
        window->grabFramebuffer().save(QString::fromStdString((logDir / "play-window-wait.png").string()));
        // The whole melody in order: 60, 62, 64, 62. The second S is needed, because the song
        // waits at the last note too and would not end without it. In the tests above the clock
        // runs on by itself, so fewer keys are enough there.
        for (Qt::Key key : {Qt::Key_A, Qt::Key_S, Qt::Key_D, Qt::Key_S}) {
            QTest::keyPress(window, key);
            QTest::qWait(100);
            QTest::keyRelease(window, key);
            QTest::qWait(300);
        }
        wasOver = waitUntil([&] { return state->songOver; }, 15000);
        // Only a finished song is asked for its lines. Otherwise timingLine stays empty, and the
        // check for its beginning fails instead of back() being called on a list that may have
        // none.
        if (wasOver)
            timingLine = state->takeTimingLines().back();
        QTest::keyClick(window, Qt::Key_Escape);
    });
    QTest::mouseClick(dlg->GetDlgItem(IDC_PLAY), Qt::LeftButton);

    // Queued only now that the first play has returned. Set up together with the timers above, it
    // would have fired in the first options dialog.
    QTimer::singleShot(0, [&] {
        auto* options = qobject_cast<CDialog*>(QApplication::activeModalWidget());
        if (!options || !waitCheck(options))
            return;
        keptChecked = waitCheck(options)->isChecked();
        // Cancel leaves the options without starting another play, so the click on Play below
        // returns with no window to close.
        QTest::mouseClick(options->GetDlgItem(IDCANCEL), Qt::LeftButton);
    });
    QTest::mouseClick(dlg->GetDlgItem(IDC_PLAY), Qt::LeftButton);
    dlg.reset();
    setFileChooser(previousChooser);
    std::filesystem::current_path(logDir);

    EXPECT_EQ(label.toStdString(), "Wait for my notes");
    EXPECT_TRUE(offAtFirst);
    EXPECT_TRUE(stoodAtFirstNote);
    EXPECT_TRUE(wasOver);
    // Position 0 means that the line begins with these words; an empty line gives npos and fails.
    EXPECT_EQ(timingLine.find(L"Waited: "), 0u);
    EXPECT_TRUE(keptChecked);
    EXPECT_TRUE(messages.messages.empty());
}
