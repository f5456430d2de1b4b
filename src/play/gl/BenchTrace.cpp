#include "KeyEventTrace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {
std::FILE* openTrace()
{
    const char* path = std::getenv("TONELANE_KEY_TRACE");
    if (!path || !*path)
        return nullptr;
    return std::fopen(path, "w");
}

struct Trace {
    std::FILE* file = openTrace();
    ~Trace()
    {
        if (file)
            std::fclose(file);
    }
};
} // namespace

void traceKeyPress()
{
    static Trace trace;
    if (!trace.file)
        return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::fprintf(trace.file, "%.6f\n", seconds);
    // Written at once: the program may be ended by a signal (a few microseconds a
    // press, and only while the benchmark asks for it).
    std::fflush(trace.file);
}
