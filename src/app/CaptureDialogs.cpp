#include "CaptureDialogs.h"

#include "Resources.h"

#include "GamepadInput.h"
#include "KeyTranslation.h"
#include "MIDIDevices.h"
#include "Message.h"
#include "NoteNames.h"
#include "WindowsCodes.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimerEvent>

namespace {
// The event type that stands for message 963 on the user-interface thread.
const QEvent::Type kMidiDataEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

CMapKeyBox::CMapKeyBox(QWidget* parent) : CDialog(kMapKeyTemplate, parent) {}

CMapKeyBox::~CMapKeyBox()
{
    OnDestroy();
}

bool CMapKeyBox::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Key events go to whichever child has the focus; watching the application's
    // events lets the dialog look at them before its button does.
    if (!filtering) {
        qApp->installEventFilter(this);
        filtering = true;
    }
    if (!noteText.empty() && !noteLine) {
        noteLine = new QLabel(QStringLiteral("Note: %1").arg(QString::fromStdWString(noteText)), this);
        noteLine->setObjectName(QStringLiteral("note"));
        noteLine->setTextFormat(Qt::PlainText);
        // Under the prompt, as wide as the dialog allows.
        noteLine->setGeometry(mapDialogRect(41, 42, 138, 8));
        noteLine->show();
    }
    return true;
}

void CMapKeyBox::OnDestroy()
{
    if (filtering) {
        qApp->removeEventFilter(this);
        filtering = false;
    }
}

bool CMapKeyBox::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || ended())
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || (widget != this && !isAncestorOf(widget)))
        return false;
    const KeyMessage message = keyMessageFromQt(*static_cast<QKeyEvent*>(event));
    // System keys (Alt, F10, Alt combinations) are not examined.
    if (message.message != msg::kKeyDown)
        return false;
    return PreTranslateKeyDown(static_cast<int>(message.wParam));
}

bool CMapKeyBox::PreTranslateKeyDown(int virtualKey)
{
    if (virtualKey == vk::kEscape) {
        showMessage(kCaptionError, L"You are not allowed to map the esc key");
        // Consumed here: Escape must never close this dialog.
        return true;
    }
    if (virtualKey <= 0 || virtualKey >= 224 || keyName(virtualKey)[0] == L'\0')
        return false;
    key = virtualKey;
    EndDialog(IDOK);
    return true;
}

CMapMIDIBox::CMapMIDIBox(QWidget* parent) : CDialog(kMapMidiTemplate, parent) {}

CMapMIDIBox::~CMapMIDIBox()
{
    // The caller closes an input left open by a cancelled capture; should it not,
    // the driver must not go on posting to a dialog that no longer exists.
    MIDIDevices* devices = MIDIDevices::instance();
    if (devices->notifyWindow == this && devices->inputOpen())
        devices->closeInput();
}

void CMapMIDIBox::postMidiData()
{
    QCoreApplication::postEvent(this, new QEvent(kMidiDataEvent));
}

bool CMapMIDIBox::OnInitDialog()
{
    CDialog::OnInitDialog();
    MIDIDevices* devices = MIDIDevices::instance();
    if (!devices->openInput(device, this)) {
        EndDialog(IDCANCEL);
        devices->closeInput();
        return true;
    }
    devices->startInput();
    return true;
}

bool CMapMIDIBox::event(QEvent* event)
{
    if (event->type() == kMidiDataEvent) {
        if (!ended())
            OnMidiData();
        return true;
    }
    return CDialog::event(event);
}

void CMapMIDIBox::OnMidiData()
{
    MIDIDevices* devices = MIDIDevices::instance();
    if (!devices->inputOpen()) {
        EndDialog(IDCANCEL);
        return;
    }
    while (auto entry = devices->peekInput()) {
        if ((entry->status >> 4) == 0x9) {
            // Any note-on, velocity 0 included. It stays in the ring: closing the
            // input and the next open empty it.
            note = entry->data1;
            devices->closeInput();
            EndDialog(IDOK);
            return;
        }
        devices->popInput();
    }
}

CMapPadBox::CMapPadBox(QWidget* parent) : CDialog(kMapPadTemplate, parent) {}

bool CMapPadBox::OnInitDialog()
{
    CDialog::OnInitDialog();
    stopTimer();
    timer = startTimer(kPollMs, Qt::PreciseTimer);
    return true;
}

void CMapPadBox::OnDestroy()
{
    stopTimer();
}

void CMapPadBox::stopTimer()
{
    if (timer != 0) {
        killTimer(timer);
        timer = 0;
    }
}

void CMapPadBox::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timer || timer == 0) {
        CDialog::timerEvent(event);
        return;
    }
    GamepadInput* pad = GamepadInput::instance();
    if (!pad->device) {
        stopTimer();
        EndDialog(IDCANCEL);
        return;
    }
    pad->poll();
    if (pad->lastPressed != kNone) {
        button = pad->lastPressed;
        EndDialog(IDOK);
    }
}

bool CMapPadBox::event(QEvent* event)
{
    const bool handled = CDialog::event(event);
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        GamepadInput::instance()->acquire();
    return handled;
}
