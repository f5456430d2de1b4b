#include "AppTestSupport.h"
#include "FakeGamepad.h"
#include "FakeMidiPorts.h"
#include "FakePlayWindow.h"
#include "MessageRecorder.h"
#include "Resources.h"
#include "TonelaneDlg.h"

#include "GamepadInput.h"
#include "MIDIDevices.h"
#include "MIDIFile.h"
#include "NoteMap.h"
#include "PlayState.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Rows = std::vector<std::vector<std::wstring>>;

// The fakes and recorders are declared before the dialog, so they exist when SetUp creates it and
// are still there when it goes away. Tests reach into the dialog's own controls and fields, but
// change the outside world through these members.
struct MainDialog : ::testing::Test {
    FakeMidiSetup midi{{L"Synth Out"}, {L"Keys In"}};
    FakeGamepadSetup pads;
    // Holding the controller here keeps it alive after a test clears the backend's list, so its
    // released flag can still be read.
    std::shared_ptr<FakeController> pad = pads.backend->add(L"Pad One");
    MessageRecorder messages;
    ChooserStub chooser;
    OpenerStub opener;
    TempFolder folder;
    std::unique_ptr<CTonelaneDlg> dlg;

    void SetUp() override
    {
        // The map is reached through a static instance, so lanes listed by an earlier dialog would
        // still be there. It has to go before the new dialog is created.
        NoteMap::destroy();
        dlg = std::make_unique<CTonelaneDlg>();
        dlg->Create();
        dlg->show();
    }
    // Resetting an empty pointer does nothing, so a test may call this itself and the framework
    // may call it again afterwards.
    void TearDown() override { dlg.reset(); }

    // The click goes to the real button, so a disabled one does not react. Tests that need a
    // command regardless of its button's state call OnCommand directly.
    void click(int id) { QTest::mouseClick(dlg->GetDlgItem(id), Qt::LeftButton); }
    // The path is queued first because the chooser is asked while the click is still running. A
    // click on Open MIDI with no answer queued counts as a cancelled dialog.
    void open(const std::filesystem::path& path)
    {
        chooser.answers.push_back(path);
        click(IDC_OPEN_MIDI);
    }
    void open(const SmfBytes& bytes, const std::string& name = "song.mid") { open(folder.file(name, bytes)); }
    // Qt emits activated when the user picks an entry, not when the index is set by code, so the
    // signal is sent by hand. That also lets a test pick the part that is already shown, where the
    // index would not change at all.
    void choosePart(int index)
    {
        dlg->partList.widget()->setCurrentIndex(index);
        emit dlg->partList.widget()->activated(index);
    }
    // Clearing first makes the selection exactly the given rows; an empty list leaves nothing
    // selected.
    void select(std::initializer_list<int> rows)
    {
        dlg->noteList.widget()->clearSelection();
        for (int r : rows)
            dlg->noteList.setSelected(r, true);
    }
    // The search starts from -1, before the first row, and continues from the last hit until a
    // negative result says there are no more selected rows.
    std::vector<int> selection() const
    {
        std::vector<int> out;
        for (int r = dlg->noteList.nextSelected(-1); r >= 0; r = dlg->noteList.nextSelected(r))
            out.push_back(r);
        return out;
    }
    // Takes the text of the six columns as a snapshot that can be compared before and after a
    // command. The column numbers used with cell() are the same: 0 note, 1 occurrences, 2 use, 3
    // keyboard, 4 MIDI, 5 gamepad.
    Rows rows() const
    {
        Rows out;
        for (int r = 0; r < dlg->noteList.itemCount(); ++r) {
            out.emplace_back();
            for (int c = 0; c < 6; ++c)
                out.back().push_back(dlg->noteList.itemText(r, c));
        }
        return out;
    }
    std::wstring cell(int row, int column) const { return dlg->noteList.itemText(row, column); }
    std::vector<std::wstring> parts() const
    {
        std::vector<std::wstring> out;
        for (int i = 0; i < dlg->partList.count(); ++i)
            out.push_back(dlg->partList.text(i));
        return out;
    }
    // Answers the capture dialog the command opens with a key press.
    void pressInNextModal(Qt::Key key)
    {
        // The key goes to the focused child if the box has one, otherwise to the box itself. The
        // handler runs after this method has returned, so it copies the key instead of referring
        // to the parameter.
        onNextModal([key](QDialog* d) { QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, key); });
    }
};

const std::wstring kNoSong = L"No valid MIDI file has been loaded";

} // namespace

// The window check shows that creating the dialog also registers it with the shared gamepad
// holder. The song object exists from the start but is not valid, so tests may read its valid flag
// before anything is opened.
TEST_F(MainDialog, StartsEmptyWithTheDevicesListed)
{
    EXPECT_EQ(dlg->windowTitle().toStdString(), "Tonelane");
    EXPECT_EQ(dlg->fileNameLabel.windowText(), L"MIDI Filename");
    EXPECT_EQ(dlg->partList.count(), 0);
    EXPECT_EQ(dlg->noteList.itemCount(), 0);
    ASSERT_NE(dlg->song, nullptr);
    EXPECT_FALSE(dlg->song->valid);
    EXPECT_EQ(dlg->midiInList.text(dlg->midiInList.curSel()), L"Keys In");
    EXPECT_EQ(dlg->gamepadList.text(dlg->gamepadList.curSel()), L"Pad One");
    EXPECT_EQ(GamepadInput::instance()->window, dlg.get());
    auto* header = dlg->noteList.widget()->headerItem();
    std::vector<std::string> headings;
    for (int c = 0; c < dlg->noteList.widget()->columnCount(); ++c)
        headings.push_back(header->text(c).toStdString());
    EXPECT_EQ(headings, (std::vector<std::string>{"Note", "Occurs", "Use", "Keyboard", "MIDI", "Gamepad"}));
    EXPECT_TRUE(messages.messages.empty());
}

