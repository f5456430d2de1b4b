#pragma once

// What the render-thread tests look at in this process: the render thread by its
// name, and a play heavy enough that its frames take a while to draw.

#include "RealPlay.h"
#include "SceneRenderThread.h"

#include <dirent.h>
#include <sys/types.h>

#include <fstream>
#include <string>
#include <vector>

struct ThreadInfo {
    pid_t id;
    std::string name;
    char state; // R while it runs on a processor
};

inline std::vector<ThreadInfo> processThreads()
{
    std::vector<ThreadInfo> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return threads;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream stat(base + "/stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the parenthesised name, which may itself hold spaces.
        const std::size_t close = line.rfind(')');
        const char state = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
        threads.push_back({static_cast<pid_t>(std::stoi(entry->d_name)), name, state});
    }
    closedir(tasks);
    return threads;
}

inline std::vector<ThreadInfo> renderThreads()
{
    std::vector<ThreadInfo> found;
    for (const ThreadInfo& thread : processThreads())
        if (thread.name == SceneRenderThread::kThreadName)
            found.push_back(thread);
    return found;
}

// Forty lanes of chords that change every 100 ms: many quads and labels a frame.
inline SmfBytes denseSong()
{
    std::vector<std::vector<int>> chords;
    for (int i = 0; i < 60; ++i) {
        std::vector<int> chord;
        for (int k = 0; k < 8; ++k)
            chord.push_back(40 + (i * 7 + k * 5) % 40);
        chords.push_back(chord);
    }
    return songOfChords(chords, 100);
}

// Straight into the song with its clock running, as when the wait is over; the
// play's window.
inline PlayGLWindow* startSongNow(PlayState& s)
{
    s.transport.countdown = 0.0;
    s.transport.clock.start(0.0, steadytime::now(), 1.0);
    return findPlayWindow();
}
