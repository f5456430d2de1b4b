/*
 * Sorts the program's arguments into one song, an informational action, options meant for Qt, or
 * an error. A single pass reads them from left to right, and the first argument it can't accept
 * ends it with an error. The pass also records how many leading arguments come before "--", and
 * qtArguments later uses that count to give Qt only those.
 */
#include "CommandLine.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// The options QGuiApplication and QApplication take out of argv themselves,
// with one dash or two. The first group reads its value from the next argument
// unless it is given as -option=value.
constexpr std::array<std::string_view, 15> kQtOptionsWithValue = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "style", "stylesheet",
    "name", "title", "icon"}; // the last three: X11's own spellings
constexpr std::array<std::string_view, 7> kQtFlags = {
    "reverse", "widgetcount", "nograb", "dograb", "sync", "testability", "qmljsdebugger"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Starts from a fresh result, so a song or action gathered before the error is not carried along.
CommandLine failure(std::string message)
{
    CommandLine result;
    result.action = CommandLine::Action::Error;
    result.error = std::move(message);
    return result;
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine result;
    result.optionArgumentCount = arguments.size();
    bool informational = false;
    bool songGiven = false;
    bool onlySongs = false;
    auto takeSong = [&](const std::string& argument) {
        if (songGiven)
            return false;
        songGiven = true;
        result.song = argument;
        return true;
    };
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" is a file name like any other.
        if (onlySongs || argument.size() < 2 || argument[0] != '-') {
            if (!takeSong(argument))
                return failure("only one song can be opened, but \"" + argument + "\" is a second one");
            continue;
        }
        if (argument == "--") {
            onlySongs = true;
            // The index of "--" equals the number of arguments before it: for app -style x --
            // -a.mid it is 3, and -a.mid becomes the song.
            result.optionArgumentCount = i;
            continue;
        }
        CommandLine::Action info = CommandLine::Action::Run;
        if (argument == "--version")
            info = CommandLine::Action::Version;
        else if (argument == "--help" || argument == "-h")
            info = CommandLine::Action::Help;
        else if (argument == "--self-check")
            info = CommandLine::Action::SelfCheck;
        if (info != CommandLine::Action::Run) {
            // The first informational option wins, but the pass goes on, so a bad argument after
            // --help still gives an error.
            if (!informational) {
                informational = true;
                result.action = info;
            }
            continue;
        }
        std::string_view name(argument);
        // Both "-style=x" and "--style=x" come down to "style" here, with the value noted as
        // attached.
        name.remove_prefix(name.size() > 2 && name[1] == '-' ? 2 : 1);
        const std::size_t equals = name.find('=');
        const bool valueAttached = equals != std::string_view::npos;
        if (valueAttached)
            name = name.substr(0, equals);
        if (contains(kQtOptionsWithValue, name)) {
            // The increment steps over the value, so that in "-style x a.mid" the song is a.mid.
            // Whatever follows is taken as the value, even "--".
            if (!valueAttached && ++i >= arguments.size())
                return failure("the option \"" + argument + "\" needs a value");
            continue;
        }
        if (contains(kQtFlags, name))
            continue;
        return failure("unknown option \"" + argument + "\" (a song whose name begins with a dash goes after \"--\")");
    }
    if (!informational)
        result.action = CommandLine::Action::Run;
    return result;
}

CommandLine parseCommandLine(int argc, char** argv)
{
    std::vector<std::string> arguments;
    // A null entry becomes an empty string rather than being skipped, which keeps the indexes in
    // step with argv for qtArguments.
    for (int i = 0; i < argc; ++i)
        arguments.emplace_back(argv[i] ? argv[i] : "");
    return parseCommandLine(arguments);
}

std::vector<char*> qtArguments(const CommandLine& command, int argc, char** argv)
{
    // A negative argc is raised to 0 first, since the cast would turn it into a huge count.
    const std::size_t count = std::min(command.optionArgumentCount, static_cast<std::size_t>(std::max(argc, 0)));
    std::vector<char*> arguments(argv, argv + count);
    // The closing null follows the argv convention and is not an argument, so the count is one
    // less than the vector's size.
    arguments.push_back(nullptr);
    return arguments;
}
