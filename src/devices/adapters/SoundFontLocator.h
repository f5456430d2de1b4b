#pragma once

// Implements: the search for the synthesiser's SoundFont.
// Leaves out: any folder beyond the setting and the usual Debian places; checking
//   that the file found is a usable SoundFont (loading it tells).

#include <string>
#include <vector>

// The General MIDI SoundFont for the built-in synthesiser: TONELANE_SOUNDFONT
// when set and not empty, else the first of the usual Debian locations that
// exists. Empty when none is found. A path from TONELANE_SOUNDFONT is returned
// as given, so that a wrong setting fails loudly instead of being replaced.
std::string findSoundFont();

// The usual locations findSoundFont looks at, in its order.
const std::vector<std::string>& soundFontSearchPaths();
