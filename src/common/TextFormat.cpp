/*
 * Formats wide printf-style text up to a fixed length and converts between wide strings and UTF-8.
 * The variadic formatter only wraps the va_list one, which does the work. Both converters put
 * U+FFFD where a value is no code point or a byte sequence is broken, rather than reporting an
 * error, and paths shown outside Windows go through the same decoder.
 */
#include "TextFormat.h"

#include <cwchar>
#include <vector>

std::wstring formatTextV(const wchar_t* format, std::va_list args)
{
    // vswprintf reports truncation only as a failure, so format into a buffer that
    // grows until the whole text fits, then cut it at the program's limit.
    std::vector<wchar_t> buffer(kMaxFormattedChars + 2);
    for (;;) {
        std::va_list copy;
        // Each try needs its own copy, because vswprintf uses up the list and a longer buffer
        // means reading the arguments again.
        va_copy(copy, args);
        int written = std::vswprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (written >= 0) {
            std::size_t length = static_cast<std::size_t>(written);
            if (length > kMaxFormattedChars)
                length = kMaxFormattedChars;
            return std::wstring(buffer.data(), length);
        }
        // The buffer grows from 1024 by fours, so the sixth failure, at 1048576 characters, ends
        // the loop with an empty text.
        if (buffer.size() >= (1u << 20))
            return std::wstring(); // an argument the format cannot convert
        buffer.resize(buffer.size() * 4);
    }
}

std::wstring formatText(const wchar_t* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::wstring text = formatTextV(format, args);
    va_end(args);
    return text;
}

std::string toUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto c = static_cast<char32_t>(wc);
        // Surrogates and values past the last code point have no UTF-8 form.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00E9 becomes C3 A9: the top bits give 3, the low six 0x29.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring fromUtf8(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        char32_t c;
        std::size_t extra;
        if (b < 0x80) { c = b; extra = 0; }
        else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
        else { out += L'\xFFFD'; ++i; continue; }
        bool ok = true;
        for (std::size_t k = 1; k <= extra; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        // Only the lead byte is skipped, so the byte that broke the sequence is read afresh: E2 41
        // gives U+FFFD and then A.
        if (!ok) { out += L'\xFFFD'; ++i; continue; }
        out += static_cast<wchar_t>(c);
        i += extra + 1;
    }
    return out;
}

std::wstring displayPath(const std::filesystem::path& path)
{
#ifdef _WIN32
    return path.wstring();
#else
    return fromUtf8(path.string());
#endif
}
