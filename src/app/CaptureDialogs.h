#pragma once

#include "Dialog.h"

#include "MidiPorts.h"

#include <string>

// The three small dialogs that wait for one input of the player and hand it to
// the main dialog's binding commands. Each ends with IDOK when it has a result
// and with IDCANCEL when the player cancels or closes it; none changes anything.

// "Map Keyboard": captures the next named key.
class CMapKeyBox : public CDialog {
public:
    explicit CMapKeyBox(QWidget* parent = nullptr);
    ~CMapKeyBox() override;

    int key = 0; // the captured virtual-key code, valid after IDOK
    // The note being bound as the note list shows it; named under the prompt, so
    // that a player who picked the row long ago knows which note the key goes to.
    std::wstring noteText;

protected:
    bool OnInitDialog() override;
    void OnDestroy() override;
    // Sees every key press addressed to the dialog or its button before they do.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // True when the key-down was consumed.
    bool PreTranslateKeyDown(int virtualKey);
    bool filtering = false;
    QPointer<QLabel> noteLine;
};

// "ReMap MIDI Note": listens to one MIDI input and captures the next note-on.
class CMapMIDIBox : public CDialog, public MidiNotifyTarget {
public:
    explicit CMapMIDIBox(QWidget* parent = nullptr);
    ~CMapMIDIBox() override;

    int note = 0;    // the captured note, valid after IDOK
    int device = -1; // the MIDI input to listen to, set before the run

    // Message 963 from the driver's thread, delivered as an event of this dialog.
    void postMidiData() override;

protected:
    bool OnInitDialog() override;
    bool event(QEvent* event) override;

private:
    void OnMidiData();
};

// "Map Gamepad Button": polls the gamepad every 50 ms for a pressed button.
class CMapPadBox : public CDialog {
public:
    explicit CMapPadBox(QWidget* parent = nullptr);

    int timer = 0;  // the polling timer, 0 while none runs
    int button = 0; // the captured button, valid after IDOK

    static constexpr int kPollMs = 50;

protected:
    bool OnInitDialog() override;
    void OnDestroy() override;
    void timerEvent(QTimerEvent* event) override;
    bool event(QEvent* event) override;

private:
    void stopTimer();
};
