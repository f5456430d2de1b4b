/*
 * Describes the program's dialogs as data and serves its one menu text and its icon. Each dialog
 * has an array of control rows, private to this file, and a template that joins the array to an
 * id, a title, a size, a font and window flags. Dialog classes are built on a template and then
 * reach a control through the id in its row. loadString and loadAppIcon answer with an empty
 * string or a null icon when they have nothing to give, and callers can test for that.
 */
#include "Resources.h"

#include <QFile>

namespace {

using K = ControlKind;
// Starts a group, as in Win32 dialogs: a radio button with this flag begins a new set, and the
// unflagged ones listed after it join that set. The order of rows is therefore behaviour, not just
// layout.
constexpr unsigned kGroup = ctl::kGroup;
// The control starts greyed out. In the play options the multi-trigger button, its instrument list
// and that list's label all carry the flag, so they should change together.
constexpr unsigned kDisabled = ctl::kDisabled;
constexpr unsigned kVScroll = ctl::kVScroll;

constexpr const wchar_t* kShellFont = L"MS Shell Dlg";

// Each row gives id, kind, text, flags, then x, y, width and height. The icon spans 11 to 31
// across, which is why the text begins at 40. A label here holds one line, so a longer sentence is
// split over rows 10 apart, as at 48 and 58; new wording has to be split again to fit.
const ControlTemplate kAboutControls[] = {
    {IDC_STATIC, K::Icon, nullptr, 0, 11, 17, 20, 20},
    {IDC_STATIC, K::Static, L"Tonelane Version 1.0", 0, 40, 10, 119, 8},
    {IDC_STATIC, K::Static, L"A rhythm game on Standard MIDI Files", 0, 40, 25, 130, 8},
    {IDC_STATIC, K::Static, L"Play a part of any song on the computer", 0, 42, 48, 180, 8},
    {IDC_STATIC, K::Static, L"keyboard, a MIDI keyboard or a gamepad.", 0, 42, 58, 180, 8},
    {IDC_STATIC, K::Static, L"Ctrl+S after the song saves your take as a MIDI file;", 0, 42, 74, 188, 8},
    {IDC_STATIC, K::Static, L"the Tap test in the play options lines up your timing.", 0, 42, 84, 188, 8},
    {IDC_STATIC, K::Static, L"P pauses, the arrows step bars, [ ] loop a passage.", 0, 42, 94, 188, 8},
    {IDC_STATIC, K::Static, L"Help in the main window opens the instructions.", 0, 42, 110, 180, 8},
    {IDOK, K::DefPushButton, L"OK", kGroup, 178, 7, 50, 16},
};

// The note list's kNoSortHeader guards a rule of the main dialog: row n shows lane n of the note
// map, and the arrange, mark and bind commands pass row numbers on as lanes. Sorting the rows by a
// column would make those commands act on the wrong notes.
const ControlTemplate kMainControls[] = {
    {IDC_OPEN_MIDI, K::PushButton, L"Open MIDI", 0, 6, 6, 50, 14},
    {IDC_PART_LIST, K::DropDownList, nullptr, kVScroll, 72, 30, 168, 30},
    {IDC_HELP_BUTTON, K::PushButton, L"Help", 0, 330, 30, 66, 14},
    {IDC_PLAY, K::PushButton, L"Play", 0, 450, 30, 66, 14},
    {IDC_LOAD_MAPPINGS, K::PushButton, L"Load Mappings", 0, 462, 72, 66, 14},
    {IDC_SAVE_MAPPINGS, K::PushButton, L"Save Mappings", 0, 461, 92, 66, 14},
    {IDC_NOTE_LIST, K::ListView, nullptr, ctl::kBorder | ctl::kNoSortHeader, 6, 67, 306, 203},
    {IDC_ARRANGE_UP, K::PushButton, L"Arrange Up", 0, 318, 72, 60, 14},
    {IDC_ARRANGE_DOWN, K::PushButton, L"Arrange Down", 0, 318, 90, 60, 14},
    {IDC_SWAP, K::PushButton, L"Swap Positions", 0, 318, 108, 60, 14},
    {IDC_MARK, K::PushButton, L"Mark", 0, 318, 132, 48, 14},
    {IDC_MARK_ALL, K::PushButton, L"Mark All", 0, 390, 132, 48, 14},
    {IDC_UNMARK, K::PushButton, L"Unmark", 0, 318, 150, 48, 14},
    {IDC_UNMARK_ALL, K::PushButton, L"Unmark All", 0, 390, 150, 48, 14},
    {IDC_MAP_KEYBOARD, K::PushButton, L"Map Keyboard", 0, 318, 174, 60, 14},
    {IDC_REMAP_MIDI, K::PushButton, L"Remap MIDI", 0, 318, 198, 60, 14},
    {IDC_REFRESH_MIDI, K::PushButton, L"Refresh MIDI", 0, 384, 198, 72, 14},
    {IDC_MIDI_IN_LIST, K::DropDownList, nullptr, kVScroll, 384, 216, 144, 30},
    {IDC_MAP_GAMEPAD, K::PushButton, L"Map Gamepad", 0, 318, 240, 60, 14},
    {IDC_REFRESH_GAMEPADS, K::PushButton, L"Refresh Gamepads", kDisabled, 384, 240, 72, 14},
    {IDC_GAMEPAD_LIST, K::DropDownList, nullptr, kVScroll, 384, 258, 144, 30},
    {IDC_FILENAME, K::Static, L"MIDI Filename", 0, 65, 10, 319, 8},
    {IDC_STATIC, K::Static, L"Choose Channel:", 0, 7, 32, 56, 8},
    {IDC_STATIC, K::Static, L"Available Notes", 0, 6, 54, 50, 8},
    {IDC_AUTO_MAP, K::PushButton, L"Auto Map Used", 0, 384, 174, 72, 14},
};

// There is no OK button because the awaited key itself is the answer. The caller binds the key
// only when the dialog ends with IDOK, so Cancel leaves the mappings as they were.
const ControlTemplate kMapKeyControls[] = {
    {IDCANCEL, K::PushButton, L"Cancel", 0, 129, 73, 50, 14},
    {IDC_STATIC, K::Static, L"Press any key to map the note.", 0, 41, 30, 102, 8},
};

const ControlTemplate kMapPadControls[] = {
    {IDCANCEL, K::PushButton, L"Cancel", 0, 129, 73, 50, 14},
    {IDC_STATIC, K::Static, L"Press any gamepad button to map the note.", 0, 19, 30, 143, 8},
};

// The warning has a line break and a height of 19 for its two lines. It runs from 7 to 26, which
// keeps it clear of the prompt at 31.
const ControlTemplate kMapMidiControls[] = {
    {IDCANCEL, K::PushButton, L"Cancel", 0, 129, 73, 50, 14},
    {IDC_STATIC, K::Static, L"Press any MIDI note to remap.", 0, 42, 31, 100, 8},
    {IDC_STATIC, K::Static,
     L"Warning, you may want to just rearrange the notes,\n rather than remapping it.", 0, 7, 7,
     172, 19},
};

// Three radio sets begin at Keyboard, Piano and Notes, and kGroup on the tempo list ends the last
// one. The group boxes only frame them: inserting a row or moving a flag changes which buttons
// exclude each other, wherever they are drawn.
const ControlTemplate kPlayOptsControls[] = {
    {IDCANCEL, K::PushButton, L"Cancel", 0, 288, 23, 50, 14},
    {IDC_OPT_KEYBOARD, K::RadioButton, L"Keyboard", kGroup, 18, 24, 47, 10},
    {IDC_OPT_MIDI, K::RadioButton, L"MIDI Device", 0, 18, 42, 55, 10},
    {IDC_OPT_GAMEPAD, K::RadioButton, L"Gamepad", 0, 18, 60, 46, 10},
    {IDC_OPT_PIANO, K::RadioButton, L"Piano", kGroup, 102, 24, 33, 10},
    {IDC_OPT_GAME, K::RadioButton, L"Game", 0, 102, 42, 34, 10},
    {IDC_OPT_MULTI, K::RadioButton, L"Multi-trigger Notes", kDisabled, 102, 60, 75, 10},
    {IDC_OPT_NOTES, K::RadioButton, L"Notes", kGroup, 204, 24, 35, 10},
    {IDC_OPT_MAPPINGS, K::RadioButton, L"Mappings", 0, 204, 42, 46, 10},
    {IDC_OPT_TEMPO, K::DropDownList, nullptr, kGroup | kVScroll, 102, 84, 66, 30},
    {IDC_OPT_REFRESH_IN, K::PushButton, L"Refresh MIDI In", 0, 12, 102, 72, 14},
    {IDC_OPT_MIDI_IN, K::DropDownList, nullptr, kVScroll, 102, 102, 210, 30},
    {IDC_OPT_REFRESH_OUT, K::PushButton, L"Refresh MIDI Out", 0, 12, 120, 72, 14},
    {IDC_OPT_MIDI_OUT, K::DropDownList, nullptr, kVScroll, 102, 120, 210, 30},
    {IDC_OPT_INSTRUMENT, K::DropDownList, nullptr, kDisabled | kVScroll, 102, 138, 210, 30},
    {IDC_OPT_MUTE, K::CheckBox, L"Mute Accompaniment", 0, 12, 162, 84, 10},
    {IDC_OPT_UNMARKED, K::CheckBox, L"Play Unmarked Notes", 0, 12, 180, 84, 10},
    {IDC_OPT_VELOCITY, K::CheckBox, L"Use MIDI Velocity", 0, 12, 198, 72, 10},
    {IDC_OPT_WAIT, K::CheckBox, L"Wait for my notes", 0, 102, 198, 80, 10},
    {IDC_STATIC, K::Static, L"Offset (ms):", 0, 204, 66, 42, 8},
    {IDC_OPT_OFFSET, K::SpinBox, nullptr, 0, 246, 64, 42, 12},
    {IDC_OPT_TAP_TEST, K::PushButton, L"Tap test", 0, 294, 63, 50, 14},
    {IDOK, K::DefPushButton, L"OK", 0, 288, 6, 50, 14},
    {IDC_STATIC, K::GroupBox, L"Interface", 0, 6, 6, 78, 71},
    {IDC_STATIC, K::GroupBox, L"Note Spacing", 0, 90, 6, 90, 70},
    {IDC_STATIC, K::GroupBox, L"Note Display", 0, 192, 6, 72, 54},
    {IDC_STATIC, K::Static, L"Multi-trigger Instrument:", kDisabled, 12, 140, 80, 8},
    {IDC_STATIC, K::Static, L"Song Tempo:", 0, 12, 87, 43, 8},
    {IDC_STATIC, K::Static, L"Count-in:", 0, 102, 165, 34, 8},
    {IDC_OPT_COUNT_IN, K::DropDownList, nullptr, kVScroll, 138, 162, 66, 30},
    {IDC_OPT_METRONOME, K::CheckBox, L"Metronome", 0, 102, 180, 60, 10},
};

} // namespace

