/*
 * Turns Qt key events into Windows virtual-key codes and key messages, and time stamps into
 * steady-clock moments. A real event runs from keyMessageFromQt through virtualKeyFromQt to a
 * code, and keyMessageFor packs that code into a message. The code search goes from the most
 * specific source to the least: keypad, letters and digits, function keys, named keys,
 * punctuation, then the physical position. Code 0 means "no code" throughout and ends as a message
 * of 0, which callers drop. Nothing here keeps state between calls; keyArrival stands apart and is
 * called with the event's stamp.
 */
#include "KeyTranslation.h"

#include "WindowsCodes.h"

#include <QKeyEvent>

#include <algorithm>
#include <chrono>

namespace {

// One table row. `from` is a Qt key in the first three tables and an XKB keycode in kScanCodes, so
// a table must be searched with the matching kind of number.
struct KeyPair {
    int from;
    // Must not be 0, because lookUp returns 0 for a key that has no row.
    int code;
};

// Keys Qt names the same way on every layout.
constexpr KeyPair kNamedKeys[] = {
    {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09}, {Qt::Key_Backtab, 0x09},
    {Qt::Key_Clear, 0x0C}, {Qt::Key_Return, 0x0D}, {Qt::Key_Enter, 0x0D},
    {Qt::Key_Shift, 0x10}, {Qt::Key_Control, 0x11}, {Qt::Key_Alt, 0x12}, {Qt::Key_AltGr, 0x12},
    {Qt::Key_Pause, 0x13}, {Qt::Key_CapsLock, 0x14}, {Qt::Key_Escape, 0x1B},
    {Qt::Key_Space, 0x20}, {Qt::Key_PageUp, 0x21}, {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23}, {Qt::Key_Home, 0x24}, {Qt::Key_Left, 0x25}, {Qt::Key_Up, 0x26},
    {Qt::Key_Right, 0x27}, {Qt::Key_Down, 0x28}, {Qt::Key_Select, 0x29},
    {Qt::Key_Printer, 0x2A}, {Qt::Key_Execute, 0x2B}, {Qt::Key_Print, 0x2C},
    {Qt::Key_SysReq, 0x2C}, {Qt::Key_Insert, 0x2D}, {Qt::Key_Delete, 0x2E},
    {Qt::Key_Super_L, 0x5B}, {Qt::Key_Super_R, 0x5C}, {Qt::Key_Menu, 0x5D},
    {Qt::Key_NumLock, 0x90}, {Qt::Key_ScrollLock, 0x91},
};

// Characters of the US layout's punctuation keys, shifted or not, by the
// position's code; Qt reports the character, Windows the key.
constexpr KeyPair kPunctuation[] = {
    {Qt::Key_Exclam, '1'}, {Qt::Key_At, '2'}, {Qt::Key_NumberSign, '3'}, {Qt::Key_Dollar, '4'},
    {Qt::Key_Percent, '5'}, {Qt::Key_AsciiCircum, '6'}, {Qt::Key_Ampersand, '7'},
    {Qt::Key_Asterisk, '8'}, {Qt::Key_ParenLeft, '9'}, {Qt::Key_ParenRight, '0'},
    {Qt::Key_Semicolon, 0xBA}, {Qt::Key_Colon, 0xBA}, {Qt::Key_Equal, 0xBB}, {Qt::Key_Plus, 0xBB},
    {Qt::Key_Comma, 0xBC}, {Qt::Key_Less, 0xBC}, {Qt::Key_Minus, 0xBD}, {Qt::Key_Underscore, 0xBD},
    {Qt::Key_Period, 0xBE}, {Qt::Key_Greater, 0xBE}, {Qt::Key_Slash, 0xBF}, {Qt::Key_Question, 0xBF},
    {Qt::Key_QuoteLeft, 0xC0}, {Qt::Key_AsciiTilde, 0xC0}, {Qt::Key_BracketLeft, 0xDB},
    {Qt::Key_BraceLeft, 0xDB}, {Qt::Key_Backslash, 0xDC}, {Qt::Key_Bar, 0xDC},
    {Qt::Key_BracketRight, 0xDD}, {Qt::Key_BraceRight, 0xDD}, {Qt::Key_Apostrophe, 0xDE},
    {Qt::Key_QuoteDbl, 0xDE},
};

// The numeric keypad's operators; its digits are handled in code.
constexpr KeyPair kKeypad[] = {
    {Qt::Key_Asterisk, 0x6A}, {Qt::Key_Plus, 0x6B}, {Qt::Key_Minus, 0x6D},
    {Qt::Key_Period, 0x6E}, {Qt::Key_Comma, 0x6E}, {Qt::Key_Slash, 0x6F},
};

// XKB keycodes (evdev code + 8) of the US layout's positions. Used when Qt
// gives a character the US layout does not have, such as a Cyrillic letter.
constexpr KeyPair kScanCodes[] = {
    {9, 0x1B}, {10, '1'}, {11, '2'}, {12, '3'}, {13, '4'}, {14, '5'}, {15, '6'}, {16, '7'},
    {17, '8'}, {18, '9'}, {19, '0'}, {20, 0xBD}, {21, 0xBB}, {22, 0x08}, {23, 0x09},
    {24, 'Q'}, {25, 'W'}, {26, 'E'}, {27, 'R'}, {28, 'T'}, {29, 'Y'}, {30, 'U'}, {31, 'I'},
    {32, 'O'}, {33, 'P'}, {34, 0xDB}, {35, 0xDD}, {36, 0x0D}, {37, 0x11},
    {38, 'A'}, {39, 'S'}, {40, 'D'}, {41, 'F'}, {42, 'G'}, {43, 'H'}, {44, 'J'}, {45, 'K'},
    {46, 'L'}, {47, 0xBA}, {48, 0xDE}, {49, 0xC0}, {50, 0x10}, {51, 0xDC},
    {52, 'Z'}, {53, 'X'}, {54, 'C'}, {55, 'V'}, {56, 'B'}, {57, 'N'}, {58, 'M'},
    {59, 0xBC}, {60, 0xBE}, {61, 0xBF}, {62, 0x10}, {63, 0x6A}, {64, 0x12}, {65, 0x20},
    {66, 0x14}, {77, 0x90}, {78, 0x91}, {79, 0x67}, {80, 0x68}, {81, 0x69}, {82, 0x6D},
    {83, 0x64}, {84, 0x65}, {85, 0x66}, {86, 0x6B}, {87, 0x61}, {88, 0x62}, {89, 0x63},
    {90, 0x60}, {91, 0x6E}, {104, 0x0D}, {105, 0x11}, {106, 0x6F}, {107, 0x2C}, {108, 0x12},
    {110, 0x24}, {111, 0x26}, {112, 0x21}, {113, 0x25}, {114, 0x27}, {115, 0x23}, {116, 0x28},
    {117, 0x22}, {118, 0x2D}, {119, 0x2E}, {127, 0x13}, {133, 0x5B}, {134, 0x5C}, {135, 0x5D},
};

constexpr quint32 kRightWindowsScanCode = 134;

// Linear search in which the first matching row wins; the array size is deduced, so rows can be
// added without touching a count.
template <std::size_t N>
int lookUp(const KeyPair (&table)[N], int from)
{
    for (const KeyPair& pair : table) {
        if (pair.from == from)
            return pair.code;
    }
    return 0;
}

// Function keys lie in three separate runs of keycodes, so they are computed here and have no rows
// in kScanCodes. For example, 76 gives 0x70 + 9 = 0x79 (F10) and 202 gives 0x7C + 11 = 0x87 (F24).
int scanCodeKey(quint32 nativeScanCode)
{
    if (nativeScanCode >= 67 && nativeScanCode <= 76) // F1 to F10
        return 0x70 + static_cast<int>(nativeScanCode - 67);
    if (nativeScanCode == 95 || nativeScanCode == 96) // F11, F12
        return 0x7A + static_cast<int>(nativeScanCode - 95);
    if (nativeScanCode >= 191 && nativeScanCode <= 202) // F13 to F24
        return 0x7C + static_cast<int>(nativeScanCode - 191);
    return lookUp(kScanCodes, static_cast<int>(nativeScanCode));
}

} // namespace

