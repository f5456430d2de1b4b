#pragma once

// Implements: Qt key events as Windows virtual-key codes and key messages (repeat,
//   Alt and release bits), for the play window and the key capture dialog.
// Leaves out: text input (characters, input methods); keys with no code in the key
//   name table (they become 0 and are dropped).

#include "SteadyTime.h"

#include <QtGlobal>
#include <Qt>

#include <cstdint>
#include <optional>

class QKeyEvent;

// Turns Qt key events into the Windows virtual-key codes that bindings and
// mapping files store, so a file written on one system plays the same keys on
// another. 0 means the key has no code the game knows.

// The table behind virtualKeyFromQt. nativeScanCode is an XKB keycode (X11 and
// Wayland); it is consulted for keys Qt cannot name in US terms (non-Latin
// layouts, unknown punctuation) and for the side of a Windows key. Pass 0 when
// there is none.
int virtualKeyFromQtKey(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode);

// The virtual-key code of a key event, with the platform's native codes where
// it has them.
int virtualKeyFromQt(const QKeyEvent& event);

// A key event as the window message the play hook expects.
struct KeyMessage {
    unsigned message = 0; // 0 when the event is to be dropped
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// Key-down or key-up with the virtual-key code in wParam and, in lParam, a
// repeat count of 1, bit 29 while Alt is held, bit 30 for a key that was
// already down and bit 31 for a release. Alt, F10 and keys pressed with Alt
// (without Ctrl) become the system variants, which the play does not treat as
// note keys. Qt reports auto-repeat as release and press pairs; the release of
// such a pair is dropped, so a held key stays down as it would on Windows.
KeyMessage keyMessageFor(int virtualKey, bool press, bool autoRepeat, Qt::KeyboardModifiers modifiers);

// keyMessageFor on a real event; events with no virtual-key code are dropped.
KeyMessage keyMessageFromQt(const QKeyEvent& event);

// The moment a key event arrived, from its time stamp: milliseconds of the window
// system's clock, which on X11 is the monotonic clock the steady clock reads, cut
// to 32 bits. A stamp that does not read as at most a few seconds before now is
// from another clock and tells nothing (none). An event delivered within a few
// milliseconds of its stamp is taken at `now`, which is finer than the stamp's
// millisecond; one that waited longer (the user-interface thread was drawing) is
// taken at its stamp.
std::optional<SteadyTime> keyArrival(std::uint64_t timestampMs, SteadyTime now);