// Open MIDI's dialog starts where the demo song is (for a program in its build
// tree, the source's examples/), then where the last song of this run was, as
// long as that folder is still there.
TEST_F(MainDialog, OpenMidiStartsInTheDemoFolderThenWhereTheLastSongWas)
{
    const std::filesystem::path examples = std::filesystem::path(TONELANE_SOURCE_DIR) / "examples";
    ASSERT_TRUE(std::filesystem::is_regular_file(examples / "first-light.mid"));
    const std::filesystem::path other = folder.path / "other songs";
    std::filesystem::create_directories(other);
    // The file is created in the temporary folder itself and then moved, so the broken song lies
    // in a folder of its own that can be deleted later without touching the good song.
    const std::filesystem::path refused = folder.file("broken.mid", SmfBytes{'n', 'o', 't'});
    std::filesystem::rename(refused, other / "broken.mid");

    click(IDC_OPEN_MIDI); // cancelled: nothing opened, the next start is the same
    click(IDC_OPEN_MIDI);
    open(twoPartSong());
    click(IDC_OPEN_MIDI);
    open(other / "broken.mid"); // refused by the reader, but its folder was opened
    messages.clear();
    click(IDC_OPEN_MIDI);
    std::filesystem::remove_all(other);
    click(IDC_OPEN_MIDI);
    // This path's folder does not exist, so the request after it starts in the examples again. The
    // file could not be opened either, which is why the label checked at the end still names
    // broken.mid.
    open(folder.path / "no such folder" / "song.mid");
    messages.clear();
    click(IDC_OPEN_MIDI);

    // Nine requests are expected, one per click. The first three start in the examples, the next
    // two beside song.mid, the sixth in the other folder, and the last three in the examples again
    // because the remembered folder is gone. Normalizing the paths keeps differences in spelling,
    // such as dot segments, out of the comparison.
    std::vector<std::filesystem::path> starts;
    for (const FileRequest& request : chooser.requests)
        starts.push_back(request.startFolder.lexically_normal());
    EXPECT_EQ(starts, (std::vector<std::filesystem::path>{examples, examples, examples, folder.path, folder.path,
                                                          other, examples, examples, examples}));
    EXPECT_EQ(dlg->fileNameLabel.windowText(), (other / "broken.mid").wstring());
}

// Every refusal in its order: the first failing check is shown and nothing changes.
TEST_F(MainDialog, CommandsRefuseInTheirOrder)
{
    // One refusal: prepare brings a fresh dialog into the state to be refused without raising a
    // message itself, then the command must show exactly this caption and text.
    struct Case {
        const char* name;
        std::function<void(MainDialog&)> prepare;
        int command;
        const wchar_t* caption;
        std::wstring text;
    };
    auto none = [](MainDialog&) {};
    // Empties the device in the shared holder, so the dialog still lists the pad by name while no
    // gamepad is in use.
    auto noPad = [](MainDialog&) { GamepadInput::instance()->device.reset(); };
    auto song = [](MainDialog& t) { t.open(melodySong({60, 62, 64, 65})); };
    // Builds a prepare step that opens four notes and selects the given rows. The rows are copied
    // into a vector because the array behind an initializer list is gone by the time the step
    // runs.
    auto sel = [song](std::initializer_list<int> rows, bool withPad = true) {
        std::vector<int> list(rows);
        return [song, list, withPad](MainDialog& t) {
            song(t);
            t.dlg->noteList.widget()->clearSelection();
            for (int r : list)
                t.dlg->noteList.setSelected(r, true);
            if (!withPad)
                GamepadInput::instance()->device.reset();
        };
    };
    std::vector<Case> cases;
    for (int id : {IDC_ARRANGE_UP, IDC_ARRANGE_DOWN, IDC_SWAP, IDC_MARK, IDC_MARK_ALL, IDC_UNMARK,
                   IDC_UNMARK_ALL, IDC_MAP_KEYBOARD, IDC_REMAP_MIDI, IDC_AUTO_MAP, IDC_PLAY})
        cases.push_back({"no song", none, id, L"Error", kNoSong});
    // Both conditions fail here, and the missing song must win. The later case with neither a
    // selection nor a pad does the same for the order of those two checks.
    cases.push_back({"no song before no gamepad", noPad, IDC_MAP_GAMEPAD, L"Error", kNoSong});
    const std::wstring one = L"Only one note should be selected";
    const std::wstring two = L"Two notes must be selected to swap positions";
    const std::wstring noneSel = L"No notes have been selected";
    cases.push_back({"up, none selected", sel({}), IDC_ARRANGE_UP, L"Error", one});
    cases.push_back({"up, two selected", sel({1, 2}), IDC_ARRANGE_UP, L"Error", one});
    cases.push_back({"down, two selected", sel({1, 2}), IDC_ARRANGE_DOWN, L"Error", one});
    // With four notes the rows run from 0 to 3, so row 0 cannot go up and row 3 cannot go down.
    // These two are warnings, while the wrong number of selected rows is an error.
    cases.push_back({"up, first row", sel({0}), IDC_ARRANGE_UP, L"Warning", L"Cannot move this up any further"});
    cases.push_back({"down, last row", sel({3}), IDC_ARRANGE_DOWN, L"Warning", L"Cannot move this down any further"});
    cases.push_back({"swap, one selected", sel({1}), IDC_SWAP, L"Error", two});
    cases.push_back({"swap, three selected", sel({0, 1, 2}), IDC_SWAP, L"Error", two});
    for (int id : {IDC_MARK, IDC_UNMARK, IDC_MAP_KEYBOARD, IDC_REMAP_MIDI})
        cases.push_back({"nothing selected", sel({}), id, L"Error", noneSel});
    cases.push_back({"pad, nothing selected, no pad", sel({}, false), IDC_MAP_GAMEPAD, L"Error", noneSel});
    cases.push_back({"pad, no gamepad", sel({0}, false), IDC_MAP_GAMEPAD, L"Error", L"No gamepad is connected."});
    // Our own refusal: a valid song without any note has no part to play.
    cases.push_back({"play, no parts", [](MainDialog& t) {
                         // The track holds a tempo and its end but no notes, so the song passes
                         // the validity check and the refusal comes from the empty part list
                         // instead.
                         SmfTrack empty;
                         empty.tempo(0, 500000).end();
                         t.open(SmfBuilder(1, 480).track(empty).build());
                     },
                     IDC_PLAY, L"Error", L"This MIDI file has no notes to play"});

    for (const Case& c : cases) {
        // The framework has already run SetUp once, so the first pass replaces that dialog. From
        // then on each case has its own dialog and an empty note map, and nothing carries over
        // from the case before.
        SetUp();
        c.prepare(*this);
        // If preparing had already shown a message, the count of one below could not be put down
        // to the command.
        ASSERT_TRUE(messages.messages.empty()) << c.name;
        const Rows before = rows();
        const std::vector<int> selectedBefore = selection();
        click(c.command);
        ASSERT_EQ(messages.messages.size(), 1u) << c.name << " " << c.command;
        EXPECT_EQ(messages.messages[0].caption, c.caption) << c.name << " " << c.command;
        EXPECT_EQ(messages.messages[0].text, c.text) << c.name << " " << c.command;
        EXPECT_EQ(rows(), before) << c.name << " " << c.command;
        EXPECT_EQ(selection(), selectedBefore) << c.name << " " << c.command;
        messages.clear();
        TearDown();
        // Some cases took the device out of the shared holder. A new holder and an attached pad
        // let the next case start with a gamepad connected.
        GamepadInput::destroy();
        pads.backend->controllers[0]->attached = true;
    }
}

