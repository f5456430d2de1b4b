#include "AppTestSupport.h"
#include "FakeMidiPorts.h"
#include "MessageRecorder.h"
#include "Resources.h"
#include "TonelaneDlg.h"

#include "NoteMap.h"
#include "TextFormat.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <algorithm>

// The real Qt file dialog of Open MIDI, on the offscreen platform: the tests act on
// the dialog the way a player does, in its own list of files.

namespace {

const std::wstring kMidiFilter = L"MIDI Files (*.mid)|*.mid|All Files (*.*)|*.*||";

// The real dialog for the time of a test, whatever the other tests installed.
struct RealChooser {
    RealChooser() : previous(setFileChooser(nullptr)) {}
    ~RealChooser() { setFileChooser(previous); }
    RealChooser(const RealChooser&) = delete;
    RealChooser& operator=(const RealChooser&) = delete;
    FileChooser previous;
};

// Shows `folder` in the dialog's detailed list and waits until its files are listed.
QTreeView* showFolder(QFileDialog& dialog, const std::filesystem::path& folder, int files)
{
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(folder.string())));
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!view)
        return nullptr;
    const bool listed = waitFor([&] {
        const QModelIndex root = view->rootIndex();
        return root.isValid() && view->model()->rowCount(root) >= files;
    });
    return listed ? view : nullptr;
}

} // namespace

// Every column is as wide as its longest text and its heading, so that nothing of a
// name, a size, a type or a date is cut off.
TEST(OpenDialog, ColumnsAreWideEnoughForTheirText)
{
    RealChooser real;
    TempFolder folder;
    folder.file("a song whose name is longer than the column ever was.mid", {1, 2, 3});
    folder.file("short.mid", std::vector<std::uint8_t>(123456, 0));
    std::filesystem::create_directories(folder.path / "a folder");
    bool checked = false;
    onNextModal([&](QDialog* d) {
        auto* dialog = qobject_cast<QFileDialog*>(d);
        QTreeView* view = dialog ? showFolder(*dialog, folder.path, 3) : nullptr;
        if (view) {
            checked = true;
            QHeaderView* header = view->header();
            const QAbstractItemView* items = view; // where the text width is public
            auto narrowest = [&] {
                int shortfall = 0;
                for (int column = 0; column < header->count(); ++column)
                    if (!header->isSectionHidden(column))
                        shortfall = std::max({shortfall, items->sizeHintForColumn(column) - header->sectionSize(column),
                                              header->sectionSizeHint(column) - header->sectionSize(column)});
                return shortfall;
            };
            waitFor([&] { return narrowest() <= 0; }); // the widths follow the listing
            for (int column = 0; column < header->count(); ++column) {
                if (header->isSectionHidden(column))
                    continue;
                const QString heading = view->model()->headerData(column, Qt::Horizontal).toString();
                EXPECT_GE(header->sectionSize(column), items->sizeHintForColumn(column)) << heading.toStdString();
                EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << heading.toStdString();
            }
        }
        d->reject();
    });
    FileRequest request;
    request.filter = kMidiFilter;
    EXPECT_FALSE(chooseFile(nullptr, request).has_value());
    EXPECT_TRUE(checked) << "no detailed file list was shown";
}

// A name that is no valid UTF-8 (the Latin-1 é, the byte 0xE9 alone) comes back from a
// dialog as Qt reads it, with U+FFFD for the byte; given that way in the real dialog
// (Qt's own list leaves such a file out, the desktop's dialogs hand the name back so),
// it opens like the same file given on the command line.
TEST(OpenDialog, NameThatIsNotUtf8OpensTheSong)
{
    FakeMidiSetup midi{{L"Synth Out"}, {L"Keys In"}};
    MessageRecorder messages;
    RealChooser real;
    TempFolder folder;
    const std::filesystem::path song = folder.file("caf\xE9.mid", melodySong({60, 62}));
    folder.file("other.mid", {1});
    NoteMap::destroy();
    CTonelaneDlg dlg;
    dlg.Create();
    dlg.show();

    bool closed = false;
    onNextModal([&](QDialog* d) {
        auto* dialog = qobject_cast<QFileDialog*>(d);
        auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (dialog && edit && showFolder(*dialog, folder.path, 1)) {
            QApplication::setActiveWindow(d);
            edit->setFocus(Qt::OtherFocusReason);
            // QTest types ASCII only; the field takes the name as a paste would.
            edit->setText(QFile::decodeName(QByteArray::fromStdString(song.filename().string())));
            QTest::keyClick(edit, Qt::Key_Return);
            closed = waitFor([d] { return !d->isVisible(); });
        }
        if (d->isVisible())
            d->reject();
    });
    QTest::mouseClick(dlg.GetDlgItem(IDC_OPEN_MIDI), Qt::LeftButton);
    EXPECT_TRUE(closed) << "the dialog stayed open";
    EXPECT_TRUE(messages.messages.empty()) << (messages.messages.empty() ? "" : toUtf8(messages.messages[0].text));
    EXPECT_EQ(dlg.partList.count(), 1);
    EXPECT_EQ(dlg.noteList.itemCount(), 2);
    EXPECT_EQ(dlg.fileNameLabel.windowText(), displayPath(song));
    NoteMap::destroy();
}
