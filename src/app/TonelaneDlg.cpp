#include "TonelaneDlg.h"

#include "AppServices.h"
#include "CaptureDialogs.h"
#include "Resources.h"

#include "DeviceLists.h"
#include "GamepadInput.h"
#include "MIDIDevices.h"
#include "MIDIFile.h"
#include "Message.h"
#include "NoteMap.h"
#include "NoteNames.h"
#include "PlayState.h"
#include "PlayWindow.h"
#include "RegularFile.h"
#include "TextFormat.h"

#if __has_include("SelfCheck.h")
#include "SelfCheck.h"
#define TONELANE_HAS_SELFCHECK 1
#endif

#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <unistd.h>

namespace {

constexpr const wchar_t* kMidiFilter = L"MIDI Files (*.mid)|*.mid|All Files (*.*)|*.*||";
constexpr const wchar_t* kMapFilter = L"Tonelane Map Files (*.csv)|*.csv|All Files (*.*)|*.*||";
constexpr const wchar_t* kInstructions = L"Tonelane Instructions.pdf";

// The entry of the list that shows the text, -1 for none.
void showOpenFailure(const std::filesystem::path& path, unsigned cause)
{
    showMessage(kCaptionError, L"Can't open file %ls, error = %u\n", displayPath(path).c_str(), cause);
}

std::filesystem::path instructionsPath()
{
#ifdef TONELANE_HAS_SELFCHECK
    return findInstructions();
#else
    std::error_code ec;
    const std::filesystem::path local(toUtf8(kInstructions));
    return std::filesystem::is_regular_file(local, ec) ? local : std::filesystem::path();
#endif
}

// The whole file in memory, or nothing after the failure was dealt with.
struct FileImage {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t length = 0;
};

std::optional<FileImage> readWholeFile(const std::filesystem::path& path)
{
    RegularFile file(path);
    if (!file.isOpen()) {
        showOpenFailure(path, fileErrorCause(file.error(), path));
        return std::nullopt;
    }
    const int fd = file.descriptor();
    // The reader takes a 32-bit length; a larger file is refused like one whose
    // memory cannot be had, never read in part.
    const std::uint64_t size = file.size();
    if (size > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;

    FileImage image;
    image.bytes.reset(new (std::nothrow) std::uint8_t[size ? size : 1]);
    if (!image.bytes)
        return std::nullopt;
    while (image.length < size) {
        const ssize_t got = ::read(fd, image.bytes.get() + image.length, size - image.length);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            showOpenFailure(path, fileErrorCause(errno, path));
            return std::nullopt;
        }
        if (got == 0)
            break; // the file became shorter meanwhile: the reader sees what is there
        image.length += static_cast<std::size_t>(got);
    }
    return image;
}

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(kAboutTemplate, parent) {}

const CommandBinding<CTonelaneDlg> CTonelaneDlg::messageMap[] = {
    {IDC_OPEN_MIDI, &CTonelaneDlg::OnOpenMidi},
    {IDC_PART_LIST, &CTonelaneDlg::OnPartListSelChange},
    {IDC_HELP_BUTTON, &CTonelaneDlg::OnHelp},
    {IDC_LOAD_MAPPINGS, &CTonelaneDlg::OnLoadMappings},
    {IDC_SAVE_MAPPINGS, &CTonelaneDlg::OnSaveMappings},
    {IDC_ARRANGE_UP, &CTonelaneDlg::OnArrangeUp},
    {IDC_ARRANGE_DOWN, &CTonelaneDlg::OnArrangeDown},
    {IDC_SWAP, &CTonelaneDlg::OnSwapPositions},
    {IDC_MARK, &CTonelaneDlg::OnMark},
    {IDC_MARK_ALL, &CTonelaneDlg::OnMarkAll},
    {IDC_UNMARK, &CTonelaneDlg::OnUnmark},
    {IDC_UNMARK_ALL, &CTonelaneDlg::OnUnmarkAll},
    {IDC_MAP_KEYBOARD, &CTonelaneDlg::OnMapKeyboard},
    {IDC_REMAP_MIDI, &CTonelaneDlg::OnRemapMidi},
    {IDC_MAP_GAMEPAD, &CTonelaneDlg::OnMapGamepad},
    {IDC_AUTO_MAP, &CTonelaneDlg::OnAutoMapUsed},
    {IDC_REFRESH_MIDI, &CTonelaneDlg::OnRefreshMidi},
    {IDC_REFRESH_GAMEPADS, &CTonelaneDlg::OnRefreshGamepads},
    {IDC_PLAY, &CTonelaneDlg::OnPlay},
};

CTonelaneDlg::CTonelaneDlg(QWidget* parent)
    : CDialog(kMainTemplate, parent), icon(loadAppIcon()), playOptions(this)
{
    bindCommands(messageMap);
}

CTonelaneDlg::~CTonelaneDlg()
{
    // A dialog that was never closed (made and dropped by a caller) still lets
    // go of the holders, so none of them keeps pointing at it.
    closeSequence();
}

void CTonelaneDlg::DoDataExchange()
{
    fileNameLabel.attach(GetDlgItem(IDC_FILENAME));
    partList.attach(GetDlgItem(IDC_PART_LIST));
    noteList.attach(GetDlgItem(IDC_NOTE_LIST));
    midiInList.attach(GetDlgItem(IDC_MIDI_IN_LIST));
    gamepadList.attach(GetDlgItem(IDC_GAMEPAD_LIST));
}

bool CTonelaneDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    closed = false;