// A track without a name holding notes on channels 1 and 10; the drum part shows
// drum names where the table has them and note names elsewhere.
TEST_F(MainDialog, OpenListsThePartsAndTheDrumPartShowsDrumNames)
{
    open(twoPartSong());
    EXPECT_EQ(dlg->fileNameLabel.windowText(), (folder.path / "song.mid").wstring());
    EXPECT_EQ(parts(), (std::vector<std::wstring>{L"Track 0 Channel 1", L"Track 0 Channel 10"}));
    EXPECT_EQ(dlg->partList.curSel(), 0);
    // The item data is the channel counted from zero, so the part shown as Channel 10 carries 9,
    // the same value selectedChannel takes when it is picked.
    EXPECT_EQ(dlg->partList.itemData(1), 9);
    EXPECT_EQ(rows(), (Rows{{L"C4", L"2", L"use", L"A", L"", L""},
                            {L"D4", L"1", L"use", L"S", L"", L""},
                            {L"E4", L"1", L"use", L"D", L"", L""}}));

    choosePart(1);
    EXPECT_EQ(dlg->selectedChannel, 9);
    ASSERT_EQ(dlg->noteList.itemCount(), 3);
    EXPECT_EQ(cell(0, 0), L"F1#"); // note 30 is outside the drum table
    EXPECT_EQ(cell(1, 0), L"Bass Drum 1");
    EXPECT_EQ(cell(1, 1), L"3");
    EXPECT_EQ(cell(2, 0), L"Acoustic Snare");

    // Picking the shown part again keeps what was done to it; another part rebuilds.
    select({0});
    click(IDC_UNMARK);
    choosePart(1);
    EXPECT_EQ(cell(0, 2), L"");
    choosePart(0);
    EXPECT_EQ(cell(0, 0), L"C4");
    EXPECT_TRUE(messages.messages.empty());
}

