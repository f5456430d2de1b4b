#include "AppTestSupport.h"
#include "Dialog.h"
#include "Resources.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace {

const ControlTemplate kProbeControls[] = {
    {IDCANCEL, ControlKind::PushButton, L"Cancel", 0, 40, 16, 50, 14},
    {7, ControlKind::PushButton, L"Count", 0, 4, 8, 4, 8},
    {IDC_STATIC, ControlKind::Static, L"<b>not markup</b>", 0, 4, 40, 80, 8},
};

class ProbeDlg : public CDialog {
public:
    explicit ProbeDlg(const DialogTemplate& tpl, bool endAtInit = false)
        : CDialog(tpl), endAtInit(endAtInit)
    {
        bindCommands(messageMap);
    }
    void OnCount() { ++count; }
    bool OnInitDialog() override
    {
        ++inits;
        if (endAtInit)
            EndDialog(5);
        return true;
    }
    void OnClose() override
    {
        ++closes;
        CDialog::OnClose();
    }
    bool endAtInit;
    int count = 0;
    int inits = 0;
    int closes = 0;
    static const CommandBinding<ProbeDlg> messageMap[1];
};

const CommandBinding<ProbeDlg> ProbeDlg::messageMap[1] = {{7, &ProbeDlg::OnCount}};

const DialogTemplate kProbe8{1, L"Probe", 120, 60, L"MS Shell Dlg", 8, 0, kProbeControls};
const DialogTemplate kProbe16{1, L"Probe", 120, 60, L"MS Shell Dlg", 16, 0, kProbeControls};

} // namespace

// The layout is the template's in dialog units: positions follow the font's base
// units, so a larger font (a larger screen scale) grows the whole dialog with it.
TEST(DialogLayer, ControlsArePlacedInDialogUnitsOfTheFont)
{
    ProbeDlg small(kProbe8), large(kProbe16);
    small.Create();
    large.Create();
    for (ProbeDlg* dlg : {&small, &large}) {
        const DialogBaseUnits u = dlg->baseUnits();
        ASSERT_GT(u.cx, 0);
        EXPECT_EQ(u.cx, dialogBaseUnits(dlg->font()).cx);
        // 4 horizontal units are one average character, 8 vertical ones a line.
        EXPECT_EQ(dlg->GetDlgItem(7)->geometry(), QRect(u.cx, u.cy, u.cx, u.cy));
        EXPECT_EQ(dlg->GetDlgItem(IDCANCEL)->geometry(), dlg->mapDialogRect(40, 16, 50, 14));
        EXPECT_EQ(dlg->size(), dlg->mapDialogRect(0, 0, 120, 60).size());
    }
    EXPECT_GT(large.baseUnits().cx, small.baseUnits().cx);
    EXPECT_GT(large.width(), small.width());
    // Texts are shown as given, never read as markup.
    auto* label = small.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST(DialogLayer, CommandsReachTheirHandlersAndEndCodesComeBack)
{
    ProbeDlg dlg(kProbe8);
    onNextModal([](QDialog* d) {
        QTest::mouseClick(static_cast<CDialog*>(d)->GetDlgItem(7), Qt::LeftButton);
        QTest::mouseClick(static_cast<CDialog*>(d)->GetDlgItem(7), Qt::LeftButton);
        QTest::keyClick(d, Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.count, 2);

    // The close box goes through the close handler.
    onNextModal([](QDialog* d) { d->close(); });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.closes, 1);
    EXPECT_EQ(dlg.inits, 2); // every run initialises fresh controls

    // A dialog that ends while it initialises never runs its loop.
    ProbeDlg early(kProbe8, true);
    EXPECT_EQ(early.DoModal(), 5);
    EXPECT_FALSE(early.isVisible());
}

// Radio buttons switch off only the others of their group, and the tab order is
// the template order.
TEST(DialogLayer, RadioGroupsAndTabOrderFollowTheTemplate)
{
    ProbeDlg dlg(kPlayOptsTemplate);
    dlg.Create();
    auto radio = [&](int id) { return dlg.item<QRadioButton>(id); };
    radio(IDC_OPT_KEYBOARD)->setChecked(true);
    radio(IDC_OPT_GAME)->setChecked(true);
    radio(IDC_OPT_NOTES)->setChecked(true);
    QTest::mouseClick(radio(IDC_OPT_MIDI), Qt::LeftButton);
    EXPECT_TRUE(radio(IDC_OPT_MIDI)->isChecked());
    EXPECT_FALSE(radio(IDC_OPT_KEYBOARD)->isChecked());
    EXPECT_TRUE(radio(IDC_OPT_GAME)->isChecked());
    EXPECT_TRUE(radio(IDC_OPT_NOTES)->isChecked());
    EXPECT_FALSE(radio(IDC_OPT_MULTI)->isEnabled());

    ProbeDlg main(kMainTemplate);
    main.Create();
    std::vector<int> expected;
    for (const ControlTemplate& c : kMainTemplate.controls)
        if (c.id != IDC_STATIC && c.kind != ControlKind::Static && !(c.style & ctl::kDisabled))
            expected.push_back(c.id);
    std::vector<int> order;
    QWidget* first = main.GetDlgItem(expected.front());
    QWidget* w = first;
    do {
        for (int id : expected)
            if (main.GetDlgItem(id) == w)
                order.push_back(id);
        w = w->nextInFocusChain();
    } while (w != first);
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(main.GetDlgItem(IDC_REFRESH_GAMEPADS)->isEnabled());
}

// The report list shows its selection only while it has the keyboard focus: once
// a button has it, the selected rows are drawn like the others.
TEST(DialogLayer, ListSelectionShowsOnlyWithTheFocus)
{
    ProbeDlg main(kMainTemplate);
    main.Create();
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    QWidget* list = main.GetDlgItem(IDC_NOTE_LIST);
    auto highlightShown = [list] {
        const QPalette p = list->palette();
        return p.color(QPalette::Active, QPalette::Highlight) != p.color(QPalette::Active, QPalette::Base);
    };
    list->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitFor([list] { return list->hasFocus(); }));
    EXPECT_TRUE(highlightShown());
    main.GetDlgItem(IDC_OPEN_MIDI)->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([list] { return !list->hasFocus(); }));
    EXPECT_FALSE(highlightShown());
    list->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(highlightShown());
}

