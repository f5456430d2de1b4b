/*
 * Carries the play options from their fields to the dialog's controls and back, and keeps the MIDI
 * port lists current while the dialog is open. OnInitDialog fills the lists and shows the fields,
 * and OnOK alone writes the controls back. Several options are stored as positions in their lists,
 * so each list has to be filled before its choice is set. Between the two, a timer calls
 * followPorts, which refills the port lists when the port counter has moved.
 */
#include "PlayOptsBox.h"

#include "DeviceLists.h"
#include "Resources.h"
#include "TapTestBox.h"

#include "MIDIDevices.h"
#include "NoteMap.h"

const CommandBinding<CPlayOptsBox> CPlayOptsBox::messageMap[] = {
    {IDC_OPT_REFRESH_OUT, &CPlayOptsBox::OnRefreshMidiOut},
    {IDC_OPT_REFRESH_IN, &CPlayOptsBox::OnRefreshMidiIn},
    {IDC_OPT_TAP_TEST, &CPlayOptsBox::OnTapTest},
    {IDOK, &CPlayOptsBox::OnOK},
};

CPlayOptsBox::CPlayOptsBox(QWidget* parent) : CDialog(kPlayOptsTemplate, parent)
{
    bindCommands(messageMap);
    // Connected once here and not in OnInitDialog, which runs at each opening and would add
    // another connection every time.
    connect(&deviceWatch, &QTimer::timeout, this, [this] { followPorts(); });
}

// The timer keeps ticking after the dialog closes, so a hidden dialog returns at once. While
// another modal dialog is on top portsSeen stays as it is, and the change is picked up at the
// first tick after that dialog has gone.
void CPlayOptsBox::followPorts()
{
    if (!isVisible() || !onTop(this))
        return;
    MIDIDevices* devices = MIDIDevices::instance();
    const unsigned changes = devices->portChanges();
    if (changes == portsSeen)
        return;
    // Takes the count read before the refill, so a port that changes during it is noticed at the
    // next tick.
    portsSeen = changes;
    refillKeepingChoice(midiOutList, [&] { devices->fillOutputList(midiOutList); });
    refillKeepingChoice(midiInList, [&] { devices->fillInputList(midiInList, false); });
}

// Runs at each opening, because the widgets attached the time before have been deleted.
void CPlayOptsBox::DoDataExchange()
{
    keyboardButton.attach(GetDlgItem(IDC_OPT_KEYBOARD));
    midiButton.attach(GetDlgItem(IDC_OPT_MIDI));
    gamepadButton.attach(GetDlgItem(IDC_OPT_GAMEPAD));
    pianoButton.attach(GetDlgItem(IDC_OPT_PIANO));
    gameButton.attach(GetDlgItem(IDC_OPT_GAME));
    multiButton.attach(GetDlgItem(IDC_OPT_MULTI));
    notesButton.attach(GetDlgItem(IDC_OPT_NOTES));
    mappingsButton.attach(GetDlgItem(IDC_OPT_MAPPINGS));
    tempoList.attach(GetDlgItem(IDC_OPT_TEMPO));
    instrumentList.attach(GetDlgItem(IDC_OPT_INSTRUMENT));
    midiOutList.attach(GetDlgItem(IDC_OPT_MIDI_OUT));
    muteCheck.attach(GetDlgItem(IDC_OPT_MUTE));
    unmarkedCheck.attach(GetDlgItem(IDC_OPT_UNMARKED));
    velocityCheck.attach(GetDlgItem(IDC_OPT_VELOCITY));
    midiInList.attach(GetDlgItem(IDC_OPT_MIDI_IN));
    offsetSpin.attach(GetDlgItem(IDC_OPT_OFFSET));
    countInList.attach(GetDlgItem(IDC_OPT_COUNT_IN));
    metronomeCheck.attach(GetDlgItem(IDC_OPT_METRONOME));
    waitCheck.attach(GetDlgItem(IDC_OPT_WAIT));
}

