#include "TapTestBox.h"

#include "KeyTranslation.h"
#include "MIDIDevices.h"
#include "Message.h"
#include "WindowsCodes.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CTapTestBox::CTapTestBox(int midiOutChoice, int midiInDevice, QWidget* parent)
    : QDialog(parent), midiOutChoice(midiOutChoice), midiInDevice(midiInDevice)
{
    setWindowTitle(QStringLiteral("Tap Test"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        QStringLiteral("Tap a bound key, a MIDI note or a gamepad button with each click."), this));
    progress = new QLabel(QStringLiteral("Listen for the first click."), this);
    progress->setObjectName(QStringLiteral("progress"));
    layout->addWidget(progress);

    // Seeing the click helps a player who hears it late or not at all; the dot keeps
    // its room while dark so that nothing else moves with it.
    pulse = new QLabel(QStringLiteral("\u25CF"), this);
    pulse->setObjectName(QStringLiteral("pulse"));
    pulse->setAlignment(Qt::AlignCenter);
    QFont big = pulse->font();
    big.setPointSizeF(big.pointSizeF() * 2.5);
    pulse->setFont(big);
    QSizePolicy keepRoom = pulse->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    pulse->setSizePolicy(keepRoom);
    pulse->hide();
    layout->addWidget(pulse);

    auto* buttons = new QHBoxLayout;
    ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Every key is a tap here, and after the test Return and Escape answer; only the
    // mouse reaches the buttons.
    for (QPushButton* button : {ok, cancel}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    ok->hide();
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addLayout(buttons);

    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(2);
    connect(&timer, &QTimer::timeout, this, &CTapTestBox::step);
    pulseTimer.setSingleShot(true);
    pulseTimer.setInterval(kPulseMs);
    connect(&pulseTimer, &QTimer::timeout, pulse, &QWidget::hide);
}

CTapTestBox::~CTapTestBox()
{
    if (filtering)
        qApp->removeEventFilter(this);
}

void CTapTestBox::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (started)
        return;
    started = true;
    MIDIDevices& devices = *MIDIDevices::instance();
    devices.openOutput(midiOutChoice);
    if (!devices.outputOpen()) {
        // The output's own message has been shown; there is nothing to tap along to.
        QTimer::singleShot(0, this, &QDialog::reject);
        return;
    }
    if (midiInDevice >= 0 && devices.openInput(midiInDevice, nullptr))
        devices.startInput();
    qApp->installEventFilter(this);
    filtering = true;
    clicksShown = 0;
    tapTest.start(steadytime::now());
    timer.start();
}

void CTapTestBox::step()
{
    const SteadyTime now = steadytime::now();
    if (tapTest.step(now)) {
        // The pulse lights when the click sounds, not when it is handed ahead.
        const int sounded = tapTest.clicksSounded(now);
        if (sounded > clicksShown) {
            clicksShown = sounded;
            progress->setText(QStringLiteral("Click %1 of %2").arg(sounded).arg(TapTest::kBeats));
            pulse->show();
            pulseTimer.start();
        }
        return;
    }
    timer.stop();
    closeDevices();
    int offset = 0;
    int usedTaps = 0;
    if (tapTest.result(offset, usedTaps)) {
        showResult(offset, usedTaps);
        return;
    }
    showMessage(kCaptionMessage, L"Too few taps came near the clicks; the offset stays as it was.");
    reject();
}

void CTapTestBox::showResult(int offset, int usedTaps)
{
    offsetMs = offset;
    pulseTimer.stop();
    pulse->hide();
    progress->setText(QStringLiteral("Offset %1 ms from %2 taps").arg(offset).arg(usedTaps));
    ok->setDefault(true);
    ok->show();
}

bool CTapTestBox::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || (widget != this && !isAncestorOf(widget)))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::KeyRelease)
        return true;
    const KeyMessage message = keyMessageFromQt(*key);
    if (message.wParam == static_cast<std::uintptr_t>(vk::kEscape)) {
        reject();
        return true;
    }
    if (!tapTest.running()) {
        // A tap that comes late is no answer; only Return takes the result.
        if (offsetMs && message.wParam == static_cast<std::uintptr_t>(vk::kReturn))
            accept();
        return true;
    }
    if (!key->isAutoRepeat()) {
        // At the moment the key arrived, as the play window stamps the player's keys.
        const SteadyTime now = steadytime::now();
        tapTest.keyDown(static_cast<int>(message.wParam), keyArrival(key->timestamp(), now).value_or(now));
    }
    return true;
}

void CTapTestBox::done(int result)
{
    timer.stop();
    pulseTimer.stop();
    tapTest.stop();
    if (filtering) {
        qApp->removeEventFilter(this);
        filtering = false;
    }
    closeDevices();
    QDialog::done(result);
}

void CTapTestBox::closeDevices()
{
    MIDIDevices& devices = *MIDIDevices::instance();
    devices.closeInput();
    devices.closeOutput();
}
