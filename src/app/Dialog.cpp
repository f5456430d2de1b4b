/*
 * Turns a dialog template into a fixed-size Qt dialog, runs it modally and routes its commands to
 * handlers. Create deletes the widgets of the run before, builds new ones, has DoDataExchange
 * attach the control objects to them and only then calls OnInitDialog to fill them. Clicks, list
 * choices, Escape and the window's close button end in virtual handlers, and EndDialog closes the
 * run with its code. The flag ending ties a run together: Create clears it, EndDialog sets it, and
 * DoModal looks at it before it enters the event loop. The control classes at the end wrap single
 * widgets and do nothing, or answer a neutral value, while none is attached.
 */
#include "Dialog.h"

#include "TerminationSignals.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>

namespace {

// A null text, as a template may hold for a control without one, becomes an empty string.
QString qs(const wchar_t* text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

QString qs(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

// "MS Shell Dlg" is the Windows alias of the dialog face; here the nearest faces
// with the same metrics stand in, and the face named by the template comes first
// in case the system has it.
QFont dialogFont(const wchar_t* face, int points)
{
    QFont font;
    font.setFamilies({qs(face), QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    // Qt accepts only point sizes above zero, so a template that gives 0 gets 8 points.
    font.setPointSize(points > 0 ? points : 8);
    return font;
}

// The report list shows its selection only while it has the keyboard focus. Qt's
// inactive colours follow the window, not the focus, so the list swaps palettes
// as the focus comes and goes.
class FocusedSelection : public QObject {
public:
    // The filter is a child of the list and goes away with it, so nobody has to keep the pointer.
    explicit FocusedSelection(QWidget* list) : QObject(list), shown(list->palette()), hidden(shown)
    {
        // Both groups are changed because the list can lack the focus in an active window as well
        // as in an inactive one. Selected rows then take the colours of unselected ones; the
        // selection itself stays.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            hidden.setColor(group, QPalette::Highlight, shown.color(group, QPalette::Base));
            hidden.setColor(group, QPalette::HighlightedText, shown.color(group, QPalette::Text));
        }
        // No focus event has arrived yet, so the starting palette is chosen by hand.
        list->setPalette(list->hasFocus() ? shown : hidden);
        list->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            static_cast<QWidget*>(watched)->setPalette(event->type() == QEvent::FocusIn ? shown : hidden);
        // False passes the event on, so the list still does its own focus handling.
        return false;
    }

private:
    // Must stay declared before hidden, which starts as a copy of it.
    QPalette shown;
    QPalette hidden;
};

// Multiplies in floating point, so the product cannot overflow an int, and rounds halves away from
// zero: 7 * 6 / 4 is 10.5 and gives 11.
int mulDiv(int value, int numerator, int denominator)
{
    return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

} // namespace

// Dividing by 26 gives twice the average width, and adding 1 before halving rounds it: 338 pixels
// for the 52 letters give 13, then 14 / 2 = 7 for an average of 6.5.
DialogBaseUnits dialogBaseUnits(const QFont& font)
{
    QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average of the 52 letters, rounded to the nearest pixel.
    return {(letters / 26 + 1) / 2, metrics.height()};
}

// Keeps a reference to the template, not a copy, so the template must outlive the dialog. The font
// has to be set before the base units are measured, and the units before the client size is
// mapped.
CDialog::CDialog(const DialogTemplate& tpl, QWidget* parent) : QDialog(parent), tpl(tpl)
{
    // CustomizeWindowHint turns off the default title bar buttons, so the window gets just those
    // named here.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (tpl.style & dlg::kContextHelp)
        flags |= Qt::WindowContextHelpButtonHint;
    setWindowFlags(flags);
    setWindowTitle(qs(tpl.caption));
    setFont(dialogFont(tpl.fontFace, tpl.fontPoints));
    units = dialogBaseUnits(font());
    const QRect client = mapDialogRect(0, 0, tpl.cx, tpl.cy);
    setFixedSize(client.size());
}

CDialog::~CDialog() = default;

// Horizontal units are quarters of the average letter width and vertical units eighths of the line
// height. With base units of 6 by 13, the point (7, 14) lands at pixel (11, 23). Position and size
// are rounded separately.
QRect CDialog::mapDialogRect(int x, int y, int cx, int cy) const
{
    return QRect(mulDiv(x, units.cx, 4), mulDiv(y, units.cy, 8), mulDiv(cx, units.cx, 4),
                 mulDiv(cy, units.cy, 8));
}

// The guarded pointers are null for widgets that are already gone, and deleting null does nothing.
// The button groups are children of the dialog, not of their buttons, so they need a deletion of
// their own or they would pile up run after run.
void CDialog::destroyControls()
{
    for (auto& widget : allControls)
        delete widget.data();
    allControls.clear();
    controlsById.clear();
    for (auto* group : findChildren<QButtonGroup*>(Qt::FindDirectChildrenOnly))
        delete group;
}

void CDialog::buildControls()
{
    destroyControls();
    QButtonGroup* radioGroup = nullptr;
    QList<QWidget*> frames;
    for (const ControlTemplate& c : tpl.controls) {
        QWidget* widget = nullptr;
        const QString text = qs(c.text);
        switch (c.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            auto* button = new QPushButton(text, this);
            button->setDefault(c.kind == ControlKind::DefPushButton);
            widget = button;
            break;
        }
        case ControlKind::RadioButton: {
            auto* button = new QRadioButton(text, this);
            // All controls have the dialog as parent, and Qt makes radio buttons with a common
            // parent exclude each other unless they are in button groups. Buttons A (Group), B, C
            // (Group), D therefore become the two sets A, B and C, D.
            if (!radioGroup || (c.style & ctl::kGroup)) {
                radioGroup = new QButtonGroup(this);
                radioGroup->setExclusive(true);
            }
            radioGroup->addButton(button);
            widget = button;
            break;
        }
        case ControlKind::CheckBox:
            widget = new QCheckBox(text, this);
            break;
        case ControlKind::GroupBox:
            widget = new QGroupBox(text, this);
            frames.push_back(widget);
            break;
        case ControlKind::Static: {
            auto* label = new QLabel(this);
            // Labels show paths and names: never let Qt read them as markup.
            label->setTextFormat(Qt::PlainText);
            label->setText(text);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            widget = label;
            break;
        }
        case ControlKind::Icon: {
            auto* label = new QLabel(this);
            const QIcon icon = QApplication::windowIcon();
            // Without an application icon the label stays empty but keeps its place.
            if (!icon.isNull())
                label->setPixmap(icon.pixmap(32, 32));
            widget = label;
            break;
        }
        case ControlKind::SpinBox:
            widget = new QSpinBox(this);
            break;
        case ControlKind::DropDownList: {
            auto* box = new QComboBox(this);
            box->setEditable(false);
            widget = box;
            break;
        }
        case ControlKind::ListView: {
            auto* tree = new QTreeWidget(this);
            // A new QTreeWidget already has one column; starting from none lets insertColumn
            // number them from 0.
            tree->setColumnCount(0);
            tree->setRootIsDecorated(false);
            tree->setItemsExpandable(false);
            tree->setUniformRowHeights(true);
            tree->setAllColumnsShowFocus(true);
            tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
            // Rows stay in the order they were inserted, so a row number keeps its meaning for the
            // caller.
            tree->setSortingEnabled(false);
            if (c.style & ctl::kNoSortHeader)
                tree->header()->setSectionsClickable(false);
            tree->header()->setStretchLastSection(false);
            new FocusedSelection(tree);
            widget = tree;
            break;
        }
        }
        if (c.kind != ControlKind::RadioButton)
            radioGroup = nullptr;

        QRect rect = mapDialogRect(c.x, c.y, c.cx, c.cy);
        // The icon keeps its 32 pixels whatever size the template gives.
        if (c.kind == ControlKind::Icon)
            rect.setSize(QSize(32, 32));
        if (c.kind == ControlKind::DropDownList) {
            // The template's height includes the dropped list; the closed box is
            // as high as its font needs.
            rect.setHeight(widget->sizeHint().height());
        }
        widget->setGeometry(rect);
        if (c.style & ctl::kDisabled)
            widget->setEnabled(false);
        if (c.kind == ControlKind::Static || c.kind == ControlKind::GroupBox ||
            c.kind == ControlKind::Icon)
            widget->setFocusPolicy(Qt::NoFocus);

        // The handlers below capture this copy of the id, since they run long after the loop. The
        // signals clicked and activated come from the user's actions, not from setChecked or
        // setCurrentIndex, so filling the controls in OnInitDialog runs no commands.
        const int id = c.id;
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
        if (auto* box = qobject_cast<QComboBox*>(widget))
            connect(box, &QComboBox::activated, this, [this, id] { OnCommand(id); });

        // Many controls may share IDC_STATIC, so they cannot be looked up by id; allControls still
        // holds them for deletion.
        if (id != IDC_STATIC)
            controlsById[id] = widget;
        allControls.push_back(widget);
        // A child added to a window that is already visible stays hidden until it is shown itself.
        widget->show();
    }
    // Group boxes are frames drawn behind the controls they surround.
    for (QWidget* frame : frames)
        frame->lower();
    // Comes after the loop so that GetDlgItem finds each control, and before OnInitDialog, which
    // uses the attached objects.
    DoDataExchange();
}

bool CDialog::Create()
{
    ending = false;
    buildControls();
    return OnInitDialog();
}

int CDialog::DoModal()
{
    // The answer of OnInitDialog plays no part here; only ending decides whether the run goes on.
    // Entering exec after the dialog has ended would show it again with no way out, because
    // EndDialog ignores a second code.
    Create();
    if (ending) // OnInitDialog may already have ended the dialog
        return result();
    // Nobody is left to answer a dialog once the program is told to stop.
    if (terminationRequested()) {
        EndDialog(IDCANCEL);
        return result();
    }
    return exec();
}

void CDialog::EndDialog(int code)
{
    // The first end code of a run is the one the caller gets.
    if (ending)
        return;
    // Set before done, so that anything calling EndDialog again while the window closes returns at
    // once. OnDestroy runs last, when the result is already stored.
    ending = true;
    QDialog::done(code);
    OnDestroy();
}

// Gives null for an unknown id and for a control that has been deleted since.
QWidget* CDialog::GetDlgItem(int id) const
{
    auto it = controlsById.find(id);
    return it == controlsById.end() ? nullptr : it->second.data();
}

// A bound handler replaces the default, even for IDOK and IDCANCEL. Ids with neither a handler nor
// a default are ignored.
void CDialog::OnCommand(int id)
{
    if (auto it = commands.find(id); it != commands.end()) {
        it->second();
        return;
    }
    if (id == IDOK)
        OnOK();
    else if (id == IDCANCEL)
        OnCancel();
}

// Ignoring the event keeps Qt from closing the window itself, so it closes only if OnClose leads
// to EndDialog.
void CDialog::closeEvent(QCloseEvent* event)
{
    event->ignore();
    OnClose();
}

// Escape arrives here. The base version would end the run with QDialog::Rejected, which is 0,
// while callers compare with IDCANCEL, which is 2.
void CDialog::reject()
{
    OnCancel();
}

void CDialog::accept()
{
    OnOK();
}

// Like the other attach methods below, leaves the object detached when the widget is null or of
// another type.
void StaticControl::attach(QWidget* widget)
{
    label = qobject_cast<QLabel*>(widget);
}

void StaticControl::setWindowText(const std::wstring& text)
{
    if (label)
        label->setText(qs(text));
}

std::wstring StaticControl::windowText() const
{
    return label ? label->text().toStdWString() : std::wstring();
}

void SpinControl::attach(QWidget* widget)
{
    box = qobject_cast<QSpinBox*>(widget);
}

// Belongs before setValue: a new QSpinBox runs from 0 to 99, so a value of -20 set first would end
// up as 0.
void SpinControl::setRange(int low, int high)
{
    if (box)
        box->setRange(low, high);
}

int SpinControl::value() const
{
    return box ? box->value() : 0;
}

void SpinControl::setValue(int value)
{
    if (box)
        box->setValue(value);
}

void ButtonControl::attach(QWidget* widget)
{
    button = qobject_cast<QAbstractButton*>(widget);
}

bool ButtonControl::checked() const
{
    return button && button->isChecked();
}

void ButtonControl::setChecked(bool on)
{
    if (button)
        button->setChecked(on);
}

void ButtonControl::enable(bool on)
{
    if (button)
        button->setEnabled(on);
}

bool ButtonControl::enabled() const
{
    return button && button->isEnabled();
}

void ComboBoxControl::attach(QWidget* widget)
{
    box = qobject_cast<QComboBox*>(widget);
}

void ComboBoxControl::resetContent()
{
    if (box)
        box->clear();
}

// Qt selects the first entry added to an empty list, so a caller that wants another choice, or
// none, sets it after filling.
void ComboBoxControl::addString(const std::wstring& text)
{
    if (box)
        box->addItem(qs(text));
}

void ComboBoxControl::setCurSel(int index)
{
    if (!box)
        return;
    // With three entries, 0 to 2 select one and 3 becomes -1, which clears the selection.
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

int ComboBoxControl::curSel() const
{
    return box ? box->currentIndex() : -1;
}

int ComboBoxControl::count() const
{
    return box ? box->count() : 0;
}

std::wstring ComboBoxControl::text(int index) const
{
    return box ? box->itemText(index).toStdWString() : std::wstring();
}

void ComboBoxControl::setItemData(int index, int data)
{
    if (box)
        box->setItemData(index, data);
}

// An entry without data also answers 0, so 0 does not tell whether a number was stored.
int ComboBoxControl::itemData(int index) const
{
    return box ? box->itemData(index).toInt() : 0;
}

void ListViewControl::attach(QWidget* widget)
{
    tree = qobject_cast<QTreeWidget*>(widget);
}

// The tree grows at its right end and existing columns do not move, so columns are to be inserted
// in ascending order. An index past the end is pulled back: 5 with two columns present becomes 2.
void ListViewControl::insertColumn(int index, const std::wstring& heading, int widthPixels)
{
    if (!tree)
        return;
    const int column = std::min(index, tree->columnCount());
    tree->setColumnCount(tree->columnCount() + 1);
    tree->headerItem()->setText(column, qs(heading));
    tree->headerItem()->setTextAlignment(column, Qt::AlignLeft | Qt::AlignVCenter);
    tree->setColumnWidth(column, widthPixels);
}

void ListViewControl::insertItem(int row, const std::wstring& text)
{
    if (!tree)
        return;
    auto* item = new QTreeWidgetItem;
    item->setText(0, qs(text));
    // The tree takes ownership of the item only at a position it accepts. Clamping ensures that: a
    // negative row goes to the top, one past the end is appended.
    tree->insertTopLevelItem(std::clamp(row, 0, tree->topLevelItemCount()), item);
}

void ListViewControl::setItemText(int row, int column, const std::wstring& text)
{
    if (!tree)
        return;
    // A row outside the list gives null and is passed over.
    if (QTreeWidgetItem* item = tree->topLevelItem(row))
        item->setText(column, qs(text));
}

std::wstring ListViewControl::itemText(int row, int column) const
{
    if (!tree)
        return {};
    QTreeWidgetItem* item = tree->topLevelItem(row);
    return item ? item->text(column).toStdWString() : std::wstring();
}

int ListViewControl::itemCount() const
{
    return tree ? tree->topLevelItemCount() : 0;
}

void ListViewControl::deleteAllItems()
{
    if (tree)
        tree->clear();
}

int ListViewControl::selectedCount() const
{
    if (!tree)
        return 0;
    int count = 0;
    for (int row = 0; row < tree->topLevelItemCount(); ++row)
        count += tree->topLevelItem(row)->isSelected() ? 1 : 0;
    return count;
}

// Passing each result back in walks the selection: with rows 1 and 4 selected, -1 gives 1, 1 gives
// 4, and 4 gives -1.
int ListViewControl::nextSelected(int after) const
{
    if (!tree)
        return -1;
    for (int row = std::max(after + 1, 0); row < tree->topLevelItemCount(); ++row) {
        if (tree->topLevelItem(row)->isSelected())
            return row;
    }
    return -1;
}

// Changes this row alone; other selected rows stay selected.
void ListViewControl::setSelected(int row, bool on)
{
    if (!tree)
        return;
    if (QTreeWidgetItem* item = tree->topLevelItem(row))
        item->setSelected(on);
}

// When the focus arrives, FocusedSelection also makes the selected rows visible.
void ListViewControl::setFocus()
{
    if (tree)
        tree->setFocus(Qt::OtherFocusReason);
}