bool CPlayOptsBox::OnInitDialog()
{
    CDialog::OnInitDialog();

    // The order is the stored value: tempoChoice 0 is Hard and 3 is Super Easy, so reordering the
    // entries would change what a stored choice means.
    for (const wchar_t* tempo : {L"Hard", L"Normal", L"Easy", L"Super Easy"})
        tempoList.addString(tempo);
    tempoList.setCurSel(tempoChoice);

    MIDIDevices::instance()->fillInputList(midiInList, false);
    // A stored position past the end of the list leaves nothing selected, and OK then stores -1.
    midiInList.setCurSel(midiInChoice);

    // Piano spacing puts lanes at their semitone distances, which only works
    // while the marked notes ascend in lane order.
    const bool pianoAllowed = NoteMap::instance()->summarize().usedAscending;
    pianoButton.enable(pianoAllowed);

    if (interfaceKind == playopt::kInterfaceMidi)
        midiButton.setChecked(true);
    else if (interfaceKind == playopt::kInterfaceGamepad)
        gamepadButton.setChecked(true);
    else
        keyboardButton.setChecked(true);

    // A stored piano spacing that is not allowed now shows as game spacing, and OK then stores
    // game spacing in its place.
    if (noteSpacing == playopt::kSpacingPiano)
        (pianoAllowed ? pianoButton : gameButton).setChecked(true);
    else if (noteSpacing == playopt::kSpacingMultiTrigger)
        multiButton.setChecked(true);
    else
        gameButton.setChecked(true);

    (noteDisplay == playopt::kDisplayNotes ? notesButton : mappingsButton).setChecked(true);

    muteCheck.setChecked(muteAccompaniment != 0);
    unmarkedCheck.setChecked(playUnmarked != 0);
    velocityCheck.setChecked(useMidiVelocity != 0);
    waitCheck.setChecked(waitForNotes != 0);

    MIDIDevices::instance()->fillOutputList(midiOutList);
    midiOutList.setCurSel(midiOutChoice);

    // The range goes first, or the spin box would cut the value to its default limits.
    offsetSpin.setRange(-playopt::kInputOffsetLimitMs, playopt::kInputOffsetLimitMs);
    offsetSpin.setValue(inputOffsetMs);

    // The position equals the number of bars: 0 for Off, 1 and 2 for the others.
    for (const wchar_t* bars : {L"Off", L"One bar", L"Two bars"})
        countInList.addString(bars);
    countInList.setCurSel(countInBars);
    metronomeCheck.setChecked(metronome != 0);

    // Ports that come and go show without Refresh.
    portsSeen = MIDIDevices::instance()->portChanges();
    deviceWatch.start(kDeviceWatchMs);
    return true;
}

// Unlike followPorts, does not look up the former choice by name; the selection is what the fill
// leaves.
void CPlayOptsBox::OnRefreshMidiOut()
{
    MIDIDevices::instance()->fillOutputList(midiOutList);
}

void CPlayOptsBox::OnRefreshMidiIn()
{
    MIDIDevices::instance()->fillInputList(midiInList, true);
}

void CPlayOptsBox::OnTapTest()
{
    // The clicks sound on the output and the taps come from the input chosen here now;
    // the measured offset becomes the field's value only with OK, like every other.
    CTapTestBox box(midiOutList.curSel(), midiInList.curSel(), this);
    // A test may be accepted without a measurement, in which case the field keeps its value. A
    // measured offset beyond the spin box's range is held to its limit.
    if (box.exec() == QDialog::Accepted && box.offsetMs) {
        offsetSpin.setValue(*box.offsetMs);
        // The focus shows where the figure went, and Return there is the options'
        // OK; left on the button, Return would start another test.
        offsetSpin.widget()->setFocus(Qt::OtherFocusReason);
    }
}

// Each group of radio buttons falls back to its last value here when none of the tested buttons is
// checked. The fields are written before EndDialog, so they are complete when DoModal returns.
void CPlayOptsBox::OnOK()
{
    interfaceKind = gamepadButton.checked() ? playopt::kInterfaceGamepad
                    : midiButton.checked()  ? playopt::kInterfaceMidi
                                            : playopt::kInterfaceKeyboard;
    noteSpacing = multiButton.checked()   ? playopt::kSpacingMultiTrigger
                  : pianoButton.checked() ? playopt::kSpacingPiano
                                          : playopt::kSpacingGame;
    noteDisplay = mappingsButton.checked() ? playopt::kDisplayMappings : playopt::kDisplayNotes;
    muteAccompaniment = muteCheck.checked() ? 1 : 0;
    playUnmarked = unmarkedCheck.checked() ? 1 : 0;
    useMidiVelocity = velocityCheck.checked() ? 1 : 0;
    waitForNotes = waitCheck.checked() ? 1 : 0;
    // The lists give their positions as they stand, -1 included when nothing is selected.
    tempoChoice = tempoList.curSel();
    midiOutChoice = midiOutList.curSel();
    midiInChoice = midiInList.curSel();
    inputOffsetMs = offsetSpin.value();
    countInBars = countInList.curSel();
    metronome = metronomeCheck.checked() ? 1 : 0;
    EndDialog(IDOK);
}
