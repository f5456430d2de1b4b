#include "AppServices.h"

#include "Message.h"
#include "TerminationSignals.h"
#include "TextFormat.h"

#include <QDesktopServices>
#include <QFile>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>
#include <QTreeView>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace {

// Qt's own file dialog reads a typed name with double quotes as a list of
// quoted names ("a" "b"), so my "best" take.mid would open a file called best.
// These dialogs choose one file, so the typed text is the one name, whatever
// characters it holds.
class SingleFileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    // The typed name when Qt would have split it, else nothing.
    std::optional<QString> chosen() const { return typedName; }

    void accept() override
    {
        const QLineEdit* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString typed = edit ? edit->text() : QString();
        if (!typed.contains(QLatin1Char('"'))) {
            QFileDialog::accept();
            return;
        }
        QString path = QDir(directory()).absoluteFilePath(typed);
        QFileInfo info(path);
        if (info.isDir()) {
            setDirectory(info.absoluteFilePath());
            return;
        }
        if (acceptMode() == AcceptSave) {
            // As Qt does for a name without any dot.
            if (!defaultSuffix().isEmpty() && !info.fileName().contains(QLatin1Char('.'))) {
                path += QLatin1Char('.') + defaultSuffix();
                info = QFileInfo(path);
            }
            if (info.exists() && !testOption(DontConfirmOverwrite)
                && QMessageBox::warning(this, windowTitle(),
                                        tr("%1 already exists.\nDo you want to replace it?").arg(info.fileName()),
                                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                       != QMessageBox::Yes)
                return;
        } else if (fileMode() == ExistingFile && !info.exists()) {
            QMessageBox::warning(this, windowTitle(),
                                 tr("%1\nFile not found.\nPlease verify the correct file name was given.")
                                     .arg(info.fileName()));
            return;
        }
        typedName = path;
        QDialog::accept();
    }

private:
    std::optional<QString> typedName;
};

// Qt's own list starts with widths guessed from sample texts ("10/29/81 02:02PM"), which
// cut off a long name, a date in the locale's format or a heading. Once a folder is
// listed, each column gets the width of its text; the player can still drag them.
void fitColumnsToText(QFileDialog& dialog)
{
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (!view || !model)
        return; // the desktop's own dialog lays out its own list
    QObject::connect(model, &QFileSystemModel::directoryLoaded, view, [view] {
        for (int column = 0; column < view->header()->count(); ++column)
            view->resizeColumnToContents(column);
    });
}

// Qt reads every byte of a name that is not valid UTF-8 as U+FFFD, so the name a dialog
// hands back can no longer be encoded into the file's own bytes, and Qt's own list
// leaves such files out. A name with U+FFFD that names nothing is looked up in its
// folder among the names that read the same; only a single such file is taken.
std::filesystem::path fileSystemPath(const QString& chosen)
{
    const std::filesystem::path path(QFile::encodeName(chosen).toStdString());
    std::error_code ec;
    if (!chosen.contains(QChar::ReplacementCharacter) || std::filesystem::exists(path, ec))
        return path;
    const QString wanted = QFileInfo(chosen).fileName();
    std::optional<std::filesystem::path> match;
    std::filesystem::directory_iterator entry(path.parent_path(), ec);
    for (; !ec && entry != std::filesystem::directory_iterator(); entry.increment(ec)) {
        if (QFile::decodeName(QByteArray::fromStdString(entry->path().filename().string())) != wanted)
            continue;
        if (match)
            return path; // two files read alike: no guessing
        match = entry->path();
    }
    return match.value_or(path);
}

