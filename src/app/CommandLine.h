#pragma once

#include <string>
#include <vector>

// What the program was asked for on its command line:
//   tonelane [--version | --help | -h | --self-check] [--] [SONG.mid]
// plus the options every Qt program takes (-platform, -display, -style, ...),
// which are left in argv for the application object. An option of neither
// kind is an error, so that a mistyped option is never opened as a song; a
// song whose name begins with a dash follows "--".
struct CommandLine {
    enum class Action { Run, Version, Help, SelfCheck, Error };
    Action action = Action::Run;
    std::string song;  // the file system's bytes as given; empty for none
    std::string error; // for Action::Error: what was wrong, one line
};

// The first informational option wins, as it always did; an unknown option or
// a second song is an error wherever it stands.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);
CommandLine parseCommandLine(int argc, char** argv);