    // Qt has no system menu to extend: the About item lives in the dialog's
    // context menu instead (see contextMenuEvent).
    aboutItem = loadString(IDS_ABOUTBOX);

    setWindowIcon(icon);

    song = std::make_unique<MIDIFile>();

    noteList.insertColumn(0, L"Note", 100);
    noteList.insertColumn(1, L"Occurs", 60);
    noteList.insertColumn(2, L"Use", 60);
    noteList.insertColumn(3, L"Keyboard", 80);
    noteList.insertColumn(4, L"MIDI", 60);
    noteList.insertColumn(5, L"Gamepad", 80);

    MIDIDevices::instance()->fillInputList(midiInList, false);

    // The first search runs before the holder knows its window.
    GamepadInput* pad = GamepadInput::instance();
    pad->enumerate();
    pad->window = this;
    if (pad->device)
        showGamepad();

    NoteMap::instance();

    // Ports and controllers that come and go show without Refresh.
    portsSeen = MIDIDevices::instance()->portChanges();
    controllersSeen = pad->attachedCount();
    if (!deviceWatch) {
        deviceWatch = new QTimer(this);
        connect(deviceWatch, &QTimer::timeout, this, [this] { followDevices(); });
    }
    deviceWatch->start(kDeviceWatchMs);
    return true;
}

void CTonelaneDlg::followDevices()
{
    // During a play the play follows its ports; a dialog over this one made the
    // reading its choice speaks of, and this list is read again after it.
    if (closed || playRunning || !onTop(this))
        return;
    MIDIDevices* devices = MIDIDevices::instance();
    if (const unsigned changes = devices->portChanges(); changes != portsSeen) {
        portsSeen = changes;
        refillKeepingChoice(midiInList, [&] { devices->fillInputList(midiInList, false); });
    }
    // A chosen gamepad that is unplugged comes back by itself (its poll takes over
    // the controller plugged in again); without one, the first plugged in is chosen.
    GamepadInput* pad = GamepadInput::instance();
    if (pad->device)
        return;
    const int attached = pad->attachedCount();
    if (attached > 0 && attached != controllersSeen) {
        pad->enumerate();
        if (pad->device)
            showGamepad();
    }
    controllersSeen = attached;
}

void CTonelaneDlg::showGamepad()
{
    gamepadList.resetContent();
    gamepadList.addString(GamepadInput::instance()->deviceName);
    gamepadList.setCurSel(0);
}

void CTonelaneDlg::openAtStart(const std::filesystem::path& path)
{
    // Once the dialog is on screen, so that the reader's messages have it behind them.
    QTimer::singleShot(0, this, [this, path] {
        if (!closed)
            openSongFile(path);
    });
}

