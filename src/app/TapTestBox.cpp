#include "TapTestBox.h"

#include "KeyTranslation.h"
#include "MIDIDevices.h"
#include "Message.h"
#include "WindowsCodes.h"

#include <QApplication>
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
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Every key is a tap here; only the mouse reaches the button.
    cancel->setFocusPolicy(Qt::NoFocus);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(cancel);

    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(2);
    connect(&timer, &QTimer::timeout, this, &CTapTestBox::step);
}

CTapTestBox::~CTapTestBox()
{
    if (filtering)
        qApp->removeEventFilter(this);
}

double CTapTestBox::now() const
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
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
    clock.start();
    tapTest.start(now());
    timer.start();
}

void CTapTestBox::step()
{
    if (tapTest.step(now())) {
        if (tapTest.clicksSent() > 0)
            progress->setText(QStringLiteral("Click %1 of %2").arg(tapTest.clicksSent()).arg(TapTest::kBeats));
        return;
    }
    timer.stop();
    int offset = 0;
    if (tapTest.result(offset)) {
        offsetMs = offset;
        accept();
        return;
    }
    closeDevices();
    showMessage(kCaptionMessage, L"Too few taps came near the clicks; the offset stays as it was.");
    reject();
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
    if (!key->isAutoRepeat())
        tapTest.keyDown(static_cast<int>(message.wParam), now());
    return true;
}

void CTapTestBox::done(int result)
{
    timer.stop();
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
