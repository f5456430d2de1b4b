#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

// The program's informational options, handled before any window is made:
//   --version     prints "Tonelane <version>"
//   --help, -h    prints the usage and the settings
//   --self-check  reports where the instructions, the SoundFont and the demo
//                 song were found; exit code 0 only when the instructions and a
//                 SoundFont were found
// Returns -1 when argv holds none of them (the program then starts as usual),
// otherwise the exit code. The first informational option wins.
int runInfoOption(int argc, char** argv);

// The usage and settings text that --help prints.
const char* usageText();

// "Tonelane Instructions.pdf": from the current directory first, then beside
// the program (a build tree), then the installed documentation folder (found
// relative to the program, then at the install prefix it was built for).
// The path is absolute; empty when none exists.
std::filesystem::path findInstructions();

// The installed demo song (found relative to the program, then at the install
// prefix); for a program in its build tree the source's examples/; last,
// examples/ of the current directory. Empty when none exists.
std::filesystem::path findDemoSong();

// Writes the self-check report for what was found (an empty path or name for
// not found) and returns the exit code: 0 when the instructions exist and the
// SoundFont is a readable SoundFont file, else 1.
int reportSelfCheck(std::ostream& out, const std::filesystem::path& instructions,
                    const std::string& soundFont, const std::filesystem::path& demoSong);