void CTonelaneDlg::OnCommand(int id)
{
    // The play window runs its own loop while this dialog stays on screen; the
    // dialog is disabled meanwhile, and a command that still gets here is dropped
    // so that nothing changes under the running play.
    if (playRunning)
        return;
    CDialog::OnCommand(id);
}

void CTonelaneDlg::OnSysCommand(int id)
{
    if (id == IDM_ABOUTBOX && !playRunning) {
        CAboutDlg about(this);
        about.DoModal();
    }
}

void CTonelaneDlg::contextMenuEvent(QContextMenuEvent* event)
{
    if (aboutItem.empty() || playRunning)
        return;
    QMenu menu(this);
    QAction* about = menu.addAction(QString::fromStdWString(aboutItem));
    if (menu.exec(event->globalPos()) == about)
        OnSysCommand(IDM_ABOUTBOX);
}

void CTonelaneDlg::OnClose()
{
    if (playRunning)
        return;
    closeSequence();
    CDialog::OnClose();
}

// Escape ends the dialog as it always did, through the close sequence (OnDestroy),
// so the devices are closed properly. Enter presses the focused button and does
// nothing elsewhere: ending the program on a stray Enter in the note list would
// throw away every binding not yet saved.
void CTonelaneDlg::OnCancel()
{
    if (!playRunning)
        CDialog::OnCancel();
}

void CTonelaneDlg::OnOK()
{
    if (!playRunning)
        CDialog::OnOK();
}

void CTonelaneDlg::OnDestroy()
{
    closeSequence();
}

void CTonelaneDlg::closeSequence()
{
    if (closed)
        return;
    closed = true;
    song.reset();
    NoteMap::destroy();
    GamepadInput::destroy();
    PlayState::finish();
    MIDIDevices::destroy();
}

void CTonelaneDlg::refreshNoteRow(std::uint8_t row)
{
    NoteMap* map = NoteMap::instance();
    const int note = map->laneOrder[row & 0x7F];
    const wchar_t* name = selectedChannel == 9 ? noteLabel(note, 9) : noteName(note);
    if (row < noteList.itemCount())
        noteList.setItemText(row, 0, name);
    else
        noteList.insertItem(row, name);
    noteList.setItemText(row, 1, formatText(L"%d", static_cast<int>(map->occurrences[note])));
    noteList.setItemText(row, 2, map->use[note] ? L"use" : L"");
    noteList.setItemText(row, 3, map->keyBinding[note] != 0 ? keyName(map->keyBinding[note]) : L"");
    noteList.setItemText(row, 4,
                         map->midiBinding[note] == note
                             ? std::wstring()
                             : formatText(L"%d", static_cast<int>(map->midiBinding[note])));
    noteList.setItemText(row, 5,
                         map->buttonBinding[note] == kNone
                             ? std::wstring()
                             : formatText(L"%d", static_cast<int>(map->buttonBinding[note])));
}

void CTonelaneDlg::renderAllRows()
{
    const int lanes = NoteMap::instance()->listedCount;
    for (int row = 0; row < lanes; ++row)
        refreshNoteRow(static_cast<std::uint8_t>(row));
}

bool CTonelaneDlg::checkValidSong()
{
    if (song && song->valid)
        return true;
    showMessage(kCaptionError, L"No valid MIDI file has been loaded");
    return false;
}

bool CTonelaneDlg::checkAnySelected()
{
    if (noteList.selectedCount() > 0)
        return true;
    showMessage(kCaptionError, L"No notes have been selected");
    return false;
}

void CTonelaneDlg::OnOpenMidi()
{
    FileRequest request;
    request.filter = kMidiFilter;
    request.readOnlyBox = true;
    request.startFolder = songFolder();
    const auto path = chooseFile(this, request);
    if (!path)
        return;
    openSongFile(*path);
}

std::filesystem::path CTonelaneDlg::songFolder() const
{
    std::error_code ec;
    if (!lastSongFolder.empty() && std::filesystem::is_directory(lastSongFolder, ec))
        return lastSongFolder;
#ifdef TONELANE_HAS_SELFCHECK
    // A first start without a song: the dialog shows the demo song at once.
    const std::filesystem::path demo = findDemoSong();
    if (!demo.empty())
        return demo.parent_path();
#endif
    return {};
}