// A const object at namespace scope is local to its file by default. The extern declarations in
// the included header are what let other files link to these templates.
const DialogTemplate kAboutTemplate{IDD_ABOUTBOX, L"About Tonelane", 235, 124, kShellFont, 8, 0,
                                    kAboutControls};
const DialogTemplate kMainTemplate{IDD_TONELANE_DIALOG, L"Tonelane", 544, 280, kShellFont, 8,
                                   dlg::kContextHelp | dlg::kAppWindow, kMainControls};
// The three capture dialogs share the size 186 by 94. Their Cancel button ends at 179 across and
// 87 down, so it just fits.
const DialogTemplate kMapKeyTemplate{IDD_MAPKEY, L"Map Keyboard", 186, 94, kShellFont, 8, 0,
                                     kMapKeyControls};
const DialogTemplate kMapPadTemplate{IDD_MAPPAD, L"Map Gamepad Button", 186, 94, kShellFont, 8, 0,
                                     kMapPadControls};
const DialogTemplate kMapMidiTemplate{IDD_MAPMIDI, L"ReMap MIDI Note", 186, 94, kShellFont, 8, 0,
                                      kMapMidiControls};
const DialogTemplate kPlayOptsTemplate{IDD_PLAYOPTS, L"Tonelane Play Options", 352, 226, kShellFont,
                                       8, 0, kPlayOptsControls};

