#pragma once

// Implements: the dialogs' platform services on Qt, each replaceable by a test;
//   the file chooser (QFileDialog), the document opener (QDesktopServices, no
//   shell), the message box sink (QMessageBox), the filter translation and the
//   error numbers of "Can't open file".
// Leaves out: remembered folders, recent files and any other setting; owner windows
//   for the message box (it has none).

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QUrl;
class QWidget;

// The platform services the dialogs call, each replaceable so that tests can
// answer for the user: the file chooser, the document opener and the message box.

// What a file dialog is asked for: the filter in the "text|pattern|...||" form
// the dialogs were written with, and the old dialog flags the commands pass.
struct FileRequest {
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    std::wstring filter;
    bool readOnlyBox = false;     // the read-only box starts ticked (its state is unused)
    bool fileMustExist = false;
    bool pathMustExist = false;
    bool overwritePrompt = false; // an existing file is replaced only after the user agrees
    // Appended by the chooser itself when the name has none, so that its overwrite
    // question is about the file that will really be written.
    std::wstring defaultSuffix;
    // A check box shown in the dialog under the file name when optionText is given;
    // it starts as *optionChecked and writes its state back there when confirmed.
    std::wstring optionText;
    bool* optionChecked = nullptr;
    // The folder the dialog opens in; empty leaves it to the chooser.
    std::filesystem::path startFolder;
    // The name a save dialog offers in its name field; empty for none.
    std::filesystem::path proposedName;
};

// Answers the chosen path, or nothing when the user did not confirm.
using FileChooser =
    std::function<std::optional<std::filesystem::path>(QWidget* owner, const FileRequest& request)>;
FileChooser setFileChooser(FileChooser chooser);
std::optional<std::filesystem::path> chooseFile(QWidget* owner, const FileRequest& request);

// Opens a document with the desktop's viewer; never through a shell.
using DocumentOpener = std::function<bool(const QUrl& url)>;
DocumentOpener setDocumentOpener(DocumentOpener opener);
bool openDocument(const QUrl& url);

// "MIDI Files (*.mid)|*.mid|All Files (*.*)|*.*||" as a Qt name filter list
// ("MIDI Files (*.mid);;All Files (*)"): each description keeps its text, its
// patterns are the pattern field's (";" separated), and "*.*" matches every
// file as it did on Windows, names without a dot included.
QString translateFilter(const std::wstring& filter);

// The cause code of "Can't open file %s, error = %u" for an errno value: the
// numbering the program's users have always seen (2 file not found, 3 bad path,
// 5 access denied, ...). The path tells a missing file from a missing folder.
unsigned fileErrorCause(int error, const std::filesystem::path& path);

// The product's message box: modal, no owner, the caption, the text, one OK button.
void installMessageBoxSink();
