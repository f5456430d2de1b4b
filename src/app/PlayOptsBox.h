#pragma once

#include "Dialog.h"

#include "PlayOptions.h"

#include <QTimer>

// "Tonelane Play Options": shows the option fields when it opens and writes the
// controls back only on OK, so Cancel leaves every field as it was. The main
// dialog keeps one of these for its whole life; its fields are the play options
// record the play reads.
class CPlayOptsBox : public CDialog, public PlayOptions {
public:
    explicit CPlayOptsBox(QWidget* parent = nullptr);

    const PlayOptions& options() const { return *this; }

    // Control objects, bound to the controls each time the dialog opens.
    ButtonControl keyboardButton;   // 1021
    ButtonControl midiButton;       // 1022
    ButtonControl gamepadButton;    // 1023
    ButtonControl pianoButton;      // 1034
    ButtonControl gameButton;       // 1035
    ButtonControl multiButton;      // 1036
    ButtonControl notesButton;      // 1047
    ButtonControl mappingsButton;   // 1048
    ComboBoxControl tempoList;      // 1032
    ComboBoxControl instrumentList; // 1037
    ComboBoxControl midiOutList;    // 1042
    ButtonControl muteCheck;        // 1041
    ButtonControl unmarkedCheck;    // 1049
    ButtonControl velocityCheck;    // 1050
    ComboBoxControl midiInList;     // 1052
    SpinControl offsetSpin;         // 1053
    ComboBoxControl countInList;    // 1055
    ButtonControl metronomeCheck;   // 1056
    ButtonControl waitCheck;        // 1061

protected:
    void DoDataExchange() override;
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void OnRefreshMidiOut();
    void OnRefreshMidiIn();
    void OnTapTest();
    void followPorts();
    QTimer deviceWatch;
    unsigned portsSeen = 0;
    static const CommandBinding<CPlayOptsBox> messageMap[];
};