// A file that can be read but is not a song replaces the name and empties the part list, yet the
// note rows stay. Commands on notes check the song and refuse, while saving and loading mappings
// work on the note map alone and so still succeed.
TEST_F(MainDialog, RefusedFileKeepsTheOldNotesAndMappingsStillWork)
{
    open(twoPartSong());
    const Rows before = rows();
    open(SmfBytes{'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'n', 'g'}, "broken.mid");
    EXPECT_FALSE(messages.messages.empty()); // the reader says why
    messages.clear();
    EXPECT_EQ(dlg->fileNameLabel.windowText(), (folder.path / "broken.mid").wstring());
    EXPECT_EQ(dlg->partList.count(), 0);
    EXPECT_EQ(rows(), before);
    for (int id : {IDC_ARRANGE_UP, IDC_MARK, IDC_MAP_KEYBOARD, IDC_PLAY}) {
        click(id);
        EXPECT_EQ(messages.texts(), std::vector<std::wstring>{kNoSong}) << id;
        messages.clear();
    }

    const auto saved = folder.path / "kept.csv";
    chooser.answers.push_back(saved);
    click(IDC_SAVE_MAPPINGS);
    EXPECT_EQ(messages.texts(), std::vector<std::wstring>{L"Save Successful"});
    EXPECT_TRUE(std::filesystem::exists(saved));
    // The map is changed behind the list's back, both in its marks and in its lane order. Loading
    // must therefore restore both and refresh the rows for them to equal the earlier snapshot.
    NoteMap::instance()->setAllMarks(false);
    NoteMap::instance()->swapLanes(0, 2);
    chooser.answers.push_back(saved);
    click(IDC_LOAD_MAPPINGS);
    EXPECT_EQ(rows(), before);
}

// A mapping file that is not one changes nothing the player sees or did: the rows,
// the marks and bindings behind them, and the lanes a good file loads into later.
// A FIFO is refused at once instead of waiting for a writer.
TEST_F(MainDialog, LoadMappingsOfABadFileKeepsTheListAsItWas)
{
    open(twoPartSong());
    const auto saved = folder.path / "good.csv";
    chooser.answers.push_back(saved);
    click(IDC_SAVE_MAPPINGS);
    const Rows atSave = rows();
    // Row 0 is unmarked and then moved to row 1, so the list differs from the saved file in a mark
    // and in its order. Without that difference, a bad load that reset the list could pass as one
    // that changed nothing.
    select({0});
    click(IDC_UNMARK);
    click(IDC_ARRANGE_DOWN);
    const Rows before = rows();
    ASSERT_NE(before, atSave);
    messages.clear();

    const std::filesystem::path fifo = folder.path / "pipe.csv";
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, and no one
    // does here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& bad : {folder.file("random.csv", {'x', 'y', ',', 'z', '\n'}), folder.file("empty.csv", {}), fifo}) {
        alarm(10); // a hang ends the test instead of the suite's time
        chooser.answers.push_back(bad);
        click(IDC_LOAD_MAPPINGS);
        alarm(0);
        ASSERT_EQ(messages.messages.size(), 1u) << bad;
        // The two refusals differ in their reason: the FIFO is turned away as a file that cannot
        // be opened, while the random and the empty file are opened and then fail on their format.
        EXPECT_EQ(messages.messages[0].text, (bad == fifo ? L"Unable to open file " : L"The file format is incompatible ") +
                                                 bad.wstring());
        EXPECT_EQ(rows(), before) << bad;
        messages.clear();
    }

    // The good file is loaded last, so it also shows that three failed loads left the lanes in a
    // state from which the saved order and marks can be restored.
    chooser.answers.push_back(saved);
    click(IDC_LOAD_MAPPINGS);
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_EQ(rows(), atSave);
}

// A valid song without a single note has no part; its note list is empty, not the
// previous song's, so nothing acts on lanes the loaded song does not have.
TEST_F(MainDialog, ValidSongWithoutNotesEmptiesTheNoteList)
{
    open(twoPartSong());
    // Leaves the second part chosen and its drum notes listed, so rows left over from the earlier
    // song would be noticed once the silent one is open.
    choosePart(1);
    SmfTrack empty;
    empty.name(0, "Silence").tempo(0, 500000).end();
    open(SmfBuilder(1, 480).track(empty).build(), "silent.mid");
    EXPECT_TRUE(dlg->song->valid);
    EXPECT_EQ(dlg->partList.count(), 0);
    EXPECT_EQ(dlg->noteList.itemCount(), 0);
    EXPECT_EQ(NoteMap::instance()->listedCount, 0);
    // The song is valid, so Mark All is not refused. It finds zero listed lanes and must end
    // quietly without bringing rows back.
    click(IDC_MARK_ALL);
    EXPECT_EQ(dlg->noteList.itemCount(), 0);
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(MainDialog, FilesThatCannotBeOpenedAreReportedWithTheirCause)
{
    std::filesystem::create_directories(folder.path / "folder.mid");
    // The expected number depends on what is wrong with the path: 2 when just the file is missing,
    // 3 when its folder is missing too, and 5 when the path names a folder.
    struct Case {
        std::filesystem::path path;
        unsigned cause;
    } cases[] = {
        {folder.path / "missing.mid", 2},
        {folder.path / "no-such-folder" / "song.mid", 3},
        {folder.path / "folder.mid", 5},
    };
    for (const Case& c : cases) {
        open(c.path);
        const std::wstring expected = L"Can't open file " + c.path.wstring() + L", error = " +
                                      std::to_wstring(c.cause) + L"\n";
        ASSERT_EQ(messages.messages.size(), 1u) << c.path;
        EXPECT_EQ(messages.messages[0].caption, L"Error");
        EXPECT_EQ(messages.messages[0].text, expected);
        // The label keeps its initial text because no file was opened. A file that opens but is
        // refused by the reader does change the label.
        EXPECT_EQ(dlg->fileNameLabel.windowText(), L"MIDI Filename");
        messages.clear();
    }
    // A path with a percent sign is text, never a format.
    open(folder.path / "100%s%n.mid");
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_NE(messages.messages[0].text.find(L"100%s%n.mid"), std::wstring::npos);
}

TEST_F(MainDialog, ArrangeAndSwapMoveLanesAndTheSelectionFollows)
{
    // The notes show as C4, D4, E4 and F4. For note 62, 62 / 12 is 5, less one gives octave 4, and
    // the remainder 2 is D.
    open(melodySong({60, 62, 64, 65}));
    auto notes = [&] {
        std::vector<std::wstring> out;
        for (int r = 0; r < dlg->noteList.itemCount(); ++r)
            out.push_back(cell(r, 0));
        return out;
    };
    select({1});
    click(IDC_ARRANGE_UP);
    EXPECT_EQ(notes(), (std::vector<std::wstring>{L"D4", L"C4", L"E4", L"F4"}));
    EXPECT_EQ(selection(), std::vector<int>{0});
    EXPECT_EQ(cell(0, 3), L"S"); // the key travels with its note

    // Nothing is selected anew between the two clicks. D4 goes from row 0 to row 1 and then to row
    // 2, which works because the selection follows the moved lane; if it stayed on row 0, the
    // second click would move C4 instead.
    click(IDC_ARRANGE_DOWN);
    click(IDC_ARRANGE_DOWN);
    EXPECT_EQ(notes(), (std::vector<std::wstring>{L"C4", L"E4", L"D4", L"F4"}));
    EXPECT_EQ(selection(), std::vector<int>{2});

    select({0, 3});
    click(IDC_SWAP);
    EXPECT_EQ(notes(), (std::vector<std::wstring>{L"F4", L"E4", L"D4", L"C4"}));
    EXPECT_EQ(selection(), (std::vector<int>{0, 3}));
    EXPECT_TRUE(messages.messages.empty());
}

// Marking adds to what is already marked, and unmarking row 2 touches that row alone. The two
// commands for the whole list ignore the selection, so Unmark All runs here before anything is
// selected.
TEST_F(MainDialog, MarkAndUnmarkChangeOnlyTheirRows)
{
    open(melodySong({60, 62, 64}));
    click(IDC_UNMARK_ALL);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(cell(r, 2), L"") << r;
    select({0, 2});
    click(IDC_MARK);
    EXPECT_EQ(cell(0, 2), L"use");
    EXPECT_EQ(cell(1, 2), L"");
    EXPECT_EQ(cell(2, 2), L"use");
    select({2});
    click(IDC_UNMARK);
    EXPECT_EQ(cell(2, 2), L"");
    click(IDC_MARK_ALL);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(cell(r, 2), L"use") << r;
}

// The key comes off the lane that had it, and with several rows selected only the
// first gets it.
TEST_F(MainDialog, MapKeyboardStealsTheKeyForTheFirstSelectedRow)
{
    open(melodySong({60, 62, 64}));
    // Starting from 2 makes the change visible: a successful keyboard mapping sets the kind to 0.
    // Remapping MIDI sets it to 1 and mapping a gamepad button sets it to 2.
    dlg->playOptions.interfaceKind = 2;
    select({1, 2});
    // The three lanes start with the keys A, S and D. Pressing A for rows 1 and 2 takes it from
    // row 0, replaces the S of row 1 and leaves D on row 2.
    pressInNextModal(Qt::Key_A);
    click(IDC_MAP_KEYBOARD);
    EXPECT_EQ(cell(0, 3), L"");
    EXPECT_EQ(cell(1, 3), L"A");
    EXPECT_EQ(cell(2, 3), L"D");
    EXPECT_EQ(dlg->playOptions.interfaceKind, 0);

    // Cancelled: nothing changes.
    dlg->playOptions.interfaceKind = 2;
    const Rows before = rows();
    onNextModal([](QDialog* d) { d->close(); });
    click(IDC_MAP_KEYBOARD);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(dlg->playOptions.interfaceKind, 2);
}

// The capture dialog names the note it binds as the note list shows it, drum names
// included, under its own prompt.
TEST_F(MainDialog, MapKeyboardNamesTheNoteItBinds)
{
    open(twoPartSong());
    struct Case {
        int part, row;
        std::wstring shown;
    } cases[] = {{0, 1, L"D4"}, {1, 1, L"Bass Drum 1"}};
    for (const Case& c : cases) {
        choosePart(c.part);
        select({c.row});
        // The labels are read inside the handler, while the capture box still exists; the key
        // press that follows ends the capture. The list may be captured by reference because the
        // click below does not return before the handler has run.
        QStringList texts;
        onNextModal([&texts](QDialog* d) {
            for (const QLabel* label : d->findChildren<QLabel*>())
                texts.push_back(label->text());
            QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, Qt::Key_Z);
        });
        click(IDC_MAP_KEYBOARD);
        EXPECT_TRUE(texts.contains(QStringLiteral("Press any key to map the note."))) << texts.join('|').toStdString();
        EXPECT_TRUE(texts.contains(QStringLiteral("Note: ") + QString::fromStdWString(c.shown)))
            << texts.join('|').toStdString();
        EXPECT_EQ(cell(c.row, 3), L"Z");
    }
}

TEST_F(MainDialog, RemapMidiExchangesInputNotes)
{
    open(melodySong({60, 62, 64}));
    // Plays a note while the capture box is open, when the input port already exists. Delivery
    // comes from a second thread, as it would from a MIDI driver. The dialog's thread waits in
    // join, so deliver must not wait for that thread in turn or both would hang.
    auto playNote = [this](int note) {
        onNextModal([this, note](QDialog*) {
            FakeMidiInputPort* port = midi.inputs->last;
            std::thread driver([port, note] { port->deliver(packShort(0x90, static_cast<std::uint8_t>(note), 100), 0); });
            driver.join();
        });
    };
    // Row 0 answers to 60 and row 1 to 62. Playing 62 gives it to row 0, and row 1 receives the 60
    // that row 0 gave up, so no two lanes share an input note. Row 2 keeps its own note, which is
    // shown as an empty cell.
    select({0});
    playNote(62);
    click(IDC_REMAP_MIDI);
    EXPECT_EQ(cell(0, 4), L"62");
    EXPECT_EQ(cell(1, 4), L"60");
    EXPECT_EQ(cell(2, 4), L"");
    EXPECT_EQ(dlg->playOptions.interfaceKind, 1);
    EXPECT_FALSE(MIDIDevices::instance()->inputOpen());

    // Back again: both lanes answer to their own notes, shown as empty cells.
    select({0});
    playNote(60);
    click(IDC_REMAP_MIDI);
    EXPECT_EQ(cell(0, 4), L"");
    EXPECT_EQ(cell(1, 4), L"");

    // Cancelled: the main dialog closes the input the capture left open.
    midi.inputs->steps.clear();
    onNextModal([](QDialog* d) { d->close(); });
    click(IDC_REMAP_MIDI);
    EXPECT_FALSE(MIDIDevices::instance()->inputOpen());
    EXPECT_EQ(midi.inputs->steps, (std::vector<std::string>{"open 0", "start 0", "stop 0", "reset 0", "close 0"}));
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(MainDialog, MapGamepadStealsTheButton)
{
    open(melodySong({60, 62, 64}));
    // The button is held down before the click, so the mapping finds it without a modal handler
    // being queued.
    pad->down[3] = true;
    select({0});
    click(IDC_MAP_GAMEPAD);
    EXPECT_EQ(cell(0, 5), L"3");
    // Button 3 is still down, so the second lane captures the same button and the first one loses
    // it.
    select({1});
    click(IDC_MAP_GAMEPAD);
    EXPECT_EQ(cell(0, 5), L"");
    EXPECT_EQ(cell(1, 5), L"3");
    EXPECT_EQ(dlg->playOptions.interfaceKind, 2);
    pad->down[3] = false;
    pad->down[0] = true;
    select({2});
    click(IDC_MAP_GAMEPAD);
    EXPECT_EQ(cell(2, 5), L"0"); // button 0 is a button
}

TEST_F(MainDialog, AutoMapUsedWithNothingMarkedClearsEveryKey)
{
    open(melodySong({60, 62, 64, 66}));
    click(IDC_UNMARK_ALL);
    click(IDC_AUTO_MAP);
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(cell(r, 3), L"") << r;
    // Automatic mapping hands keys to marked lanes alone. D4 is now the first of them and gets A,
    // the key C4 had when the song was opened, while the unmarked rows stay empty.
    select({1, 3});
    click(IDC_MARK);
    click(IDC_AUTO_MAP);
    EXPECT_EQ(cell(1, 3), L"A");
    EXPECT_EQ(cell(3, 3), L"W"); // F4# after D4 takes the row above
    EXPECT_EQ(cell(0, 3), L"");
}

TEST_F(MainDialog, SaveAppendsCsvOnlyWhenTheNameHasNoExtension)
{
    // Both answers are queued up front and used up in order, one per click: "maps" becomes
    // maps.csv, and "maps.txt" is kept as it is.
    chooser.answers.push_back(folder.path / "maps");
    chooser.answers.push_back(folder.path / "maps.txt");
    click(IDC_SAVE_MAPPINGS);
    click(IDC_SAVE_MAPPINGS);
    EXPECT_TRUE(std::filesystem::exists(folder.path / "maps.csv"));
    EXPECT_FALSE(std::filesystem::exists(folder.path / "maps"));
    EXPECT_TRUE(std::filesystem::exists(folder.path / "maps.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder.path / "maps.txt.csv"));
    ASSERT_EQ(messages.messages.size(), 2u);
    EXPECT_EQ(messages.messages[0].caption, L"Message");
    EXPECT_EQ(messages.messages[1].text, L"Save Successful");
    ASSERT_EQ(chooser.requests.size(), 2u);
    EXPECT_EQ(chooser.requests[0].mode, FileRequest::Mode::Save);
    EXPECT_TRUE(chooser.requests[0].overwritePrompt);
    EXPECT_EQ(chooser.requests[0].filter, L"Tonelane Map Files (*.csv)|*.csv|All Files (*.*)|*.*||");
    // Not confirmed: nothing written, nothing said.
    click(IDC_SAVE_MAPPINGS);
    EXPECT_EQ(messages.messages.size(), 2u);
    // A failed save is reported by the mapping file alone, never as a success.
    messages.clear();
    chooser.answers.push_back(folder.path / "no-such-folder" / "maps.csv");
    click(IDC_SAVE_MAPPINGS);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].caption, L"Error");
    EXPECT_NE(messages.messages[0].text, L"Save Successful");
}

// The take's save dialog offers "<song name> take.mid" beside the song, and once a
// take was saved elsewhere, that folder for every later take of the run.
TEST_F(MainDialog, TakeDialogProposesTheSongsNameBesideItThenTheLastTakesFolder)
{
    const std::filesystem::path takes = folder.path / "takes";
    std::filesystem::create_directories(takes);
    open(melodySong({60, 62}), "Blue Waltz.mid");
    chooser.answers.push_back(takes / "first.mid");
    // Nothing is written in this test. Accepting the dialog is enough for the folder to be
    // remembered, as the next request already starts in it.
    const std::optional<TakeTarget> first = dlg->chooseTakeTarget();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->path, takes / "first.mid");
    chooser.answers.push_back(std::nullopt); // cancelled: the folder stays
    EXPECT_FALSE(dlg->chooseTakeTarget().has_value());
    // The second song lies in the temporary folder, but the dialog still starts in the takes
    // folder. A new song changes the proposed name, not the remembered place.
    open(melodySong({64}), "Other.mid");
    EXPECT_FALSE(dlg->chooseTakeTarget().has_value());

    struct Asked {
        std::filesystem::path folder, name;
    };
    const Asked expected[] = {{folder.path, "Blue Waltz take.mid"}, {takes, "Blue Waltz take.mid"}, {takes, "Other take.mid"}};
    std::vector<FileRequest> asked;
    // The chooser also recorded the two Open MIDI requests, so the save requests are picked out
    // before they are compared by position.
    for (const FileRequest& request : chooser.requests)
        if (request.mode == FileRequest::Mode::Save)
            asked.push_back(request);
    ASSERT_EQ(asked.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(asked[i].startFolder, expected[i].folder);
        EXPECT_EQ(asked[i].proposedName, expected[i].name);
        EXPECT_EQ(asked[i].optionText, L"Include the song's own tracks");
    }
}

// Both refreshes work without a song. Refresh MIDI lists the inputs anew and says
// when there are none; Refresh Gamepads (its button stays disabled) releases the
// pad in use, searches again and keeps the list when it finds nothing.
TEST_F(MainDialog, RefreshCommandsListTheDevicesAgain)
{
    midi.inputs->names = {L"First In", L"Second In"};
    click(IDC_REFRESH_MIDI);
    EXPECT_EQ(dlg->midiInList.count(), 2);
    EXPECT_EQ(dlg->midiInList.text(dlg->midiInList.curSel()), L"First In");
    EXPECT_TRUE(messages.messages.empty());
    midi.inputs->names.clear();
    click(IDC_REFRESH_MIDI);
    EXPECT_EQ(dlg->midiInList.count(), 0);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].caption, L"Error");
    EXPECT_EQ(messages.messages[0].text, L"There are no MIDI devices");
    messages.clear();

    // Emptying the backend acts as unplugging the pad. The first refresh lets go of the device and
    // finds no other, so the holder is empty while the list still shows the old name.
    pads.backend->controllers.clear();
    // Sent straight to the dialog because a click on the disabled button would do nothing.
    dlg->OnCommand(IDC_REFRESH_GAMEPADS);
    EXPECT_TRUE(pad->released);
    EXPECT_EQ(GamepadInput::instance()->device, nullptr);
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_EQ(dlg->gamepadList.text(dlg->gamepadList.curSel()), L"Pad One");
    pads.backend->add(L"Pad Two");
    dlg->OnCommand(IDC_REFRESH_GAMEPADS);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].caption, L"Message");
    EXPECT_EQ(messages.messages[0].text, L"The gamepad is now recognized");
    EXPECT_EQ(dlg->gamepadList.count(), 1);
    EXPECT_EQ(dlg->gamepadList.text(dlg->gamepadList.curSel()), L"Pad Two");
}