std::wstring loadString(int id)
{
    // The ampersand marks the letter A as the menu shortcut and is not displayed.
    if (id == IDS_ABOUTBOX)
        return L"&About Tonelane...";
    // The main dialog opens no context menu when this text is empty, so an id missing here hides
    // the item instead of showing a blank one.
    return {};
}

#ifdef TONELANE_ICON_RESOURCE
// Outside any namespace, as Qt's resource initialiser must be.
static void initIconResource()
{
    // A resource compiled into a static library is only linked when referenced.
    Q_INIT_RESOURCE(tonelane);
}
#endif

QIcon loadAppIcon()
{
#ifdef TONELANE_ICON_RESOURCE
    // The static runs the registration once, on the first call, although both the application and
    // the main dialog ask for the icon. The comma expression turns a void call into a value to
    // store. It has to come before the lookups below, which find nothing in an unregistered
    // resource.
    static const bool initialised = (initIconResource(), true);
    (void)initialised;
#endif
    // Built in through the resource file when the icon is in the repository.
    for (const char* name : {":/tonelane/tonelane.png", ":/tonelane/tonelane.svg"}) {
        // Tested first because a QIcon made from a missing file need not be null, and callers rely
        // on isNull. The PNG wins when both are present.
        if (QFile::exists(QString::fromLatin1(name)))
            return QIcon(QString::fromLatin1(name));
    }
    return {};
}
