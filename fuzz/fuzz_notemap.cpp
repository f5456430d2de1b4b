// Feeds arbitrary bytes to the mapping-file reader through a real file, then checks
// that the note map still holds its invariants, that a refused file left it as it
// was, and that a map read successfully saves and reads back unchanged.

#include "Message.h"
#include "NoteMap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path scratchFolder()
{
    static fs::path folder = [] {
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "fuzz-notemap-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        return fs::path(pattern);
    }();
    static bool cleanup = [] {
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(folder, ec);
        });
        return true;
    }();
    (void)cleanup;
    return folder;
}

void checkInvariants(const NoteMap& map)
{
    if (map.listedCount > 128)
        __builtin_trap();
    bool seen[128] = {};
    for (int lane = 0; lane < map.listedCount; ++lane) {
        std::uint8_t note = map.laneOrder[lane];
        if (note >= 128 || seen[note])
            __builtin_trap();
        seen[note] = true;
    }
}

bool sameBindings(const NoteMap& a, const NoteMap& b)
{
    return std::memcmp(a.use, b.use, sizeof a.use) == 0 &&
           std::memcmp(a.keyBinding, b.keyBinding, sizeof a.keyBinding) == 0 &&
           std::memcmp(a.midiBinding, b.midiBinding, sizeof a.midiBinding) == 0 &&
           std::memcmp(a.buttonBinding, b.buttonBinding, sizeof a.buttonBinding) == 0 &&
           a.listedCount == b.listedCount &&
           std::memcmp(a.laneOrder, b.laneOrder, a.listedCount) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static bool quiet = [] {
        setMessageSink([](const std::wstring&, const std::wstring&) {});
        return true;
    }();
    (void)quiet;

    const fs::path input = scratchFolder() / "input.csv";
    std::FILE* file = std::fopen(input.c_str(), "wb");
    if (!file)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);

    // A part whose lanes a file can reorder: 60, 62, 64.
    int counts[128] = {};
    counts[60] = counts[62] = counts[64] = 1;
    NoteMap map;
    map.loadPart(counts);
    map.bindButton(1, 7);
    const NoteMap before = map;
    bool loaded = map.loadFile(input);
    checkInvariants(map);
    if (!loaded) {
        // A file that is refused changes nothing at all.
        if (!sameBindings(map, before))
            __builtin_trap();
        return 0;
    }

    const fs::path saved = scratchFolder() / "saved.csv";
    if (!map.saveFile(saved))
        __builtin_trap();
    NoteMap again;
    again.loadPart(counts);
    for (int lane = 0; lane < map.listedCount; ++lane)
        again.laneOrder[lane] = map.laneOrder[lane];
    again.listedCount = map.listedCount;
    if (!again.loadFile(saved) || !sameBindings(map, again))
        __builtin_trap();
    return 0;
}
