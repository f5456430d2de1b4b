#pragma once

#include "Dialog.h"
#include "PlayOptsBox.h"
#include "PlayState.h"

#include <QIcon>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

class MIDIFile;

// The about box (template 100).
class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// The main dialog: the loaded song, its parts, the note list of the chosen part
// and every command on them, the MIDI input and gamepad lists, and the play
// options that carry over from one play-through to the next.
class CTonelaneDlg : public CDialog {
public:
    explicit CTonelaneDlg(QWidget* parent = nullptr);
    ~CTonelaneDlg() override;

    // Renders lane position `row` of the note map into the list, appending the
    // row when it is the next one.
    void refreshNoteRow(std::uint8_t row);

    // Open MIDI after the file dialog: reads the file, lists its parts and
    // selects the first. A song given on the command line comes this way too.
    void openSongFile(const std::filesystem::path& path);
    // A song to open as soon as the dialog runs (the program's argument).
    void openAtStart(const std::filesystem::path& path);

    // True while a play-through runs; the dialog then takes no commands.
    bool playing() const { return playRunning; }

    void OnCommand(int id) override;
    // The system menu's command; IDM_ABOUTBOX opens the about box.
    void OnSysCommand(int id);

    // Members, as the commands use them.
    QIcon icon;
    StaticControl fileNameLabel;
    ComboBoxControl partList;
    std::unique_ptr<MIDIFile> song;
    ListViewControl noteList;
    ComboBoxControl midiInList;
    ComboBoxControl gamepadList;
    CPlayOptsBox playOptions;
    int playWidth = 800;
    int playHeight = 600;
    int selectedChannel = 0;
    // The take's save dialog remembers its check box for the program's run.
    bool takeWithSongTracks = false;

    // Commands.
    void OnOpenMidi();
    void OnPartSelect();
    void OnPartListSelChange();
    void OnHelp();
    void OnLoadMappings();
    void OnSaveMappings();
    void OnArrangeUp();
    void OnArrangeDown();
    void OnSwapPositions();
    void OnMark();
    void OnUnmark();
    void OnMarkAll();
    void OnUnmarkAll();
    void OnMapKeyboard();
    void OnRemapMidi();
    void OnMapGamepad();
    void OnAutoMapUsed();
    void OnRefreshMidi();
    void OnRefreshGamepads();
    void OnPlay();
    // Ctrl+S in the play: the save dialog for the take.
    std::optional<TakeTarget> chooseTakeTarget();

protected:
    void DoDataExchange() override;
    bool OnInitDialog() override;
    void OnClose() override;
    void OnCancel() override;
    void OnOK() override;
    void OnDestroy() override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool checkValidSong();
    bool checkAnySelected();
    void markSelected(bool on);
    void markAll(bool on);
    void arrange(int direction);
    void renderAllRows();
    // Renders the rows a binding command changed and notes the input kind.
    void showBinding(int row, std::uint8_t previousLane, int interfaceKind);
    // Frees the song and every process-wide holder, in the order they depend
    // on each other; runs once, however the dialog ends.
    void closeSequence();

    // Where Open MIDI's dialog starts: the folder of the last song opened in this
    // run while it exists, else the demo song's folder.
    std::filesystem::path songFolder() const;

    std::filesystem::path lastSongFolder;
    std::filesystem::path songPath;       // the file the song was last opened from
    std::filesystem::path lastTakeFolder; // where the last take of this run was saved
    std::wstring aboutItem; // the system menu's About text, empty for none
    int partShown = -1; // the part list entry the note list shows
    bool playRunning = false;
    bool closed = false;

    void followDevices();
    void showGamepad();
    QTimer* deviceWatch = nullptr; // owned by the dialog
    unsigned portsSeen = 0;
    int controllersSeen = 0;
    static const CommandBinding<CTonelaneDlg> messageMap[];
};
