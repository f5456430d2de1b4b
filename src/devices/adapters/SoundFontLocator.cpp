/*
 * Settles the SoundFont path by taking a non-empty environment setting unchecked, else probing a
 * fixed list in order.
 */
#include "SoundFontLocator.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

const std::vector<std::string>& soundFontSearchPaths()
{
    static const std::vector<std::string> paths = {
        "/usr/share/sounds/sf2/default-GM.sf2",
        "/usr/share/soundfonts/default.sf2",
        "/usr/share/sounds/sf3/default-GM.sf3",
    };
    return paths;
}

std::string findSoundFont()
{
    if (const char* chosen = std::getenv("TONELANE_SOUNDFONT"); chosen && *chosen)
        return chosen;
    for (const std::string& path : soundFontSearchPaths()) {
        // With an error code passed, a path that cannot be examined counts as absent instead of
        // throwing.
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error))
            return path;
    }
    return {};
}
