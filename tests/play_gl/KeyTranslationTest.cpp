/*
 * Checks how Qt key events become Windows virtual-key codes, how those codes become key messages,
 * and how an event's time stamp gives the moment the key arrived. Tables of inputs and expected
 * results drive the code lookup and the message builder, and hand-made QKeyEvent objects then go
 * through the versions that take a whole event. Zero means nothing in both steps: virtual key 0 is
 * an unknown key, and message 0 is an event to drop. The tests share only constants and build
 * their events directly, without a window.
 */
#include "KeyTranslation.h"

#include "NoteNames.h"
#include "WindowsCodes.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

#include <set>

namespace {

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kKeypad = Qt::KeypadModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;

// One lookup: a Qt key, its modifiers and its scan code against the virtual key they must give.
// The scan codes are X11 keycodes, so 38 is the key at the US A position whatever the layout types
// there.
struct KeyCase {
    const char* what;
    int qtKey;
    Qt::KeyboardModifiers modifiers;
    quint32 scanCode;
    // Windows virtual-key code; letters and digits equal their ASCII characters, and 0 means the
    // key is not known.
    int expected;
};

// The rows pin down which input decides. Shifted characters go back to their US key, so '!' gives
// '1'. The keypad modifier splits equal Qt keys: Key_Plus is 0xBB without it and 0x6B with it. The
// scan code picks the side of Key_Meta, 133 for left and 134 for right, and is the fallback for
// characters no US key has: 0x0444 at 38 gives 'A', but with scan code 0 it gives 0.
const KeyCase kKeyCases[] = {
    {"letter", Qt::Key_A, kNone, 38, 'A'},
    {"shifted letter", Qt::Key_Z, kShift, 52, 'Z'},
    {"digit", Qt::Key_7, kNone, 16, '7'},
    {"shifted digit gives its key", Qt::Key_Exclam, kShift, 10, '1'},
    {"shifted nine", Qt::Key_ParenLeft, kShift, 18, '9'},
    {"semicolon", Qt::Key_Semicolon, kNone, 47, 0xBA},
    {"colon is the semicolon key", Qt::Key_Colon, kShift, 47, 0xBA},
    {"equals", Qt::Key_Equal, kNone, 21, 0xBB},
    {"plus on the main block", Qt::Key_Plus, kShift, 21, 0xBB},
    {"comma", Qt::Key_Comma, kNone, 59, 0xBC},
    {"minus", Qt::Key_Minus, kNone, 20, 0xBD},
    {"period", Qt::Key_Period, kNone, 60, 0xBE},
    {"question mark", Qt::Key_Question, kShift, 61, 0xBF},
    {"grave accent", Qt::Key_QuoteLeft, kNone, 49, 0xC0},
    {"tilde", Qt::Key_AsciiTilde, kShift, 49, 0xC0},
    {"left bracket", Qt::Key_BracketLeft, kNone, 34, 0xDB},
    {"backslash", Qt::Key_Backslash, kNone, 51, 0xDC},
    {"right brace", Qt::Key_BraceRight, kShift, 35, 0xDD},
    {"apostrophe", Qt::Key_Apostrophe, kNone, 48, 0xDE},
    {"space", Qt::Key_Space, kNone, 65, 0x20},
    {"return", Qt::Key_Return, kNone, 36, 0x0D},
    {"keypad enter", Qt::Key_Enter, kKeypad, 104, 0x0D},
    {"tab", Qt::Key_Tab, kNone, 23, 0x09},
    {"shift-tab", Qt::Key_Backtab, kShift, 23, 0x09},
    {"backspace", Qt::Key_Backspace, kNone, 22, 0x08},
    {"escape", Qt::Key_Escape, kNone, 9, 0x1B},
    {"left arrow", Qt::Key_Left, kNone, 113, 0x25},
    {"down arrow", Qt::Key_Down, kNone, 116, 0x28},
    {"home", Qt::Key_Home, kNone, 110, 0x24},
    {"end", Qt::Key_End, kNone, 115, 0x23},
    {"page up", Qt::Key_PageUp, kNone, 112, 0x21},
    {"page down", Qt::Key_PageDown, kNone, 117, 0x22},
    {"insert", Qt::Key_Insert, kNone, 118, 0x2D},
    {"delete", Qt::Key_Delete, kNone, 119, 0x2E},
    {"F1", Qt::Key_F1, kNone, 67, 0x70},
    {"F12", Qt::Key_F12, kNone, 96, 0x7B},
    {"F24", Qt::Key_F24, kNone, 202, 0x87},
    {"keypad digit", Qt::Key_0, kKeypad, 90, 0x60},
    {"keypad nine", Qt::Key_9, kKeypad, 81, 0x69},
    {"keypad star", Qt::Key_Asterisk, kKeypad, 63, 0x6A},
    {"keypad plus", Qt::Key_Plus, kKeypad, 86, 0x6B},
    {"keypad minus", Qt::Key_Minus, kKeypad, 82, 0x6D},
    {"keypad point", Qt::Key_Period, kKeypad, 91, 0x6E},
    {"keypad slash", Qt::Key_Slash, kKeypad, 106, 0x6F},
    {"keypad home with num lock off", Qt::Key_Home, kKeypad, 79, 0x24},
    {"keypad five with num lock off", Qt::Key_Clear, kKeypad, 84, 0x0C},
    {"left shift", Qt::Key_Shift, kShift, 50, 0x10},
    {"right shift", Qt::Key_Shift, kShift, 62, 0x10},
    {"control", Qt::Key_Control, Qt::ControlModifier, 105, 0x11},
    {"alt", Qt::Key_Alt, Qt::AltModifier, 64, 0x12},
    {"alt gr", Qt::Key_AltGr, Qt::GroupSwitchModifier, 108, 0x12},
    {"left windows key", Qt::Key_Super_L, Qt::MetaModifier, 133, 0x5B},
    {"right windows key", Qt::Key_Super_R, Qt::MetaModifier, 134, 0x5C},
    {"meta on the right", Qt::Key_Meta, Qt::MetaModifier, 134, 0x5C},
    {"meta on the left", Qt::Key_Meta, Qt::MetaModifier, 133, 0x5B},
    {"apps", Qt::Key_Menu, kNone, 135, 0x5D},
    {"pause", Qt::Key_Pause, kNone, 127, 0x13},
    {"caps lock", Qt::Key_CapsLock, kNone, 66, 0x14},
    {"num lock", Qt::Key_NumLock, kNone, 77, 0x90},
    {"scroll lock", Qt::Key_ScrollLock, kNone, 78, 0x91},
    {"print screen", Qt::Key_Print, kNone, 107, 0x2C},
    {"Cyrillic letter by its position", 0x0444 /* ф */, kNone, 38, 'A'},
    {"German o-umlaut by its position", Qt::Key_Odiaeresis, kNone, 47, 0xBA},
    {"Greek letter by its position", 0x03C2 /* ς */, kNone, 25, 'W'},
    {"F5 known only by its position", 0x0444, kNone, 71, 0x74},
    {"F11 known only by its position", 0x0444, kNone, 95, 0x7A},
    {"F13 known only by its position", 0x0444, kNone, 191, 0x7C},
    {"unknown key", Qt::Key_LaunchMail, kNone, 236, 0},
    {"unknown key without a scan code", 0x0444, kNone, 0, 0},
};

TEST(KeyTranslation, QtKeysGiveTheVirtualKeysOfTheKeyNames)
{
    for (const KeyCase& c : kKeyCases) {
        EXPECT_EQ(virtualKeyFromQtKey(c.qtKey, c.modifiers, c.scanCode), c.expected) << c.what;
    }
}

// Works backwards from the names: collects every code the lookup gives over wide ranges of input,
// then requires each named code to be among them. A name added for a code that no swept input
// produces fails here.
TEST(KeyTranslation, EveryNamedKeyCanBePressed)
{
    // Misses put 0 in here too, which does no harm because the check below starts at code 1.
    std::set<int> reached;
    const auto tryKey = [&](int qtKey, quint32 scanCode) {
        // Both modifiers are needed to reach both blocks: Key_0 gives '0' without the keypad
        // modifier and 0x60 with it.
        for (Qt::KeyboardModifiers modifiers : {kNone, kKeypad})
            reached.insert(virtualKeyFromQtKey(qtKey, modifiers, scanCode));
    };
    // Printable ASCII. Scan code 0 in these Qt key sweeps matches no position, so a hit comes from
    // the Qt key alone.
    for (int qtKey = 0x20; qtKey < 0x7F; ++qtKey)
        tryKey(qtKey, 0);
    for (int qtKey = Qt::Key_Escape; qtKey <= Qt::Key_Direction_R; ++qtKey)
        tryKey(qtKey, 0);
    for (int qtKey = Qt::Key_Select; qtKey <= Qt::Key_Sleep; ++qtKey) // the keys of old terminals
        tryKey(qtKey, 0);
    for (int qtKey = Qt::Key_Printer; qtKey <= Qt::Key_Exit; ++qtKey)
        tryKey(qtKey, 0);
    for (quint32 scanCode = 1; scanCode < 256; ++scanCode)
        tryKey(0x0444, scanCode); // a character with no US key, known by its position only
    for (int code = 1; code < 224; ++code) {
        // Windows itself reports the sides of Shift, Ctrl and Alt only as the plain
        // codes in key messages, so those names are never bound from a key press.
        if (code >= 0xA0 && code <= 0xA5)
            continue;
        // An empty name marks a code without a key name, which need not be reachable.
        if (keyName(code)[0] != L'\0') {
            EXPECT_EQ(reached.count(code), 1u) << "no key gives code " << code;
        }
    }
}

TEST(KeyTranslation, EventsReachTheTableWithTheirScanCode)
{
    // The Qt key has no US key, so 'A' can come only from scan code 38; losing it on the way from
    // the event would give 0.
    const QKeyEvent cyrillic(QEvent::KeyPress, 0x0444, Qt::NoModifier, 38, 0x6c6, 0, QStringLiteral("ф"));
    EXPECT_EQ(virtualKeyFromQt(cyrillic), 'A');
    // Needs the modifiers to be passed on as well: 0x64 is keypad 4 (0x60 + 4), while the main
    // block's 4 would be 0x34.
    const QKeyEvent keypad(QEvent::KeyPress, Qt::Key_4, Qt::KeypadModifier, 83, 0xffb4, 0, QStringLiteral("4"));
    EXPECT_EQ(virtualKeyFromQt(keypad), 0x64);
}

// One key event in its parts and the message it must become. With message 0 the event is dropped,
// and the expected lParam is not compared.
struct MessageCase {
    const char* what;
    int virtualKey;
    bool press;
    bool autoRepeat;
    Qt::KeyboardModifiers modifiers;
    unsigned message;
    std::intptr_t lParam;
};

// Bit 29 of a key message's lParam, which tells that Alt is down.
constexpr std::intptr_t kAltBit = std::intptr_t{1} << 29;
// A release carries bit 30 (the key was down before) and bit 31 (it is going up). The shift is
// done unsigned because bit 31 is the sign bit where intptr_t has 32 bits.
constexpr std::intptr_t kUpBits = msg::kRepeatBit | static_cast<std::intptr_t>(std::uintptr_t{1} << 31);

// The 1 in each lParam is the repeat count in its low bits. Message kind and Alt bit are separate:
// Ctrl+Alt+Q is a plain key-down that still has bit 29, and F10 is a system key without it.
// Releasing Alt must give a system key-up with bit 29 even though the modifiers no longer include
// Alt.
const MessageCase kMessageCases[] = {
    {"first press", 'A', true, false, kNone, msg::kKeyDown, 1},
    {"auto-repeat press sets bit 30", 'A', true, true, kNone, msg::kKeyDown, 1 | msg::kRepeatBit},
    {"release", 'A', false, false, kNone, msg::kKeyUp, 1 | kUpBits},
    {"auto-repeat release is dropped", 'A', false, true, kNone, 0, 0},
    {"shifted key is a plain key-down", 'A', true, false, kShift, msg::kKeyDown, 1},
    {"alt alone is a system key", vk::kMenu, true, false, Qt::AltModifier, msg::kSysKeyDown, 1 | kAltBit},
    {"alt release", vk::kMenu, false, false, kNone, msg::kSysKeyUp, 1 | kAltBit | kUpBits},
    {"key with alt is a system key", 'Q', true, false, Qt::AltModifier, msg::kSysKeyDown, 1 | kAltBit},
    {"ctrl-alt is a plain key-down", 'Q', true, false, Qt::AltModifier | Qt::ControlModifier, msg::kKeyDown,
     1 | kAltBit},
    {"F10 is a system key", vk::kF10, true, false, kNone, msg::kSysKeyDown, 1},
    {"unknown key is dropped", 0, true, false, kNone, 0, 0},
};

TEST(KeyTranslation, KeyEventsBecomeTheMessagesOfTheHook)
{
    for (const MessageCase& c : kMessageCases) {
        const KeyMessage m = keyMessageFor(c.virtualKey, c.press, c.autoRepeat, c.modifiers);
        EXPECT_EQ(m.message, c.message) << c.what;
        if (c.message != 0) {
            EXPECT_EQ(m.wParam, static_cast<std::uintptr_t>(c.virtualKey)) << c.what;
            EXPECT_EQ(m.lParam, c.lParam) << c.what;
        }
    }
}

TEST(KeyTranslation, HeldKeyRepeatsAsKeyDownsOnly)
{
    // X11 reports a held key as press, then release and press pairs marked as
    // auto-repeat, then a plain release.
    const QKeyEvent events[] = {
        {QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, 39, 's', 0, QStringLiteral("s"), false},
        {QEvent::KeyRelease, Qt::Key_S, Qt::NoModifier, 39, 's', 0, QStringLiteral("s"), true},
        {QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, 39, 's', 0, QStringLiteral("s"), true},
        {QEvent::KeyRelease, Qt::Key_S, Qt::NoModifier, 39, 's', 0, QStringLiteral("s"), false},
    };
    std::vector<std::pair<unsigned, bool>> seen;
    for (const QKeyEvent& e : events) {
        const KeyMessage m = keyMessageFromQt(e);
        if (m.message != 0) {
            EXPECT_EQ(m.wParam, std::uintptr_t{'S'});
            // Keeps the repeat bit beside the message, since it is all that tells the first
            // key-down from a repeated one.
            seen.emplace_back(m.message, (m.lParam & msg::kRepeatBit) != 0);
        }
    }
    // Four events leave three messages, because the release marked as auto-repeat is dropped. The
    // final key-up shows true since every release sets bit 30, not because it repeats.
    const std::vector<std::pair<unsigned, bool>> expected = {
        {msg::kKeyDown, false}, {msg::kKeyDown, true}, {msg::kKeyUp, true}};
    EXPECT_EQ(seen, expected);
}

// Stamps are milliseconds cut to 32 bits, so the full time has to be rebuilt from the current
// moment. A wait of 4 ms still counts as now, one of 5 ms is dated back, and a stamp that does not
// fit this clock gives no time at all.
TEST(KeyTranslation, KeyArrivalComesFromTheStampWhenTheEventWaited)
{
    using std::chrono::milliseconds;
    // A moment whose milliseconds, cut to 32 bits, wrap soon after it.
    const SteadyTime now{milliseconds((std::uint64_t{7} << 32) + 3) + std::chrono::microseconds(250)};
    // The low 32 bits are 3, so a stamp from 5 ms earlier is 4294967294, larger than the present
    // one. A plain comparison would place it in the future; only a difference taken modulo 2^32
    // gives 5.
    const std::uint64_t nowMs = (std::uint64_t{7} << 32) + 3;
    const auto stampOf = [&](std::int64_t before) { return static_cast<std::uint32_t>(nowMs - before); };
    const struct {
        const char* what;
        std::uint64_t stamp;
        // Half a millisecond is added to a dated-back stamp because the stamp names only a whole
        // millisecond. For the 12 ms row the result lies 11.75 ms before now, as now itself is 250
        // microseconds into its millisecond.
        std::optional<SteadyTime> expected;
    } cases[] = {
        {"delivered at once", stampOf(0), now},
        {"delivered within the stamp's resolution", stampOf(4), now},
        {"waited 12 ms: the middle of its millisecond",
         stampOf(12), SteadyTime{milliseconds(nowMs - 12)} + std::chrono::microseconds(500)},
        {"across the wrap of the 32-bit count", stampOf(5), SteadyTime{milliseconds(nowMs - 5)} + std::chrono::microseconds(500)},
        {"another clock: far in the past", stampOf(60000), std::nullopt},
        {"another clock: in the future", static_cast<std::uint32_t>(nowMs + 20), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyArrival(c.stamp, now), c.expected) << c.what;
}

} // namespace
