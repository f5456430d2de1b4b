/*
 * Formats messages and passes them to one process-wide sink, or to stderr while none is installed.
 */
#include "Message.h"

#include "TextFormat.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace {
MessageSink& currentSink()
{
    // Created on first use, so a sink can be installed even during static initialisation.
    static MessageSink sink;
    return sink;
}
}

MessageSink setMessageSink(MessageSink sink)
{
    return std::exchange(currentSink(), std::move(sink));
}

void showMessage(const wchar_t* caption, const wchar_t* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::wstring text = formatTextV(format, args);
    va_end(args);

    std::wstring title = caption ? caption : L"";
    if (currentSink()) {
        currentSink()(title, text);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", toUtf8(title).c_str(), toUtf8(text).c_str());
}