TEST_F(MainDialog, HelpOpensTheInstructionsAsAFileUrl)
{
    const auto previous = std::filesystem::current_path();
    folder.file("Tonelane Instructions.pdf", {'%', 'P', 'D', 'F'});
    // The instructions are found through the working directory, so it is switched for the click.
    // It is put back before the checks, because a failing ASSERT leaves the test at once and would
    // keep the process in the temporary folder.
    std::filesystem::current_path(folder.path);
    click(IDC_HELP_BUTTON);
    std::filesystem::current_path(previous);
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_TRUE(opener.opened[0].isLocalFile());
    // The name contains a space, which may be written differently inside a URL, so the decoded
    // local path is compared.
    EXPECT_EQ(opener.opened[0].toLocalFile().toStdString(), (folder.path / "Tonelane Instructions.pdf").string());
    EXPECT_TRUE(messages.messages.empty());
}

// A keyboard plugged in after the start: the options read the devices again, and
// the one chosen there is the one the play opens and takes its notes from.
TEST_F(MainDialog, KeyboardChosenInTheOptionsPlays)
{
    FakePlayWindowSetup windows;
    midi.inputs->names.clear();
    // The dialog from SetUp has already listed a keyboard. It is destroyed first, and the new one
    // then starts with an empty input list.
    dlg.reset();
    dlg = std::make_unique<CTonelaneDlg>();
    dlg->Create();
    dlg->show();
    ASSERT_EQ(dlg->midiInList.count(), 0);
    midi.inputs->system = std::vector<std::wstring>{L"Synth In", L"Keys In"};
    open(melodySong({60, 62, 64}));

    // An ASSERT inside the body leaves just that function, not the test. The value then stays at
    // -1, which the check further down reports.
    int recorded = -1;
    windows.body = [&](FakePlayWindowPlatform& p) {
        p.ticks(175); // the start-up wait
        ASSERT_NE(midi.inputs->last, nullptr);
        // A short message packs the status into the lowest byte, the note into the next and the
        // velocity into the third: 0x90, 60 and 100 give 0x643C90. The note is counted after pump
        // has let the window handle it.
        midi.inputs->last->deliver(0x90 | 60 << 8 | 100 << 16, 0);
        p.pump();
        recorded = PlayState::instance()->input.recordCount;
    };
    // The options box comes up before the play window, so this handler runs before the body above.
    // Inside it the refresh has to come first, since entry 1 exists only after the devices were
    // read again.
    onNextModal([](QDialog* d) {
        auto* box = static_cast<CPlayOptsBox*>(d);
        QTest::mouseClick(box->GetDlgItem(IDC_OPT_REFRESH_IN), Qt::LeftButton);
        box->midiInList.setCurSel(1);
        QTest::mouseClick(box->GetDlgItem(IDC_OPT_MIDI), Qt::LeftButton);
        QTest::mouseClick(box->GetDlgItem(IDOK), Qt::LeftButton);
    });
    click(IDC_PLAY);
    EXPECT_EQ(messages.texts(), std::vector<std::wstring>{});
    ASSERT_FALSE(midi.inputs->steps.empty());
    // Entry 1 of the new reading is "Keys In", so the first step on the input side must open
    // device 1 and not the first one listed.
    EXPECT_EQ(midi.inputs->steps.front(), "open 1");
    EXPECT_EQ(recorded, 1);
    ASSERT_EQ(dlg->midiInList.count(), 2);
    EXPECT_EQ(dlg->midiInList.text(dlg->midiInList.curSel()), L"Keys In");
}

