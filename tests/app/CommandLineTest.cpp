/*
 * Checks the command line with two tables, where a row gives arguments and the outcome expected of
 * them. The first runs parseCommandLine on strings and compares the action, the song and whether
 * there is an error text. The second parses a C-style argv and hands the result to qtArguments,
 * which picks the pointers Qt gets to see. Both loops put "tonelane" in front, because the rows
 * leave out the program's name, and print the row's arguments when a check fails.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(CommandLine, SongsOptionsAndMistakes)
{
    using Action = CommandLine::Action;
    struct Case {
        std::vector<std::string> args; // after the program's name
        Action action;
        std::string song;
    } cases[] = {
        {{}, Action::Run, ""},
        {{"song.mid"}, Action::Run, "song.mid"},
        {{"--", "-dash.mid"}, Action::Run, "-dash.mid"},
        {{"--", "--version"}, Action::Run, "--version"},
        {{"-"}, Action::Run, "-"},
        {{"my \"best\" take.mid"}, Action::Run, "my \"best\" take.mid"},
        {{"caf\xe9.mid"}, Action::Run, "caf\xe9.mid"}, // not UTF-8: the bytes stay
        {{"--version"}, Action::Version, ""},
        {{"song.mid", "--help"}, Action::Help, "song.mid"},
        {{"-h"}, Action::Help, ""},
        {{"--self-check"}, Action::SelfCheck, ""},
        {{"--version", "--help"}, Action::Version, ""},
        // Qt's own options stay for the application object.
        {{"-platform", "offscreen", "song.mid"}, Action::Run, "song.mid"},
        {{"--style=fusion", "-reverse", "song.mid"}, Action::Run, "song.mid"},
        {{"--bogus"}, Action::Error, ""},
        {{"-x.mid"}, Action::Error, ""},
        {{"--help", "--bogus"}, Action::Error, ""},
        {{"a.mid", "b.mid"}, Action::Error, ""},
        {{"-platform"}, Action::Error, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"tonelane"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandLine parsed = parseCommandLine(args);
        const std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(parsed.action, c.action) << shown;
        // An Error row asks only for some message. Its song is not compared, so the "" in those
        // rows says nothing about what the parser leaves there.
        if (c.action == Action::Error) {
            EXPECT_FALSE(parsed.error.empty()) << shown;
            continue;
        }
        EXPECT_EQ(parsed.song, c.song) << shown;
    }
    // The table only proves that a message exists; this one must also name the refused option.
    EXPECT_NE(parseCommandLine({"tonelane", "--bogus"}).error.find("--bogus"), std::string::npos);
}

// Qt knows no "--": a song after it named like one of Qt's options (-widgetcount,
// -style ...) would be taken by Qt as that option, so Qt gets only what comes before.
TEST(CommandLine, QtSeesOnlyTheArgumentsBeforeDoubleDash)
{
    struct Case {
        std::vector<std::string> args; // after the program's name
        std::vector<std::string> qt;   // after the program's name
    } cases[] = {
        {{}, {}},
        {{"-platform", "offscreen", "song.mid"}, {"-platform", "offscreen", "song.mid"}},
        {{"--", "-widgetcount"}, {}},
        {{"-reverse", "--", "-style"}, {"-reverse"}},
        {{"--", "--"}, {}},
        {{"-style", "--", "song.mid"}, {"-style", "--", "song.mid"}}, // there "--" is the style
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"tonelane"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // These pointers lead into the strings of args, so args must not grow or change from here
        // to the end of the pass.
        std::vector<char*> argv;
        for (std::string& argument : args)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // Counted without the closing null, as for main(): {"-reverse", "--", "-style"} gives argc
        // 4 and five entries in argv.
        const int argc = static_cast<int>(args.size());
        const std::vector<char*> qt = qtArguments(parseCommandLine(argc, argv.data()), argc, argv.data());
        const std::string shown = testing::PrintToString(c.args);
        // Two more than the row lists: the program's name in front and the null behind.
        // {"-reverse"} makes 3. A wrong size stops the test before the loop below can index past
        // the end.
        ASSERT_EQ(qt.size(), c.qt.size() + 2) << shown;
        // Both sides are char*, so this compares addresses: the result must hold the caller's own
        // pointer, not a copy of the text.
        EXPECT_EQ(qt.front(), argv.front()) << shown;
        for (std::size_t i = 0; i < c.qt.size(); ++i)
            EXPECT_EQ(qt[i + 1], c.qt[i]) << shown;
        EXPECT_EQ(qt.back(), nullptr) << shown;
    }
}
