#include "BenchTrace.h"

#include <cstdio>
#include <cstdlib>

namespace {
struct Trace {
    explicit Trace(const char* variable)
    {
        const char* path = std::getenv(variable);
        if (path && *path)
            file = std::fopen(path, "w");
    }
    ~Trace()
    {
        if (file)
            std::fclose(file);
    }
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Written at once: the program may be ended by a signal (a few microseconds a
    // line, and only while the benchmark asks for it).
    void line(const char* text)
    {
        std::fputs(text, file);
        std::fflush(file);
    }

    std::FILE* file = nullptr;
};

double seconds(std::chrono::steady_clock::time_point moment)
{
    return std::chrono::duration<double>(moment.time_since_epoch()).count();
}
} // namespace

void traceKeyPress()
{
    static Trace trace("TONELANE_KEY_TRACE");
    if (!trace.file)
        return;
    char text[40];
    std::snprintf(text, sizeof text, "%.6f\n", seconds(std::chrono::steady_clock::now()));
    trace.line(text);
}

void traceFrameShown(std::chrono::steady_clock::time_point recorded, std::chrono::steady_clock::time_point meant,
                     std::chrono::steady_clock::time_point swapped)
{
    // Only the drawing thread writes it.
    static Trace trace("TONELANE_FRAME_TRACE");
    if (!trace.file)
        return;
    char text[80];
    std::snprintf(text, sizeof text, "%.6f %.6f %.6f\n", seconds(recorded), seconds(meant), seconds(swapped));
    trace.line(text);
}