// The options' reading moved the devices; cancelled, the main list shows that
// reading with the same keyboard chosen, so Remap MIDI opens the one it shows.
TEST_F(MainDialog, CancelledOptionsKeepTheKeyboardChosen)
{
    FakePlayWindowSetup windows;
    open(melodySong({60, 62, 64}));
    // "Keys In" was entry 0 and is entry 1 in the new reading. Holding on to the old position
    // would silently choose "New Keys", so the selection has to follow the name.
    midi.inputs->system = std::vector<std::wstring>{L"New Keys", L"Keys In"};
    onNextModal([](QDialog* d) {
        QTest::mouseClick(static_cast<CDialog*>(d)->GetDlgItem(IDCANCEL), Qt::LeftButton);
    });
    click(IDC_PLAY);
    ASSERT_EQ(dlg->midiInList.count(), 2);
    EXPECT_EQ(dlg->midiInList.curSel(), 1);
    EXPECT_EQ(dlg->midiInList.text(1), L"Keys In");
    EXPECT_EQ(windows.window->windowsCreated, 0);
}

// Without a viewer for the document the player is told where it is, to open it by hand.
TEST_F(MainDialog, HelpWithoutAViewerSaysWhereTheInstructionsAre)
{
    const auto previous = std::filesystem::current_path();
    folder.file("Tonelane Instructions.pdf", {'%', 'P', 'D', 'F'});
    std::filesystem::current_path(folder.path);
    opener.viewerFound = false;
    click(IDC_HELP_BUTTON);
    std::filesystem::current_path(previous);
    // The opener was still asked once; the message with the path comes after that attempt failed.
    EXPECT_EQ(opener.opened.size(), 1u);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].caption, L"Message");
    EXPECT_EQ(messages.messages[0].text, L"No viewer opened the instructions. They are in:\n" +
                                             (folder.path / "Tonelane Instructions.pdf").wstring());
}

