#include "SoundFontLocator.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

std::string findSoundFont()
{
    if (const char* chosen = std::getenv("TONELANE_SOUNDFONT"); chosen && *chosen)
        return chosen;
    static const char* const candidates[] = {
        "/usr/share/sounds/sf2/default-GM.sf2",
        "/usr/share/soundfonts/default.sf2",
        "/usr/share/sounds/sf3/default-GM.sf3",
    };
    for (const char* path : candidates) {
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error))
            return path;
    }
    return {};
}