void CTonelaneDlg::openSongFile(const std::filesystem::path& path)
{
    // As the desktop's own dialogs do, the next Open MIDI starts where this song
    // was, whether or not it turns out to be readable.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    songPath = ec ? path : absolute;
    lastSongFolder = songPath.parent_path();

    std::optional<FileImage> image = readWholeFile(path);
    if (!image)
        return;

    fileNameLabel.setWindowText(displayPath(path));
    if (!song)
        song = std::make_unique<MIDIFile>();
    song->clear();
    partList.resetContent();
    partShown = -1;
    song->load(image->bytes.get(), image->length);
    if (!song->valid)
        return;
    for (const SongPart& part : song->listParts()) {
        partList.addString(part.label);
        partList.setItemData(partList.count() - 1, part.key);
    }
    partList.setCurSel(0);
    OnPartSelect();
}

void CTonelaneDlg::OnPartListSelChange()
{
    // Picking the part that is already shown again would rebuild its note map and
    // throw away every binding made since; only a different part does that.
    if (partList.curSel() == partShown)
        return;
    OnPartSelect();
}

void CTonelaneDlg::OnPartSelect()
{
    if (!song || !song->valid)
        return;
    const int selection = partList.curSel();
    // A valid song without notes lists no part: the key is then -1, as a list
    // without selection answers, and the part has no notes, so the previous song's
    // lanes are not left standing as if they were this song's.
    const int key = selection >= 0 ? partList.itemData(selection) : -1;
    const int track = key / 16;
    const int channel = key & 15;
    selectedChannel = channel;
    partShown = selection;

    int counts[128] = {};
    if (track >= 0 && track < static_cast<int>(song->tracks.size()))
        song->tracks[static_cast<std::size_t>(track)]->countNoteOns(channel, counts);
    noteList.deleteAllItems();
    NoteMap::instance()->loadPart(counts);
    renderAllRows();
}

void CTonelaneDlg::OnHelp()
{
    const std::filesystem::path document = instructionsPath();
    if (document.empty())
        return;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(document, ec);
    const std::filesystem::path& shown = ec ? document : absolute;
    // Without a PDF viewer the click would do nothing; the player can still open
    // the file by hand when told where it is.
    if (!openDocument(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(shown.string())))))
        showMessage(kCaptionMessage, L"No viewer opened the instructions. They are in:\n%ls",
                    displayPath(shown).c_str());
}

void CTonelaneDlg::OnLoadMappings()
{
    FileRequest request;
    request.filter = kMapFilter;
    request.fileMustExist = true;
    request.pathMustExist = true;
    const auto path = chooseFile(this, request);
    if (!path)
        return;
    NoteMap::instance()->loadFile(*path);
    noteList.deleteAllItems();
    renderAllRows();
}

void CTonelaneDlg::OnSaveMappings()
{
    FileRequest request;
    request.mode = FileRequest::Mode::Save;
    request.filter = kMapFilter;
    request.overwritePrompt = true;
    request.pathMustExist = true;
    // The chooser adds ".csv" itself where it can, so it asks before replacing the
    // file that will really be written; the rule below covers any other chooser.
    request.defaultSuffix = L"csv";
    auto path = chooseFile(this, request);
    if (!path)
        return;
    if (!path->has_extension())
        *path += ".csv";
    if (NoteMap::instance()->saveFile(*path))
        showMessage(kCaptionMessage, L"Save Successful");
}

