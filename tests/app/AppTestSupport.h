#pragma once

// Shared pieces of the dialog tests: the Qt application, a way to act on the
// modal dialog a command opens, answers for the file chooser and the document
// opener, and small SMF fixtures.

#include "AppServices.h"
#include "MessageRecorder.h"
#include "NoteMap.h"
#include "SmfBuilder.h"
#include "TonelaneDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Runs `action` on the next modal dialog that opens, from inside its modal loop.
inline void onNextModal(std::function<void(QDialog*)> action)
{
    auto* timer = new QTimer;
    timer->setInterval(2);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        action(dialog);
    });
    timer->start();
}

// Processes events until `done` holds or about two seconds have passed.
bool waitFor(const std::function<bool()>& done);

// Stands in for the file dialogs: answers the queued paths in order (nothing =
// the user cancelled) and keeps every request.
struct ChooserStub {
    ChooserStub()
    {
        previous = setFileChooser([this](QWidget*, const FileRequest& request) {
            requests.push_back(request);
            if (answers.empty())
                return std::optional<std::filesystem::path>();
            auto answer = answers.front();
            answers.pop_front();
            return answer;
        });
    }
    ~ChooserStub() { setFileChooser(previous); }
    ChooserStub(const ChooserStub&) = delete;
    ChooserStub& operator=(const ChooserStub&) = delete;

    std::deque<std::optional<std::filesystem::path>> answers;
    std::vector<FileRequest> requests;
    FileChooser previous;
};

struct OpenerStub {
    OpenerStub()
    {
        previous = setDocumentOpener([this](const QUrl& url) {
            opened.push_back(url);
            return viewerFound;
        });
    }
    ~OpenerStub() { setDocumentOpener(previous); }
    OpenerStub(const OpenerStub&) = delete;
    OpenerStub& operator=(const OpenerStub&) = delete;

    std::vector<QUrl> opened;
    bool viewerFound = true; // false: the desktop has nothing that opens the document
    DocumentOpener previous;
};

// A fresh folder under the system's temporary folder, removed afterwards.
struct TempFolder {
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::filesystem::path file(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
    std::filesystem::path path;
};

// One unnamed track with notes on channels 1 and 10 (indices 0 and 9):
// C4 x2, D4, E4 on channel 1; bass drum (36) x3, snare (38) and note 30 on 10.
SmfBytes twoPartSong();
// A named track whose notes are the given ones, one note-on each.
SmfBytes melodySong(const std::vector<int>& notes, const std::string& name = "Melody");

// Fails the test for each message box shown meanwhile, naming its text.
inline void expectNoMessageShown(const MessageRecorder& messages)
{
    for (const auto& message : messages.messages)
        ADD_FAILURE() << "message shown: " << QString::fromStdWString(message.text).toStdString();
}

// The main dialog made as the program makes it, on a note map of its own, with the
// message boxes recorded and the file chooser answered from a scratch folder.
struct MainDialogOnStubs {
    MessageRecorder messages;
    ChooserStub chooser;
    TempFolder folder;
    CTonelaneDlg dlg;
    MainDialogOnStubs()
    {
        NoteMap::destroy();
        dlg.Create();
    }
};
