#pragma once

#include "Dialog.h"

#include <QApplication>

#include <string>
#include <utility>

// The entry of list that shows text; -1 for none.
inline int entryShowing(const ComboBoxControl& list, const std::wstring& text)
{
    for (int i = 0; !text.empty() && i < list.count(); ++i) {
        if (list.text(i) == text)
            return i;
    }
    return -1;
}

// Fills a device list again, keeping the entry the player chose by its name: the
// numbers move when a port before it comes or goes. When that port has gone, the
// fill's own choice stands.
template <class Fill>
void refillKeepingChoice(ComboBoxControl& list, Fill&& fill)
{
    const int chosen = list.curSel();
    const std::wstring shown = chosen >= 0 ? list.text(chosen) : std::wstring();
    std::forward<Fill>(fill)();
    if (const int again = entryShowing(list, shown); again >= 0)
        list.setCurSel(again);
}

// True while no other modal dialog is over this one. A dialog opened from it
// chose its devices as positions in the reading it made, which reading the lists
// again under it would move.
inline bool onTop(const QWidget* dialog)
{
    const QWidget* top = QApplication::activeModalWidget();
    return !top || top == dialog;
}

// How often a shown dialog looks whether ports or controllers came or went.
inline constexpr int kDeviceWatchMs = 250;