std::optional<TakeTarget> CTonelaneDlg::chooseTakeTarget()
{
    FileRequest request;
    request.mode = FileRequest::Mode::Save;
    request.filter = L"MIDI Files (*.mid)|*.mid||";
    request.overwritePrompt = true;
    request.pathMustExist = true;
    request.defaultSuffix = L"mid";
    request.optionText = L"Include the song's own tracks";
    bool withSongTracks = takeWithSongTracks;
    request.optionChecked = &withSongTracks;
    // Beside the song at first; a player who keeps the takes elsewhere is taken
    // back there for every later one of the run.
    request.startFolder = lastTakeFolder.empty() ? songPath.parent_path() : lastTakeFolder;
    if (!songPath.empty()) {
        request.proposedName = songPath.stem();
        request.proposedName += " take.mid";
    }
    // No owner: this dialog is disabled while the play runs.
    auto path = chooseFile(nullptr, request);
    if (!path)
        return std::nullopt;
    takeWithSongTracks = withSongTracks;
    std::error_code ec;
    const std::filesystem::path chosen = std::filesystem::absolute(*path, ec);
    lastTakeFolder = (ec ? *path : chosen).parent_path();
    return TakeTarget{*path, withSongTracks};
}

void CTonelaneDlg::arrange(int direction)
{
    if (!checkValidSong())
        return;
    if (noteList.selectedCount() != 1) {
        showMessage(kCaptionError, L"Only one note should be selected");
        return;
    }
    const int row = noteList.nextSelected(-1);
    if (direction < 0 && row == 0) {
        showMessage(kCaptionWarning, L"Cannot move this up any further");
        return;
    }
    if (direction > 0 && row >= noteList.itemCount() - 1) {
        showMessage(kCaptionWarning, L"Cannot move this down any further");
        return;
    }
    const int other = row + direction;
    NoteMap::instance()->swapLanes(row, other);
    refreshNoteRow(static_cast<std::uint8_t>(row));
    refreshNoteRow(static_cast<std::uint8_t>(other));
    noteList.setSelected(other, true);
    noteList.setSelected(row, false);
    noteList.setFocus();
}

void CTonelaneDlg::OnArrangeUp()
{
    arrange(-1);
}

void CTonelaneDlg::OnArrangeDown()
{
    arrange(+1);
}

void CTonelaneDlg::OnSwapPositions()
{
    if (!checkValidSong())
        return;
    if (noteList.selectedCount() != 2) {
        showMessage(kCaptionError, L"Two notes must be selected to swap positions");
        return;
    }
    const int a = noteList.nextSelected(-1);
    const int b = noteList.nextSelected(a);
    NoteMap::instance()->swapLanes(a, b);
    refreshNoteRow(static_cast<std::uint8_t>(a));
    refreshNoteRow(static_cast<std::uint8_t>(b));
    noteList.setFocus();
}

void CTonelaneDlg::markSelected(bool on)
{
    if (!checkValidSong() || !checkAnySelected())
        return;
    NoteMap* map = NoteMap::instance();
    for (int row = noteList.nextSelected(-1); row >= 0; row = noteList.nextSelected(row)) {
        map->setMark(row, on);
        refreshNoteRow(static_cast<std::uint8_t>(row));
    }
    noteList.setFocus();
}

void CTonelaneDlg::OnMark()
{
    markSelected(true);
}

void CTonelaneDlg::OnUnmark()
{
    markSelected(false);
}

void CTonelaneDlg::markAll(bool on)
{
    if (!checkValidSong())
        return;
    NoteMap::instance()->setAllMarks(on);
    for (int row = 0; row < noteList.itemCount(); ++row)
        refreshNoteRow(static_cast<std::uint8_t>(row));
}

void CTonelaneDlg::OnMarkAll()
{
    markAll(true);
}

void CTonelaneDlg::OnUnmarkAll()
{
    markAll(false);
}

void CTonelaneDlg::showBinding(int row, std::uint8_t previousLane, int interfaceKind)
{
    // The lane the input was taken from, then the one that got it; the next play
    // offers the input kind just bound.
    if (previousLane != kNone)
        refreshNoteRow(previousLane);
    playOptions.interfaceKind = interfaceKind;
    refreshNoteRow(static_cast<std::uint8_t>(row));
    noteList.setFocus();
}

void CTonelaneDlg::OnMapKeyboard()
{
    if (!checkValidSong() || !checkAnySelected())
        return;
    const int row = noteList.nextSelected(-1);
    CMapKeyBox box(this);
    box.key = 0;
    box.noteText = noteList.itemText(row, 0);
    if (box.DoModal() != IDOK)
        return;
    const int key = box.key;
    NoteMap* map = NoteMap::instance();
    const std::uint8_t previous = map->laneForKey(key);
    map->bindKey(row, key);
    showBinding(row, previous, playopt::kInterfaceKeyboard);
}