std::optional<std::filesystem::path> qtChooseFile(QWidget* owner, const FileRequest& request)
{
    if (terminationRequested())
        return std::nullopt;
    SingleFileDialog dialog(owner);
    dialog.setNameFilters(translateFilter(request.filter).split(QStringLiteral(";;")));
    if (!request.startFolder.empty())
        dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(request.startFolder.string())));
    if (request.mode == FileRequest::Mode::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
        if (!request.defaultSuffix.empty())
            dialog.setDefaultSuffix(QString::fromStdWString(request.defaultSuffix));
        if (!request.proposedName.empty())
            dialog.selectFile(QFile::decodeName(QByteArray::fromStdString(request.proposedName.string())));
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // Open MIDI lets the name be typed freely so that a failed open is reported
        // with its cause; the mapping dialogs want an existing file.
        dialog.setFileMode(request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    }
    QCheckBox* option = nullptr;
    if (!request.optionText.empty() && request.optionChecked) {
        // Only Qt's own dialog can carry a control of ours.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            option = new QCheckBox(QString::fromStdWString(request.optionText), &dialog);
            option->setChecked(*request.optionChecked);
            grid->addWidget(option, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    fitColumnsToText(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QString chosen = dialog.chosen().value_or(
        dialog.selectedFiles().isEmpty() ? QString() : dialog.selectedFiles().front());
    if (chosen.isEmpty())
        return std::nullopt;
    if (option)
        *request.optionChecked = option->isChecked();
    return fileSystemPath(chosen);
}

bool qtOpenDocument(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

FileChooser& chooserSlot()
{
    static FileChooser chooser = qtChooseFile;
    return chooser;
}

DocumentOpener& openerSlot()
{
    static DocumentOpener opener = qtOpenDocument;
    return opener;
}

} // namespace

FileChooser setFileChooser(FileChooser chooser)
{
    return std::exchange(chooserSlot(), chooser ? std::move(chooser) : FileChooser(qtChooseFile));
}

std::optional<std::filesystem::path> chooseFile(QWidget* owner, const FileRequest& request)
{
    return chooserSlot()(owner, request);
}

DocumentOpener setDocumentOpener(DocumentOpener opener)
{
    return std::exchange(openerSlot(), opener ? std::move(opener) : DocumentOpener(qtOpenDocument));
}

bool openDocument(const QUrl& url)
{
    return openerSlot()(url);
}

QString translateFilter(const std::wstring& filter)
{
    const QStringList fields = QString::fromStdWString(filter).split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        const QString& description = fields[i];
        if (description.isEmpty())
            break; // the "||" that ends the list
        QStringList patterns;
        for (const QString& pattern : fields[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString trimmed = pattern.trimmed();
            patterns.push_back(trimmed == QStringLiteral("*.*") ? QStringLiteral("*") : trimmed);
        }
        // Qt reads the patterns from the last parentheses of the entry, so the
        // description's own "(*.*)" gives way to the translated patterns.
        QString text = description;
        const qsizetype open = text.lastIndexOf(QLatin1Char('('));
        if (open >= 0 && text.endsWith(QLatin1Char(')')))
            text = text.left(open).trimmed();
        out.push_back(QStringLiteral("%1 (%2)").arg(text, patterns.join(QLatin1Char(' '))));
    }
    return out.join(QStringLiteral(";;"));
}

unsigned fileErrorCause(int error, const std::filesystem::path& path)
{
    switch (error) {
    case ENOENT: {
        // Windows says "path not found" when a folder on the way is missing.
        std::error_code ec;
        const auto parent = path.parent_path();
        if (!parent.empty() && !std::filesystem::is_directory(parent, ec))
            return 3;
        return 2;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return 5;
    case EBADF:
        return 6;
    case ESPIPE:
        return 9;
    case EIO:
        return 10;
    case ETXTBSY:
    case EBUSY:
        return 11;
    case EAGAIN:
        return 12;
    case ENOSPC:
    case EDQUOT:
        return 13;
    default:
        return 1;
    }
}

void installMessageBoxSink()
{
    setMessageSink([](const std::wstring& caption, const std::wstring& text) {
        // The program is being stopped: the message goes to the terminal, where
        // whoever stopped it can still read it.
        if (terminationRequested()) {
            std::fprintf(stderr, "%s: %s\n", toUtf8(caption).c_str(), toUtf8(text).c_str());
            return;
        }
        QMessageBox box(QMessageBox::NoIcon, QString::fromStdWString(caption),
                        QString::fromStdWString(text), QMessageBox::Ok, nullptr);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
}
