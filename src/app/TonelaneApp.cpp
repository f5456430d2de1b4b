#include "TonelaneApp.h"

#include "Resources.h"
#include "TonelaneDlg.h"

#include <QApplication>

bool CTonelaneApp::InitInstance()
{
    QApplication::setApplicationName(QStringLiteral("Tonelane"));
    const QIcon icon = loadAppIcon();
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
    // The dialog is the program's only top-level window until a play opens its own;
    // its end, not the last window closing, ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    CTonelaneDlg dialog;
    if (!startSong.empty())
        dialog.openAtStart(startSong);
    dialog.DoModal();
    return false;
}
