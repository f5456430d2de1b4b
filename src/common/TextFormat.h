#pragma once

#include <cstdarg>
#include <cstddef>
#include <filesystem>
#include <string>

// Every formatted text of the program (messages, list cells, file lines, labels)
// holds at most this many characters; a longer result is cut there.
inline constexpr std::size_t kMaxFormattedChars = 1022;

// printf-style formatting of a wide format. Wide strings are passed with "%ls",
// narrow (ASCII) strings with "%s". Numbers never depend on the locale's
// grouping because only plain conversions are used by the program.
std::wstring formatText(const wchar_t* format, ...);
std::wstring formatTextV(const wchar_t* format, std::va_list args);

// Wide <-> UTF-8 helpers for the places that meet the platform (paths, Qt).
std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(const std::string& text);

// A path as the user sees it in a message or a label. Paths are bytes here, read as
// UTF-8; one that does not decode is still shown, never rejected.
std::wstring displayPath(const std::filesystem::path& path);