int virtualKeyFromQtKey(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode)
{
    // Has to come before the general tests, since Qt uses the same key values for both blocks:
    // Key_5 is 0x65 on the keypad but '5' (0x35) elsewhere, and Key_Asterisk is 0x6A here but '8'
    // in kPunctuation.
    if (modifiers.testFlag(Qt::KeypadModifier)) {
        if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
            return 0x60 + (qtKey - Qt::Key_0);
        if (int code = lookUp(kKeypad, qtKey))
            return code;
        // With Num Lock off the keypad sends the navigation keys, which Windows
        // codes like the ones of the main block.
    }
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return qtKey; // Qt's codes for these are their ASCII capitals and digits
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return 0x70 + (qtKey - Qt::Key_F1);
    // Any other scan code, including 0 for "none", counts as the left key.
    if (qtKey == Qt::Key_Meta) // Qt does not tell which Windows key this was
        return nativeScanCode == kRightWindowsScanCode ? 0x5C : 0x5B;
    if (int code = lookUp(kNamedKeys, qtKey))
        return code;
    if (int code = lookUp(kPunctuation, qtKey))
        return code;
    // Last resort, by position: a Cyrillic letter typed on keycode 24 becomes 'Q'. A scan code of
    // 0 matches nothing and yields 0.
    return scanCodeKey(nativeScanCode);
}

