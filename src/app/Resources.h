/*
 * Holds the numbers that tie the layout of a dialog to its behaviour. A template places a control
 * under an id, and the dialog class uses the same id to attach to the control or bind a handler to
 * it. Control ids need to be unique only within one dialog. The constants are inline, so every
 * source that includes them shares one definition.
 */
#pragma once

#include "Dialog.h"

#include <QIcon>

// Dialog templates, the string table and the icon of the program.

inline constexpr int IDD_ABOUTBOX = 100;
// The one id for which loadString has a text.
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_TONELANE_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDD_MAPKEY = 129;
inline constexpr int IDD_MAPPAD = 130;
inline constexpr int IDD_MAPMIDI = 131;
inline constexpr int IDD_PLAYOPTS = 132;

// Main dialog (102).
inline constexpr int IDC_OPEN_MIDI = 1000;
// A label with an id of its own, unlike the fixed texts under IDC_STATIC, because opening a song
// writes the path into it.
inline constexpr int IDC_FILENAME = 1001;
inline constexpr int IDC_PART_LIST = 1002;
inline constexpr int IDC_SAVE_MAPPINGS = 1003;
// The template gives only the frame of this list; its six columns are added when the dialog is
// initialised.
inline constexpr int IDC_NOTE_LIST = 1005;
inline constexpr int IDC_ARRANGE_UP = 1008;
inline constexpr int IDC_ARRANGE_DOWN = 1009;
inline constexpr int IDC_LOAD_MAPPINGS = 1012;
inline constexpr int IDC_PLAY = 1013;
inline constexpr int IDC_HELP_BUTTON = 1014;
inline constexpr int IDC_MAP_KEYBOARD = 1019;
inline constexpr int IDC_MARK = 1025;
inline constexpr int IDC_UNMARK = 1026;
inline constexpr int IDC_REMAP_MIDI = 1027;
inline constexpr int IDC_MAP_GAMEPAD = 1028;
inline constexpr int IDC_MARK_ALL = 1029;
inline constexpr int IDC_UNMARK_ALL = 1030;
inline constexpr int IDC_REFRESH_GAMEPADS = 1031;
inline constexpr int IDC_SWAP = 1033;
inline constexpr int IDC_REFRESH_MIDI = 1038;
inline constexpr int IDC_MIDI_IN_LIST = 1039;
inline constexpr int IDC_GAMEPAD_LIST = 1040;
// Equal to IDC_OPT_REFRESH_IN, the one number both dialogs use. This is harmless while each stays
// in its own dialog, but neither control could move to the other without a new number.
inline constexpr int IDC_AUTO_MAP = 1051;

// Play options (132).
inline constexpr int IDC_OPT_KEYBOARD = 1021;
inline constexpr int IDC_OPT_MIDI = 1022;
inline constexpr int IDC_OPT_GAMEPAD = 1023;
inline constexpr int IDC_OPT_TEMPO = 1032;
inline constexpr int IDC_OPT_PIANO = 1034;
inline constexpr int IDC_OPT_GAME = 1035;
inline constexpr int IDC_OPT_MULTI = 1036;
inline constexpr int IDC_OPT_INSTRUMENT = 1037;
inline constexpr int IDC_OPT_MUTE = 1041;
inline constexpr int IDC_OPT_MIDI_OUT = 1042;
inline constexpr int IDC_OPT_REFRESH_OUT = 1043;
inline constexpr int IDC_OPT_NOTES = 1047;
inline constexpr int IDC_OPT_MAPPINGS = 1048;
inline constexpr int IDC_OPT_UNMARKED = 1049;
inline constexpr int IDC_OPT_VELOCITY = 1050;
inline constexpr int IDC_OPT_REFRESH_IN = 1051;
inline constexpr int IDC_OPT_MIDI_IN = 1052;
inline constexpr int IDC_OPT_OFFSET = 1053;
inline constexpr int IDC_OPT_TAP_TEST = 1054;
inline constexpr int IDC_OPT_COUNT_IN = 1055;
inline constexpr int IDC_OPT_METRONOME = 1056;
inline constexpr int IDC_OPT_WAIT = 1061;

// The system command of the About item.
inline constexpr int IDM_ABOUTBOX = 0x0010;

// Defined in Resources.cpp, where the control arrays they refer to are out of reach of other
// files.
extern const DialogTemplate kAboutTemplate;     // 100
extern const DialogTemplate kMainTemplate;      // 102
extern const DialogTemplate kMapKeyTemplate;    // 129
extern const DialogTemplate kMapPadTemplate;    // 130
extern const DialogTemplate kMapMidiTemplate;   // 131
extern const DialogTemplate kPlayOptsTemplate;  // 132

// The string table; empty for an id it does not hold.
std::wstring loadString(int id);

// Icon 128, the program's own; a null icon when the resources were not built in.
QIcon loadAppIcon();