TEST_F(MainDialog, CancelledOptionsKeepTheFieldsAndThePlayersPart)
{
    FakePlayWindowSetup windows;
    open(twoPartSong());
    choosePart(1);
    // The box is set to other values than the dialog's, gamepad input and tempo entry 0, and is
    // then cancelled. The dialog's fields must still hold 0 and 2, which shows that the box's
    // choices are taken over on OK alone.
    dlg->playOptions.tempoChoice = 2;
    onNextModal([](QDialog* d) {
        auto* box = static_cast<CPlayOptsBox*>(d);
        QTest::mouseClick(box->GetDlgItem(IDC_OPT_GAMEPAD), Qt::LeftButton);
        box->tempoList.setCurSel(0);
        QTest::mouseClick(box->GetDlgItem(IDCANCEL), Qt::LeftButton);
    });
    click(IDC_PLAY);
    EXPECT_EQ(dlg->song->selectedTrack, 0);
    EXPECT_EQ(dlg->song->selectedChannel, 9);
    EXPECT_EQ(dlg->playOptions.interfaceKind, 0);
    EXPECT_EQ(dlg->playOptions.tempoChoice, 2);
    EXPECT_EQ(windows.window->windowsCreated, 0);
}

// While a play runs the dialog takes no commands; afterwards it is live again and
// the play window's size carries over to the next play.
TEST_F(MainDialog, PlayRunsWithTheDialogHeldAndKeepsTheWindowSize)
{
    FakePlayWindowSetup windows;
    open(melodySong({60, 62, 64}));
    // Leaves row 0 as the one marked lane, so that row 1 can show whether the Mark All sent during
    // the play had an effect.
    click(IDC_UNMARK_ALL);
    select({0});
    click(IDC_MARK);
    bool enabledDuringPlay = true;
    windows.body = [&](FakePlayWindowPlatform& p) {
        enabledDuringPlay = dlg->isEnabled();
        // Calling OnCommand goes past the disabled widgets, so the dialog itself has to drop both
        // commands. A second play would have asked for another window, and the count of one below
        // rules that out.
        dlg->OnCommand(IDC_MARK_ALL);
        dlg->OnCommand(IDC_PLAY);
        p.ticks(10);
        p.resize(1000, 700);
    };
    // A handler serves the next modal box and no more, so it is queued again before the second
    // play.
    auto okInNextModal = [] {
        onNextModal([](QDialog* d) { QTest::mouseClick(static_cast<CDialog*>(d)->GetDlgItem(IDOK), Qt::LeftButton); });
    };
    okInNextModal();
    click(IDC_PLAY);
    EXPECT_EQ(windows.window->windowsCreated, 1);
    EXPECT_EQ(windows.window->width, 800);
    EXPECT_EQ(windows.window->height, 600);
    EXPECT_FALSE(enabledDuringPlay);
    EXPECT_TRUE(dlg->isEnabled());
    EXPECT_EQ(cell(1, 2), L""); // Mark All during the play was dropped
    EXPECT_EQ(dlg->playWidth, 1000);
    EXPECT_EQ(dlg->playHeight, 700);

    // The second play needs no body; it is there to show that its window opens at 1000 by 700, the
    // size the first one was left with, instead of 800 by 600.
    windows.body = nullptr;
    okInNextModal();
    click(IDC_PLAY);
    EXPECT_EQ(windows.window->windowsCreated, 2);
    EXPECT_EQ(windows.window->width, 1000);
    EXPECT_EQ(windows.window->height, 700);
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(MainDialog, ClosingReleasesTheSongAndTheHolders)
{
    // A song is opened first so that there are listed lanes and a song object for closing to
    // release.
    open(twoPartSong());
    dlg->close();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), IDCANCEL);
    EXPECT_EQ(dlg->song, nullptr);
    // The holders were destroyed: a fresh gamepad holder knows no window.
    EXPECT_EQ(GamepadInput::instance()->window, nullptr);
    EXPECT_EQ(NoteMap::instance()->listedCount, 0);
}

