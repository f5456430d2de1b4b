#pragma once

#include "TapTest.h"

#include <QDialog>
#include <QTimer>

#include <optional>

class QLabel;
class QPushButton;

// "Tap Test": plays the clicks on the MIDI output chosen in the play options and takes
// the player's taps on any bound key, the chosen MIDI input or the gamepad. A pulse
// lights with each click. After the last click it shows the measured offset and waits:
// Return or OK takes the offset, Escape or Cancel leaves without it. The devices it
// opened are closed as soon as the clicks are over.
class CTapTestBox : public QDialog {
    Q_OBJECT
public:
    CTapTestBox(int midiOutChoice, int midiInDevice, QWidget* parent = nullptr);
    ~CTapTestBox() override;

    static constexpr int kPulseMs = 100;

    // The measured offset in ms once the dialog was accepted.
    std::optional<int> offsetMs;
    const TapTest& test() const { return tapTest; }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void step();
    void showResult(int offset, int usedTaps);
    void closeDevices();

    int midiOutChoice;
    int midiInDevice;
    TapTest tapTest;
    int clicksShown = 0;
    QTimer timer;
    QTimer pulseTimer;
    QLabel* progress = nullptr;
    QLabel* pulse = nullptr;
    QPushButton* ok = nullptr;
    bool started = false;
    bool filtering = false;
};
