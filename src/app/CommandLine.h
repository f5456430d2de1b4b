#pragma once

#include <cstddef>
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
    // How many arguments, the program's name included, come before the "--" that
    // ends the options: all of them when there is none. Only these go to Qt, which
    // knows no "--" and would take a song named like one of its options as one.
    std::size_t optionArgumentCount = 0;
};

// The first informational option wins, as it always did; an unknown option or
// a second song is an error wherever it stands.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);
CommandLine parseCommandLine(int argc, char** argv);

// The argv for the application object: the options before "--", then a null
// pointer as at the end of every argv. Qt takes its own options out of it, so it
// must stay alive as long as the application object.
std::vector<char*> qtArguments(const CommandLine& command, int argc, char** argv);
