/*
 * Builds the Debian package with CPack, unpacks it below a scratch folder and inspects the result
 * as installed files. The steps depend on each other: the folder is emptied, the package built and
 * found, then unpacked, and a failure in any of these ends the test at once. The later blocks are
 * mostly independent checks of the metadata, files, icons and program output, so one run can
 * report several faults. Shell commands do the work, and their status and output are what is
 * compared.
 */
#include "RunCommand.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The test deletes this whole folder at its start, so the build must point it at a place that
// holds nothing else. The unpacked root lies inside it and goes with it.
const fs::path kScratch = fs::path(TONELANE_SCRATCH_DIR);
const fs::path kRoot = kScratch / "root";

// Takes a path relative to usr in the unpacked root, so "games/tonelane" means usr/games/tonelane
// there.
fs::path installed(const std::string& relative) {
    return kRoot / "usr" / relative;
}

// Runs the unpacked program from the scratch folder (which holds no
// instructions), with Qt kept off any display.
CommandResult runInstalled(const std::string& option) {
    // Removing TONELANE_SOUNDFONT keeps a setting in the developer's shell from affecting the
    // result. The option is passed to the shell unquoted, so it should be a plain word such as
    // --version.
    return runCommand("cd " + shellQuoted(kScratch.string()) +
                      " && env -u TONELANE_SOUNDFONT QT_QPA_PLATFORM=offscreen " +
                      shellQuoted(installed("games/tonelane").string()) + " " + option);
}

} // namespace

