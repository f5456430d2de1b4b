#include "RunCommand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path kScratch = fs::path(TONELANE_SCRATCH_DIR);
const fs::path kRoot = kScratch / "root";

fs::path installed(const std::string& relative) {
    return kRoot / "usr" / relative;
}

// Runs the unpacked program from the scratch folder (which holds no
// instructions), with Qt kept off any display.
CommandResult runInstalled(const std::string& option) {
    return runCommand("cd " + shellQuoted(kScratch.string()) +
                      " && env -u TONELANE_SOUNDFONT QT_QPA_PLATFORM=offscreen " +
                      shellQuoted(installed("bin/tonelane").string()) + " " + option);
}

} // namespace

// Builds the Debian package from this build tree, unpacks it into a scratch
// root and runs the unpacked program's informational options, as a newcomer's
// machine would after installing it. One test, so that a parallel test run
// builds the package once.
TEST(DebianPackage, BuildsInstallsAndRunsFromAScratchRoot) {
    fs::remove_all(kScratch);
    fs::create_directories(kRoot);
    const CommandResult packed =
        runCommand("cd " + shellQuoted(kScratch.string()) + " && " + shellQuoted(TONELANE_CPACK) +
                   " -G DEB --config " + shellQuoted(TONELANE_CPACK_CONFIG) + " -B " + shellQuoted(kScratch.string()));
    ASSERT_EQ(packed.status, 0) << packed.output;
    fs::path package;
    for (const auto& entry : fs::directory_iterator(kScratch)) {
        if (entry.path().extension() == ".deb") package = entry.path();
    }
    ASSERT_FALSE(package.empty()) << packed.output;
    const CommandResult unpacked =
        runCommand("dpkg-deb -x " + shellQuoted(package.string()) + " " + shellQuoted(kRoot.string()));
    ASSERT_EQ(unpacked.status, 0) << unpacked.output;

    {
        SCOPED_TRACE("declared dependencies");
        const CommandResult depends = runCommand("dpkg-deb -f " + shellQuoted(package.string()) + " Depends");
        EXPECT_EQ(depends.status, 0) << depends.output;
        for (const char* needed : {"libqt6widgets6", "libfluidsynth3", "librtmidi", "libsdl2", "qt6-qpa-plugins",
                                   "timgm6mb-soundfont | fluid-soundfont-gm", "fonts-liberation2"})
            EXPECT_NE(depends.output.find(needed), std::string::npos) << needed << " in: " << depends.output;
    }
    {
        SCOPED_TRACE("installed files");
        for (const char* file :
             {"bin/tonelane", "share/doc/tonelane/Tonelane Instructions.pdf", "share/tonelane/first-light.mid",
              "share/applications/tonelane.desktop", "share/metainfo/org.tonelane.Tonelane.metainfo.xml",
              "share/icons/hicolor/256x256/apps/tonelane.png", "share/icons/hicolor/scalable/apps/tonelane.svg"})
            EXPECT_TRUE(fs::is_regular_file(installed(file))) << file;
        const CommandResult mime =
            runCommand("grep -x 'MimeType=audio/midi;audio/x-midi;' " +
                       shellQuoted(installed("share/applications/tonelane.desktop").string()));
        EXPECT_EQ(mime.status, 0) << "the desktop entry opens MIDI files";
    }
    {
        SCOPED_TRACE("--version");
        const CommandResult version = runInstalled("--version");
        EXPECT_EQ(version.status, 0) << version.output;
        EXPECT_EQ(version.output, "Tonelane " TONELANE_VERSION "\n");
    }
    {
        SCOPED_TRACE("--self-check");
        const CommandResult check = runInstalled("--self-check");
        EXPECT_EQ(check.status, 0) << check.output;
        const std::string pdf = installed("share/doc/tonelane/Tonelane Instructions.pdf").string();
        const std::string song = installed("share/tonelane/first-light.mid").string();
        EXPECT_NE(check.output.find("  instructions: " + pdf + "\n"), std::string::npos) << check.output;
        EXPECT_NE(check.output.find("  demo song:    " + song + "\n"), std::string::npos) << check.output;
        EXPECT_NE(check.output.find("Self-check passed."), std::string::npos) << check.output;
    }
}
