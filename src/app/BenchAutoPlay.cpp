/*
 * Starts a play without a user, driven by a repeating timer that works in two phases. The first
 * phase waits for a visible main dialog with a filled part list, marks the notes if asked, and
 * queues a press of Play. The second waits for the options dialog, fills it in from the fields of
 * the environment variable, and queues OK. A device text that matches no list entry ends the
 * program instead.
 */
#include "BenchAutoPlay.h"

#include "PlayOptsBox.h"
#include "Resources.h"
#include "TonelaneDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMetaObject>
#include <QTimer>

#include <cstdio>
#include <map>

namespace {

std::map<QString, QString> fieldsOf(const QString& value)
{
    std::map<QString, QString> fields;
    for (const QString& part : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        // Only the first '=' splits, so "out=a=b" gives out the value "a=b". A part with no '=' or
        // no name is dropped, and a repeated name keeps its last value.
        if (equals > 0)
            fields[part.left(equals).trimmed()] = part.mid(equals + 1).trimmed();
    }
    return fields;
}

// Selects the entry containing text; false (and a line on stderr) when none does,
// so a benchmark never measures a play on the wrong device.
bool choose(QComboBox* box, const QString& text)
{
    // An absent field arrives here as empty text and leaves the list's current entry alone.
    if (text.isEmpty())
        return true;
    for (int i = 0; box && i < box->count(); ++i) {
        if (box->itemText(i).contains(text)) {
            box->setCurrentIndex(i);
            return true;
        }
    }
    std::fprintf(stderr, "TONELANE_BENCH_PLAY: no list entry contains \"%s\"\n", qPrintable(text));
    return false;
}

template <class T>
T* visibleTopLevel()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = dynamic_cast<T*>(widget); found && found->isVisible())
            return found;
    }
    return nullptr;
}

void pressLater(QWidget* button)
{
    // Queued: the press opens a modal dialog or a play, which must not run inside
    // this timer's own call.
    if (auto* push = qobject_cast<QAbstractButton*>(button))
        QMetaObject::invokeMethod(push, &QAbstractButton::click, Qt::QueuedConnection);
}

} // namespace

void armBenchAutoPlay()
{
    const QString value = qEnvironmentVariable("TONELANE_BENCH_PLAY");
    if (value.isEmpty())
        return;
    // The lambda holds its own copy of the fields, because the timer reads them long after this
    // function has returned.
    const auto field = [fields = fieldsOf(value)](const char* name) {
        const auto found = fields.find(QString::fromLatin1(name));
        return found == fields.end() ? QString() : found->second;
    };
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, field, pressedPlay = false]() mutable {
        if (!pressedPlay) {
            CTonelaneDlg* main = visibleTopLevel<CTonelaneDlg>();
            if (!main || main->partList.count() == 0)
                return; // the song is not open yet
            // Set before the press, so that later ticks go on to the options dialog and Play is
            // pressed once.
            pressedPlay = true;
            if (field("marks") == QLatin1String("all")) {
                if (auto* markAll = qobject_cast<QAbstractButton*>(main->GetDlgItem(IDC_MARK_ALL)))
                    markAll->click();
            }
            pressLater(main->GetDlgItem(IDC_PLAY));
            return;
        }
        CPlayOptsBox* options = visibleTopLevel<CPlayOptsBox>();
        if (!options)
            return;
        // Stopped before the choices are made, so neither outcome below runs twice.
        timer->stop();
        const bool midi = field("interface") == QLatin1String("midi");
        if (auto* kind = qobject_cast<QAbstractButton*>(options->GetDlgItem(midi ? IDC_OPT_MIDI : IDC_OPT_KEYBOARD)))
            kind->setChecked(true);
        if (!choose(options->item<QComboBox>(IDC_OPT_MIDI_OUT), field("out"))
            || !choose(options->item<QComboBox>(IDC_OPT_MIDI_IN), field("in"))) {
            QApplication::exit(2);
            return;
        }
        // Only "1" has an effect; any other value leaves the box as the dialog set it.
        for (const auto& [name, id] : {std::pair{"mute", IDC_OPT_MUTE}, std::pair{"metronome", IDC_OPT_METRONOME}})
            if (auto* box = qobject_cast<QAbstractButton*>(options->GetDlgItem(id)); box && field(name) == QLatin1String("1"))
                box->setChecked(true);
        pressLater(options->GetDlgItem(IDOK));
    });
    timer->start(100);
}
