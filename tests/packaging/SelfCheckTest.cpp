/*
 * Exercises the command-line information options, the self-check report and the search for the
 * instructions inside the test process. Option tests pass through runWith, which turns a word list
 * into argc and argv and captures what is printed; the report test hands reportSelfCheck its paths
 * directly and reads a string stream. Tests that need files create a ScratchFolder first, since it
 * moves the current folder that findInstructions looks in. The current folder, standard output and
 * the environment belong to the whole process, so these tests cannot overlap within one process.
 */
#include "SelfCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A scratch folder that is also the current folder while the test runs.
class ScratchFolder {
public:
    // The process id keeps simultaneous runs apart. The old current folder is captured in the
    // initialiser list, before the body changes it.
    explicit ScratchFolder(const std::string& name)
        : path(fs::temp_directory_path() / ("tonelane-selfcheck-" + name + "-" + std::to_string(getpid()))), previous(fs::current_path()) {
        // A folder left by an earlier run with the same process id would otherwise bring its files
        // into this test.
        fs::remove_all(path);
        fs::create_directories(path);
        fs::current_path(path);
    }
    ~ScratchFolder() {
        // Step out first, so that the process is not left standing in a deleted folder.
        fs::current_path(previous);
        fs::remove_all(path);
    }
    fs::path write(const std::string& name, const std::string& bytes) const {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before its path is returned.
        std::ofstream(path / name, std::ios::binary) << bytes;
        return path / name;
    }
    const fs::path path;

private:
    const fs::path previous;
};

// The RIFF header of a SoundFont; the self-check reads no further.
const std::string kSoundFontHeader = std::string("RIFF\x10\0\0\0sfbkLIST", 16);

// Takes the words by value: argv points into these copies, which are writable and outlive the
// call.
int runWith(std::vector<std::string> args, std::string& printed) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    const int code = runInfoOption(static_cast<int>(argv.size()), argv.data());
    printed = testing::internal::GetCapturedStdout();
    return code;
}

} // namespace

// A code of -1 means that no information option was given and the output must stay empty; 0 means
// one was answered. An option counts after a song name too.
TEST(InfoOptions, AnswerOnlyTheirOwnOptions) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string printedStart; // what the output starts with
    } cases[] = {
        {{"tonelane"}, -1, ""},
        {{"tonelane", "song.mid"}, -1, ""},
        {{"tonelane", "--version"}, 0, "Tonelane 1.0.0\n"},
        {{"tonelane", "song.mid", "--help"}, 0, "Usage: tonelane [SONG.mid]\n"},
        {{"tonelane", "-h"}, 0, "Usage: tonelane [SONG.mid]\n"},
        {{"tonelane", "--version", "--help"}, 0, "Tonelane 1.0.0\n"},
    };
    for (const Case& c : cases) {
        std::string printed;
        EXPECT_EQ(runWith(c.args, printed), c.code) << c.args.back();
        // Compares only the beginning, so an empty printedStart matches any output; the check for
        // negative codes below closes that gap.
        EXPECT_EQ(printed.substr(0, c.printedStart.size()), c.printedStart) << c.args.back();
        if (c.code < 0) {
            EXPECT_EQ(printed, "") << c.args.back();
        }
    }
    std::string version;
    // The table checks only a prefix; here the version line must be the entire output.
    runWith({"tonelane", "--version"}, version);
    EXPECT_EQ(version, "Tonelane 1.0.0\n");
}

TEST(InfoOptions, HelpNamesEverySetting) {
    std::string printed;
    ASSERT_EQ(runWith({"tonelane", "--help"}, printed), 0);
    for (const char* word : {"--self-check", "TONELANE_SOUNDFONT", "TONELANE_MIDI_API", "TONELANE_AUDIO_DRIVER"})
        EXPECT_NE(printed.find(word), std::string::npos) << word;
}