TEST(AppServices, FiltersTranslateToQtNameFilters)
{
    struct Case {
        const wchar_t* filter;
        const char* expected;
    } cases[] = {
        {L"MIDI Files (*.mid)|*.mid|All Files (*.*)|*.*||", "MIDI Files (*.mid);;All Files (*)"},
        {L"Tonelane Map Files (*.csv)|*.csv|All Files (*.*)|*.*||",
         "Tonelane Map Files (*.csv);;All Files (*)"},
        {L"Songs|*.mid;*.midi||", "Songs (*.mid *.midi)"},
        {L"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(translateFilter(c.filter).toStdString(), c.expected) << QString::fromWCharArray(c.filter).toStdString();
}

TEST(AppServices, OpenErrorsMapToTheCodesUsersKnow)
{
    TempFolder folder;
    const auto inFolder = folder.path / "song.mid";
    const auto inMissingFolder = folder.path / "gone" / "song.mid";
    struct Case {
        int error;
        std::filesystem::path path;
        unsigned cause;
    } cases[] = {
        {ENOENT, inFolder, 2},     {ENOENT, inMissingFolder, 3}, {ENOTDIR, inFolder, 3},
        {ENAMETOOLONG, inFolder, 3}, {EMFILE, inFolder, 4},      {EACCES, inFolder, 5},
        {EISDIR, inFolder, 5},     {EIO, inFolder, 10},          {ENOSPC, inFolder, 13},
        {EINVAL, inFolder, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileErrorCause(c.error, c.path), c.cause) << c.error << " " << c.path;
}

// The program's own file dialog, a name typed into it: double quotes are part
// of the name, never a list of names, in every dialog the program opens.
TEST(AppServices, TypedNameWithQuotesIsOneFile)
{
    TempFolder folder;
    folder.file("my \"best\" take.mid", {1});
    folder.file("best", {1}); // what Qt's own reading of the name would open
    folder.file("map \"v2\".csv", {1});
    folder.file("plain.mid", {1});
    const FileChooser stub = setFileChooser(nullptr); // back to the real dialog
    auto request = [](FileRequest::Mode mode, bool mustExist, const wchar_t* suffix) {
        FileRequest r;
        r.mode = mode;
        r.filter = L"MIDI Files (*.mid)|*.mid|All Files (*.*)|*.*||";
        r.fileMustExist = mustExist;
        r.overwritePrompt = mode == FileRequest::Mode::Save;
        r.defaultSuffix = suffix;
        return r;
    };
    struct Case {
        const char* dialog;
        FileRequest request;
        QString typed;
        std::string chosen;
    } cases[] = {
        {"Open MIDI", request(FileRequest::Mode::Open, false, L""), "my \"best\" take.mid", "my \"best\" take.mid"},
        {"Load Mappings", request(FileRequest::Mode::Open, true, L""), "map \"v2\".csv", "map \"v2\".csv"},
        {"Save Mappings", request(FileRequest::Mode::Save, false, L"csv"), "new \"x\" take", "new \"x\" take.csv"},
        {"Open MIDI, no quotes", request(FileRequest::Mode::Open, true, L""), "plain.mid", "plain.mid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        bool typed = false;
        onNextModal([&](QDialog* dialog) {
            auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!fileDialog || !edit) {
                dialog->reject();
                return;
            }
            fileDialog->setDirectory(QString::fromStdString(folder.path.string()));
            // Typed by the player: the name field has the focus, as it has when typing.
            QApplication::setActiveWindow(dialog);
            edit->setFocus(Qt::OtherFocusReason);
            QTest::keyClicks(edit, c.typed);
            typed = true;
            QTest::keyClick(edit, Qt::Key_Return);
            if (dialog->isVisible())
                dialog->reject(); // refused the name: the case fails below
        });
        const std::optional<std::filesystem::path> chosen = chooseFile(nullptr, c.request);
        EXPECT_TRUE(typed) << "no file dialog with a name field opened";
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(*chosen, folder.path / c.chosen);
    }
    setFileChooser(stub);
}

// The real Qt file dialog opens in the folder the command asks for, and in the
// dialog's own choice when it asks for none.
TEST(AppServices, FileDialogOpensInTheStartFolder)
{
    TempFolder folder;
    const std::filesystem::path start = folder.path / "songs";
    std::filesystem::create_directories(start);
    for (const std::filesystem::path& asked : {start, std::filesystem::path()}) {
        QString shown;
        onNextModal([&shown](QDialog* d) {
            if (auto* files = qobject_cast<QFileDialog*>(d))
                shown = files->directory().absolutePath();
            d->reject();
        });
        FileRequest request;
        request.filter = L"MIDI Files (*.mid)|*.mid|All Files (*.*)|*.*||";
        request.startFolder = asked;
        EXPECT_FALSE(chooseFile(nullptr, request).has_value());
        if (asked.empty())
            EXPECT_FALSE(shown.isEmpty());
        else
            EXPECT_EQ(shown.toStdString(), asked.string());
    }
}

// The real save dialog shows the proposed name in its name field, and confirming
// it saves under that name in the start folder.
TEST(AppServices, SaveDialogOffersTheProposedName)
{
    TempFolder folder;
    const FileChooser stub = setFileChooser(nullptr);
    QString offered;
    onNextModal([&offered](QDialog* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit) {
            dialog->reject();
            return;
        }
        offered = edit->text();
        QApplication::setActiveWindow(dialog);
        edit->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(edit, Qt::Key_Return);
        if (dialog->isVisible())
            dialog->reject();
    });
    FileRequest request;
    request.mode = FileRequest::Mode::Save;
    request.filter = L"MIDI Files (*.mid)|*.mid||";
    request.defaultSuffix = L"mid";
    request.startFolder = folder.path;
    request.proposedName = "Blue Waltz take.mid";
    const std::optional<std::filesystem::path> chosen = chooseFile(nullptr, request);
    setFileChooser(stub);
    EXPECT_EQ(offered.toStdString(), "Blue Waltz take.mid");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, folder.path / "Blue Waltz take.mid");
}
