#pragma once

#include <cwchar>
#include <functional>
#include <string>

// The three captions the program uses: "Error" for failures and refusals,
// "Warning" for moves that cannot go further, "Message" for notices.
inline constexpr const wchar_t* kCaptionError = L"Error";
inline constexpr const wchar_t* kCaptionWarning = L"Warning";
inline constexpr const wchar_t* kCaptionMessage = L"Message";

// Where a finished message goes. The application installs a modal message box;
// tests install a recorder. Without a sink the message is written to stderr.
using MessageSink = std::function<void(const std::wstring& caption, const std::wstring& text)>;

// Installs a sink and returns the previous one (empty when none was set).
MessageSink setMessageSink(MessageSink sink);

// Formats a printf-style wide text (at most 1,022 characters, always terminated)
// and hands it with the caption to the sink; returns once the sink returns.
// Outside text such as a path or a name is only ever passed as an argument
// ("%ls"), never as the format.
void showMessage(const wchar_t* caption, const wchar_t* format, ...);