TEST(SelfCheckReport, PassesOnlyWithInstructionsAndARealSoundFont) {
    ScratchFolder scratch("report");
    const fs::path pdf = scratch.write("Tonelane Instructions.pdf", "%PDF-1.4\n");
    const fs::path font = scratch.write("font.sf2", kSoundFontHeader);
    // Shares the RIFF tag with a SoundFont but has WAVE at bytes 8 to 11, where the SoundFont has
    // sfbk. The explicit length 16 keeps the zero bytes; without it the string would end after 5.
    const fs::path wav = scratch.write("sound.wav", std::string("RIFF\x10\0\0\0WAVEfmt ", 16));
    const fs::path song = scratch.write("song.mid", "MThd");
    struct Case {
        const char* name;
        fs::path instructions;
        std::string soundFont;
        fs::path demo;
        int code;
        std::vector<std::string> lines;
    } cases[] = {
        {"all found", pdf, font.string(), song, 0,
         {"  instructions: " + pdf.string() + "\n", "  SoundFont:    " + font.string() + "\n",
          "  demo song:    " + song.string() + "\n", "Self-check passed.\n"}},
        {"no demo song", pdf, font.string(), {}, 0, {"  demo song:    not installed\n", "Self-check passed.\n"}},
        {"no instructions", scratch.path / "missing.pdf", font.string(), song, 1,
         {"  instructions: not found", "Self-check failed.\n"}},
        {"no SoundFont", pdf, "", song, 1, {"  SoundFont:    not found", "Self-check failed.\n"}},
        {"SoundFont path that does not exist", pdf, (scratch.path / "gone.sf2").string(), song, 1,
         {"  SoundFont:    not found", "Self-check failed.\n"}},
        {"another RIFF file", pdf, wav.string(), song, 1,
         {wav.string() + " is not a readable SoundFont\n", "Self-check failed.\n"}},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        EXPECT_EQ(reportSelfCheck(out, c.instructions, c.soundFont, c.demo), c.code) << c.name;
        // Each text may stand anywhere in the report, so the order of lines is not checked.
        for (const std::string& line : c.lines)
            EXPECT_NE(out.str().find(line), std::string::npos) << c.name << ": " << line << "\n" << out.str();
    }
}

TEST(FindInstructions, TakesTheCurrentFolderFirst) {
    ScratchFolder scratch("find");
    // The scratch folder is still empty, so the result depends on the machine: either nothing or
    // an existing file elsewhere.
    const fs::path elsewhere = findInstructions();
    EXPECT_NE(elsewhere, fs::current_path() / "Tonelane Instructions.pdf");
    if (!elsewhere.empty()) {
        EXPECT_TRUE(fs::is_regular_file(elsewhere));
    }

    scratch.write("Tonelane Instructions.pdf", "%PDF-1.4\n");
    // The same call must now give another answer, so a result remembered from the first call would
    // fail here.
    EXPECT_EQ(findInstructions(), fs::current_path() / "Tonelane Instructions.pdf");
}

TEST(SelfCheckOption, ReportsTheSoundFontChosenBySetting) {
    ScratchFolder scratch("option");
    scratch.write("Tonelane Instructions.pdf", "%PDF-1.4\n");
    const fs::path font = scratch.write("chosen.sf2", kSoundFontHeader);
    const char* before = std::getenv("TONELANE_SOUNDFONT");
    // Copied because setenv may invalidate the text that getenv pointed to; afterwards the pointer
    // only tells whether the variable was set.
    const std::string saved = before ? before : "";
    setenv("TONELANE_SOUNDFONT", font.c_str(), 1);

    std::string printed;
    const int code = runWith({"tonelane", "--self-check"}, printed);

    // Restored before the checks, and removed if it was unset, since unset and empty are different
    // states.
    if (before) setenv("TONELANE_SOUNDFONT", saved.c_str(), 1);
    else unsetenv("TONELANE_SOUNDFONT");
    EXPECT_EQ(code, 0) << printed;
    // Built from the current folder, whose spelling can differ from scratch.path when the
    // temporary folder is reached through a symbolic link.
    const std::string pdf = (fs::current_path() / "Tonelane Instructions.pdf").string();
    EXPECT_NE(printed.find("  instructions: " + pdf + "\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("  SoundFont:    " + font.string() + "\n"), std::string::npos) << printed;
}