// Builds the Debian package from this build tree, unpacks it into a scratch
// root and runs the unpacked program's informational options, as a newcomer's
// machine would after installing it. One test, so that a parallel test run
// builds the package once.
TEST(DebianPackage, BuildsInstallsAndRunsFromAScratchRoot) {
    // Clearing first means that a package or file left by an earlier run cannot satisfy the checks
    // below.
    fs::remove_all(kScratch);
    fs::create_directories(kRoot);
    // The -B option puts the package in the scratch folder, where the search below looks for it.
    const CommandResult packed =
        runCommand("cd " + shellQuoted(kScratch.string()) + " && " + shellQuoted(TONELANE_CPACK) +
                   " -G DEB --config " + shellQuoted(TONELANE_CPACK_CONFIG) + " -B " + shellQuoted(kScratch.string()));
    ASSERT_EQ(packed.status, 0) << packed.output;
    fs::path package;
    // The file name, which varies with the version, isn't assumed. Subfolders are not searched,
    // and with several packages the last one visited would win.
    for (const auto& entry : fs::directory_iterator(kScratch)) {
        if (entry.path().extension() == ".deb") package = entry.path();
    }
    ASSERT_FALSE(package.empty()) << packed.output;
    // Extracting with -x needs no root rights, runs no maintainer scripts and doesn't require the
    // dependencies to be installed.
    const CommandResult unpacked =
        runCommand("dpkg-deb -x " + shellQuoted(package.string()) + " " + shellQuoted(kRoot.string()));
    ASSERT_EQ(unpacked.status, 0) << unpacked.output;

    {
        SCOPED_TRACE("declared dependencies");
        const CommandResult depends = runCommand("dpkg-deb -f " + shellQuoted(package.string()) + " Depends");
        EXPECT_EQ(depends.status, 0) << depends.output;
        // These are substring matches, so a version constraint or a longer package name such as
        // libsdl2-2.0-0 still passes. The soundfont entry also fixes the order of its two
        // alternatives.
        for (const char* needed : {"libqt6widgets6", "libfluidsynth3", "librtmidi", "libsdl2", "qt6-qpa-plugins",
                                   "timgm6mb-soundfont | fluid-soundfont-gm", "fonts-liberation2"})
            EXPECT_NE(depends.output.find(needed), std::string::npos) << needed << " in: " << depends.output;
    }
    {
        SCOPED_TRACE("installed files");
        for (const char* file :
             {"games/tonelane", "share/doc/tonelane/Tonelane Instructions.pdf", "share/games/tonelane/first-light.mid",
              "share/doc/tonelane/copyright", "share/doc/tonelane/changelog.gz", "share/man/man6/tonelane.6.gz",
              "share/applications/tonelane.desktop", "share/metainfo/org.tonelane.tonelane.metainfo.xml",
              "share/icons/hicolor/scalable/apps/tonelane.svg"})
            EXPECT_TRUE(fs::is_regular_file(installed(file))) << file;
        EXPECT_FALSE(fs::exists(installed("bin"))) << "a game's program belongs in /usr/games";
        // Each icon really has the size of its folder: width and height are the
        // big-endian words at bytes 16 and 20 of a PNG.
        for (int size : {16, 24, 32, 48, 64, 128, 256}) {
            const std::string folder = std::to_string(size) + "x" + std::to_string(size);
            std::ifstream png(installed("share/icons/hicolor/" + folder + "/apps/tonelane.png"), std::ios::binary);
            std::array<unsigned char, 24> head{};
            // The read fails if the icon is missing or shorter than 24 bytes, which ends the test
            // before the header is used.
            ASSERT_TRUE(png.read(reinterpret_cast<char*>(head.data()), head.size())) << folder;
            // The bytes are unsigned so that values from 0x80 up don't turn negative when widened.
            // A width of 256 is stored as 0, 0, 1, 0 and gives 1 << 8.
            auto word = [&](int at) { return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3]; };
            // Byte 0 of a PNG is not a letter, so the comparison covers bytes 1 to 3.
            EXPECT_EQ(std::string(head.begin() + 1, head.begin() + 4), "PNG") << folder;
            EXPECT_EQ(word(16), size) << folder;
            EXPECT_EQ(word(20), size) << folder;
        }
        // With -x the whole line must match, so an additional or missing MIME type makes grep
        // return a non-zero status.
        const CommandResult mime =
            runCommand("grep -x 'MimeType=audio/midi;audio/x-midi;' " +
                       shellQuoted(installed("share/applications/tonelane.desktop").string()));
        EXPECT_EQ(mime.status, 0) << "the desktop entry opens MIDI files";
    }
    {
        SCOPED_TRACE("control fields");
        // The maintainer and homepage entries are prefixes, which leaves the address itself free
        // to change.
        for (const char* field : {"Section: games", "Maintainer: The Tonelane developers <", "Homepage: https://"}) {
            const CommandResult fields = runCommand("dpkg-deb -f " + shellQuoted(package.string()));
            EXPECT_NE(fields.output.find(field), std::string::npos) << field << " in: " << fields.output;
        }
        const CommandResult description = runCommand("dpkg-deb -f " + shellQuoted(package.string()) + " Description");
        std::istringstream lines(description.output);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 80u) << line;
    }
    {
        SCOPED_TRACE("licence and changelog");
        // grep -c prints the number of matching lines, so exactly two lines must begin with this
        // text.
        const CommandResult copyright =
            runCommand("grep -c '^License: Expat' " + shellQuoted(installed("share/doc/tonelane/copyright").string()));
        EXPECT_EQ(copyright.output, "2\n") << "a machine-readable copyright file with the licence text";
        const CommandResult changelog = runCommand(
            "zcat " + shellQuoted(installed("share/doc/tonelane/changelog.gz").string()) + " | head -n 1");
        // The version macro is joined to its neighbours as a string literal, so the newest
        // changelog entry must carry the version of this build.
        EXPECT_EQ(changelog.output, "tonelane (" TONELANE_VERSION ") unstable; urgency=medium\n");
        const CommandResult metainfo = runCommand(
            "grep -c '<project_license>MIT</project_license>' " +
            shellQuoted(installed("share/metainfo/org.tonelane.tonelane.metainfo.xml").string()));
        EXPECT_EQ(metainfo.output, "1\n");
    }
    {
        SCOPED_TRACE("--version");
        const CommandResult version = runInstalled("--version");
        EXPECT_EQ(version.status, 0) << version.output;
        // The comparison is exact, so any extra line in the captured output fails it as well.
        EXPECT_EQ(version.output, "Tonelane " TONELANE_VERSION "\n");
    }
    {
        SCOPED_TRACE("--self-check");
        const CommandResult check = runInstalled("--self-check");
        EXPECT_EQ(check.status, 0) << check.output;
        // Both expected paths lie under the scratch root, so a copy of the program's data found in
        // the real /usr would not pass.
        const std::string pdf = installed("share/doc/tonelane/Tonelane Instructions.pdf").string();
        const std::string song = installed("share/games/tonelane/first-light.mid").string();
        EXPECT_NE(check.output.find("  instructions: " + pdf + "\n"), std::string::npos) << check.output;
        EXPECT_NE(check.output.find("  demo song:    " + song + "\n"), std::string::npos) << check.output;
        EXPECT_NE(check.output.find("Self-check passed."), std::string::npos) << check.output;
    }
}