void CTonelaneDlg::OnRemapMidi()
{
    if (!checkValidSong() || !checkAnySelected())
        return;
    CMapMIDIBox box(this);
    box.note = 0;
    box.device = midiInList.curSel();
    if (box.DoModal() == IDOK) {
        const int row = noteList.nextSelected(-1);
        const auto midiNote = static_cast<std::uint8_t>(box.note & 0x7F);
        NoteMap* map = NoteMap::instance();
        const std::uint8_t previous = map->laneForMidi(midiNote);
        map->remapMidi(row, midiNote);
        showBinding(row, previous, playopt::kInterfaceMidi);
        return;
    }
    MIDIDevices* devices = MIDIDevices::instance();
    if (devices->inputOpen())
        devices->closeInput();
}

void CTonelaneDlg::OnMapGamepad()
{
    GamepadInput* pad = GamepadInput::instance();
    if (!checkValidSong() || !checkAnySelected())
        return;
    if (!pad->device) {
        showMessage(kCaptionError, L"No gamepad is connected.");
        return;
    }
    CMapPadBox box(this);
    box.timer = 0;
    box.button = 0;
    if (box.DoModal() != IDOK)
        return;
    const int row = noteList.nextSelected(-1);
    const auto button = static_cast<std::uint8_t>(box.button & 0x7F);
    NoteMap* map = NoteMap::instance();
    const std::uint8_t previous = map->laneForButton(button);
    map->bindButton(row, button);
    showBinding(row, previous, playopt::kInterfaceGamepad);
}

void CTonelaneDlg::OnAutoMapUsed()
{
    if (!checkValidSong())
        return;
    NoteMap::instance()->autoMapUsed();
    for (int row = 0; row < noteList.itemCount(); ++row)
        refreshNoteRow(static_cast<std::uint8_t>(row));
}

void CTonelaneDlg::OnRefreshMidi()
{
    MIDIDevices::instance()->fillInputList(midiInList, true);
}

void CTonelaneDlg::OnRefreshGamepads()
{
    GamepadInput* pad = GamepadInput::instance();
    pad->release();
    pad->enumerate();
    if (pad->device) {
        showMessage(kCaptionMessage, L"The gamepad is now recognized");
        showGamepad();
    }
}

void CTonelaneDlg::OnPlay()
{
    if (!checkValidSong())
        return;
    // A valid song whose tracks hold no notes has no part to play.
    if (partList.count() == 0 || partList.curSel() < 0) {
        showMessage(kCaptionError, L"This MIDI file has no notes to play");
        return;
    }
    playOptions.midiInChoice = midiInList.curSel();
    const std::wstring inputShown =
        playOptions.midiInChoice >= 0 ? midiInList.text(playOptions.midiInChoice) : std::wstring();

    const int key = partList.itemData(partList.curSel());
    song->selectedTrack = key / 16;
    song->selectedChannel = key & 15;

    const bool confirmed = playOptions.DoModal() == IDOK;
    // The options dialog reads the devices again when it opens and on its Refresh,
    // and its choice is a position in that reading: this list shows the same
    // reading, so that a position here names the device the open will find.
    MIDIDevices::instance()->listInputs(midiInList);
    if (!confirmed) {
        midiInList.setCurSel(entryShowing(midiInList, inputShown));
        return;
    }

    PlayState* state = PlayState::instance();
    PlayWindow* window = PlayWindow::instance();
    window->width = playWidth;
    window->height = playHeight;

    midiInList.setCurSel(playOptions.midiInChoice);
    state->midiInDevice = midiInList.curSel();

    state->chooseTakeFile = [this] { return chooseTakeTarget(); };

    playRunning = true;
    setEnabled(false);
    state->play(song.get(), playOptions.options());
    setEnabled(true);
    playRunning = false;

    window = PlayWindow::instance();
    playWidth = window->width;
    playHeight = window->height;
    window->releaseDevice();
    PlayWindow::destroy();
    PlayState::finish();
    activateWindow();
}