// Escape ends the dialog, and with it the program, through the close sequence; an
// Enter in the note list does not, so no binding is lost to a stray key.
TEST_F(MainDialog, EscapeEndsTheDialogButEnterInTheListDoesNot)
{
    open(melodySong({60, 62}));
    dlg->activateWindow();
    // Keyboard focus is given to a widget when its window is active, so the test waits for both
    // before sending keys. Otherwise the focus check could fail for reasons that have nothing to
    // do with the dialog.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    dlg->noteList.setFocus();
    ASSERT_TRUE(waitFor([this] { return dlg->noteList.widget()->hasFocus(); }));
    QTest::keyClick(dlg->noteList.widget(), Qt::Key_Return);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_NE(dlg->song, nullptr);
    QTest::keyClick(dlg->noteList.widget(), Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), IDCANCEL);
    EXPECT_EQ(dlg->song, nullptr);
    EXPECT_EQ(NoteMap::instance()->listedCount, 0);
}

// Qt has no system menu to extend: the About item is in the dialog's own
// context menu, and opens the about box.
TEST_F(MainDialog, AboutItemOfTheContextMenuOpensTheAboutBox)
{
    // The context menu runs its own event loop inside sendEvent, so the test cannot go on to pick
    // an item afterwards. The timer fires within that loop, looks for the popup every 2 ms and
    // acts once it is there.
    QTimer popupWatch;
    popupWatch.setInterval(2);
    QObject::connect(&popupWatch, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // Stopped before the key press, because choosing the item opens a modal box whose event
        // loop would let the timer fire again.
        popupWatch.stop();
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions()[0]->text().toStdString(), "&About Tonelane...");
        menu->setActiveAction(menu->actions()[0]);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    popupWatch.start();

    std::wstring caption;
    std::vector<std::wstring> lines;
    // Queued before the event is sent, since the about box opens and closes while sendEvent is
    // still running. The handler copies the texts out because the box is gone by the time they are
    // checked.
    onNextModal([&](QDialog* d) {
        caption = d->windowTitle().toStdWString();
        for (auto* label : d->findChildren<QLabel*>())
            lines.push_back(label->text().toStdWString());
        QTest::mouseClick(static_cast<CDialog*>(d)->GetDlgItem(IDOK), Qt::LeftButton);
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), dlg->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(dlg.get(), &event);

    EXPECT_EQ(caption, L"About Tonelane");
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"Tonelane Version 1.0"), lines.end());
    for (const wchar_t* line : {L"Ctrl+S after the song saves your take as a MIDI file;",
                                L"the Tap test in the play options lines up your timing.",
                                L"P pauses, the arrows step bars, [ ] loop a passage."})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << QString::fromWCharArray(line).toStdString();
    EXPECT_FALSE(loadAppIcon().isNull()); // icon 128, built in
    EXPECT_FALSE(dlg->windowIcon().isNull());
}
