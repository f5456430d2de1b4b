#pragma once

#include "TapTest.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <optional>

class QLabel;

// "Tap Test": plays the clicks on the MIDI output chosen in the play options and takes
// the player's taps on any bound key, the chosen MIDI input or the gamepad. Ends by
// itself after the last click with the measured offset, or with Escape or its Cancel
// button without one. The devices it opened are closed again when it ends.
class CTapTestBox : public QDialog {
    Q_OBJECT
public:
    CTapTestBox(int midiOutChoice, int midiInDevice, QWidget* parent = nullptr);
    ~CTapTestBox() override;

    // The measured offset in ms once the dialog was accepted.
    std::optional<int> offsetMs;
    const TapTest& test() const { return tapTest; }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void step();
    void closeDevices();
    double now() const;

    int midiOutChoice;
    int midiInDevice;
    TapTest tapTest;
    QElapsedTimer clock;
    QTimer timer;
    QLabel* progress = nullptr;
    bool started = false;
    bool filtering = false;
};
