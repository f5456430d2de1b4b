#pragma once

#include "MidiPorts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QSpinBox>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <span>
#include <string>

// End codes of a modal run, as the dialogs' callers compare them.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
// The id of controls nobody addresses (labels, group boxes).
inline constexpr int IDC_STATIC = -1;

enum class ControlKind {
    PushButton,
    DefPushButton,
    RadioButton,
    CheckBox,
    GroupBox,
    Static,
    DropDownList,
    ListView,
    Icon, // the program's icon, drawn at its own size
    SpinBox, // a number field with up and down arrows
};

// Styles the templates use. A radio button with Group starts a group that runs
// over the radio buttons after it up to the next Group or non-radio control.
namespace ctl {
inline constexpr unsigned kDisabled = 1u << 0;
inline constexpr unsigned kGroup = 1u << 1;
inline constexpr unsigned kVScroll = 1u << 2;
inline constexpr unsigned kBorder = 1u << 3;
inline constexpr unsigned kNoSortHeader = 1u << 4;
}

namespace dlg {
inline constexpr unsigned kContextHelp = 1u << 0; // the caption's "?" button
inline constexpr unsigned kAppWindow = 1u << 1;   // a task-bar button of its own
}

// One control of a dialog template; position and size in dialog units.
struct ControlTemplate {
    int id;
    ControlKind kind;
    const wchar_t* text;
    unsigned style;
    int x, y, cx, cy;
};

// A dialog template: client size in dialog units, the font whose base units
// turn them into pixels, and the controls in template (and tab) order.
struct DialogTemplate {
    int id;
    const wchar_t* caption;
    int cx, cy;
    const wchar_t* fontFace;
    int fontPoints;
    unsigned style;
    std::span<const ControlTemplate> controls;
};

// Dialog base units of a font: the average width of the Latin letters and the
// line height, as the dialog layout has always measured them.
struct DialogBaseUnits {
    int cx;
    int cy;
};
DialogBaseUnits dialogBaseUnits(const QFont& font);

// One entry of a message map: the handler a control id's command goes to.
template <class D>
struct CommandBinding {
    int id;
    void (D::*handler)();
};

// A modal dialog made from a template, in the shape the program's dialogs were
// written against: DoModal runs it and answers the end code, OnInitDialog fills
// the fresh controls, commands reach the handlers bound to their control ids.
// Each run builds the controls anew from the template, so a dialog object that
// lives on between runs (the play options) shows freshly made lists every time.
class CDialog : public QDialog {
    Q_OBJECT

public:
    explicit CDialog(const DialogTemplate& tpl, QWidget* parent = nullptr);
    ~CDialog() override;

    // Builds the controls, initialises them and runs the dialog modally.
    int DoModal();
    // Builds and initialises the dialog without running it (for embedding and
    // tests); DoModal builds it again.
    bool Create();
    void EndDialog(int code);

    QWidget* GetDlgItem(int id) const;
    template <class T>
    T* item(int id) const { return qobject_cast<T*>(GetDlgItem(id)); }

    // Dialog units to pixels with this dialog's font.
    QRect mapDialogRect(int x, int y, int cx, int cy) const;
    DialogBaseUnits baseUnits() const { return units; }

    // Runs the command of a control id as a click or a selection change would.
    virtual void OnCommand(int id);

    const DialogTemplate& dialogTemplate() const { return tpl; }
    // True once the current run has been given its end code.
    bool ended() const { return ending; }

protected:
    virtual bool OnInitDialog() { return true; }
    virtual void DoDataExchange() {}
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // The window's close request; ends the dialog like Cancel unless overridden.
    virtual void OnClose() { OnCancel(); }
    // The run has its end code and the window goes away.
    virtual void OnDestroy() {}

    template <class D, std::size_t N>
    void bindCommands(const CommandBinding<D> (&map)[N])
    {
        for (const auto& entry : map) {
            auto handler = entry.handler;
            commands[entry.id] = [this, handler] { (static_cast<D*>(this)->*handler)(); };
        }
    }

    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void accept() override;

private:
    void buildControls();
    void destroyControls();

    const DialogTemplate& tpl;
    DialogBaseUnits units{};
    std::map<int, QPointer<QWidget>> controlsById;
    QList<QPointer<QWidget>> allControls;
    std::map<int, std::function<void()>> commands;
    bool ending = false;
};

// Control objects that the dialogs bind to their controls in DoDataExchange.
// They hold a guarded pointer, so a control object outlives its window the way
// the framework's objects outlived theirs.

class StaticControl {
public:
    void attach(QWidget* widget);
    void setWindowText(const std::wstring& text);
    std::wstring windowText() const;

private:
    QPointer<QLabel> label;
};

class ButtonControl {
public:
    void attach(QWidget* widget);
    bool checked() const;
    void setChecked(bool on);
    void enable(bool on);
    bool enabled() const;

private:
    QPointer<QAbstractButton> button;
};

class SpinControl {
public:
    void attach(QWidget* widget);
    void setRange(int low, int high);
    int value() const;
    void setValue(int value); // held to the range
    QSpinBox* widget() const { return box; }

private:
    QPointer<QSpinBox> box;
};

// A selection-only drop-down list. It is also the list the device holders fill.
class ComboBoxControl : public DeviceList {
public:
    void attach(QWidget* widget);
    QComboBox* widget() const { return box; }

    void resetContent() override;
    void addString(const std::wstring& text) override;
    // An index outside the list leaves it without selection.
    void setCurSel(int index) override;
    int curSel() const; // -1 when nothing is selected
    int count() const;
    std::wstring text(int index) const;
    void setItemData(int index, int data);
    int itemData(int index) const;

private:
    QPointer<QComboBox> box;
};

// The report-view list of the main dialog.
class ListViewControl {
public:
    void attach(QWidget* widget);
    QTreeWidget* widget() const { return tree; }

    void insertColumn(int index, const std::wstring& heading, int widthPixels);
    void insertItem(int row, const std::wstring& text);
    void setItemText(int row, int column, const std::wstring& text);
    std::wstring itemText(int row, int column) const;
    int itemCount() const;
    void deleteAllItems();
    int selectedCount() const;
    // The first selected row after `after` (-1 searches from the top); -1 when none.
    int nextSelected(int after) const;
    void setSelected(int row, bool on);
    void setFocus();

private:
    QPointer<QTreeWidget> tree;
};