int virtualKeyFromQt(const QKeyEvent& event)
{
#if defined(Q_OS_WIN)
    // Windows hands over the code itself.
    if (event.nativeVirtualKey() > 0 && event.nativeVirtualKey() < 0xE0)
        return static_cast<int>(event.nativeVirtualKey());
    // Windows scan codes are not XKB keycodes, so none is passed on.
    return virtualKeyFromQtKey(event.key(), event.modifiers(), 0);
#elif defined(Q_OS_MACOS)
    // Without a scan code, a letter outside A to Z gets 0 here, and Key_Meta becomes 0x5B.
    return virtualKeyFromQtKey(event.key(), event.modifiers(), 0);
#else
    return virtualKeyFromQtKey(event.key(), event.modifiers(), event.nativeScanCode());
#endif
}

KeyMessage keyMessageFor(int virtualKey, bool press, bool autoRepeat, Qt::KeyboardModifiers modifiers)
{
    KeyMessage out;
    // Returns the default message, whose 0 tells the caller to drop the event.
    if (virtualKey <= 0 || (!press && autoRepeat))
        return out;
    // The Alt key's own press and release count as Alt held, whatever the modifiers say.
    const bool alt = modifiers.testFlag(Qt::AltModifier) || virtualKey == vk::kMenu;
    // Ctrl cancels the system variant for Alt combinations but not for F10. Bit 29 below still
    // follows Alt alone, so Ctrl+Alt+A is an ordinary key-down with that bit set.
    const bool system = virtualKey == vk::kF10 || (alt && !modifiers.testFlag(Qt::ControlModifier));
    if (press)
        out.message = system ? msg::kSysKeyDown : msg::kKeyDown;
    else
        out.message = system ? msg::kSysKeyUp : msg::kKeyUp;
    out.wParam = static_cast<std::uintptr_t>(virtualKey);
    std::uintptr_t bits = 1; // repeat count
    if (alt)
        bits |= std::uintptr_t{1} << 29;
    // A release implies the key was down before. Without Alt, a first press gives 0x00000001, a
    // repeat 0x40000001 and a release 0xC0000001.
    if (autoRepeat || !press)
        bits |= std::uintptr_t{1} << 30;
    if (!press)
        bits |= std::uintptr_t{1} << 31;
    // Where intptr_t has 64 bits, a release stays positive, so test bit 31 rather than the sign.
    out.lParam = static_cast<std::intptr_t>(bits);
    return out;
}

KeyMessage keyMessageFromQt(const QKeyEvent& event)
{
    const bool press = event.type() == QEvent::KeyPress;
    if (!press && event.type() != QEvent::KeyRelease)
        return {};
    return keyMessageFor(virtualKeyFromQt(event), press, event.isAutoRepeat(), event.modifiers());
}

std::optional<SteadyTime> keyArrival(std::uint64_t timestampMs, SteadyTime now)
{
    using std::chrono::milliseconds;
    constexpr std::uint32_t kMostDelayMs = 5000;
    constexpr std::uint32_t kPromptMs = 4;
    const auto nowMs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count());
    // The cast keeps the low 32 bits, so a wrapped stamp still works: now 2^32 + 100 and stamp 98
    // give 2. A stamp 1 ms ahead of now gives 4294967295 and is rejected below.
    const auto delay = static_cast<std::uint32_t>(nowMs - timestampMs); // modulo 2^32, as X counts
    if (delay > kMostDelayMs)
        return std::nullopt;
    if (delay <= kPromptMs)
        return now;
    // The stamp's millisecond began at `stamp`; the middle of it is the best guess.
    const SteadyTime stamp{milliseconds(nowMs - delay)};
    // With now at 10000.3 ms and a stamp of 9990, the delay is 10 and the result 9990.5 ms. The
    // result is never later than now.
    return std::min(now, stamp + std::chrono::microseconds(500));
}
