#include "RunCommand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

// Builds the Debian package from this build tree, unpacks it into a scratch
// root and runs the unpacked program's informational options, as a newcomer's
// machine would after installing it.
class DebianPackage : public testing::Test {
protected:
    static void SetUpTestSuite() {
        fs::remove_all(scratch);
        fs::create_directories(root);
        const CommandResult packed = runCommand("cd " + shellQuoted(scratch.string()) + " && " +
                                                shellQuoted(TONELANE_CPACK) + " -G DEB --config " +
                                                shellQuoted(TONELANE_CPACK_CONFIG) + " -B " +
                                                shellQuoted(scratch.string()));
        cpackOutput = packed.output;
        for (const auto& entry : fs::directory_iterator(scratch)) {
            if (entry.path().extension() == ".deb") package = entry.path();
        }
        if (packed.status != 0) package.clear();
        if (!package.empty()) {
            const CommandResult unpacked =
                runCommand("dpkg-deb -x " + shellQuoted(package.string()) + " " + shellQuoted(root.string()));
            if (unpacked.status != 0) {
                cpackOutput += unpacked.output;
                package.clear();
            }
        }
    }

    void SetUp() override { ASSERT_FALSE(package.empty()) << "no package was built:\n" << cpackOutput; }

    // Runs the unpacked program from the scratch folder (which holds no
    // instructions), with Qt kept off any display.
    static CommandResult runInstalled(const std::string& option) {
        return runCommand("cd " + shellQuoted(scratch.string()) +
                          " && env -u TONELANE_SOUNDFONT QT_QPA_PLATFORM=offscreen " +
                          shellQuoted(installed("bin/tonelane").string()) + " " + option);
    }

    static fs::path installed(const std::string& relative) {
        return root / fs::path(TONELANE_INSTALL_PREFIX).relative_path() / relative;
    }

    static inline const fs::path scratch = fs::path(TONELANE_SCRATCH_DIR);
    static inline const fs::path root = scratch / "root";
    static inline fs::path package;
    static inline std::string cpackOutput;
};

TEST_F(DebianPackage, DeclaresItsDependencies) {
    const CommandResult depends = runCommand("dpkg-deb -f " + shellQuoted(package.string()) + " Depends");
    ASSERT_EQ(depends.status, 0) << depends.output;
    for (const char* needed : {"libqt6widgets6", "libfluidsynth3", "librtmidi", "libsdl2", "qt6-qpa-plugins",
                               "timgm6mb-soundfont | fluid-soundfont-gm", "fonts-liberation2"})
        EXPECT_NE(depends.output.find(needed), std::string::npos) << needed << " in: " << depends.output;
}

TEST_F(DebianPackage, InstallsEveryFileInItsStandardPlace) {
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

TEST_F(DebianPackage, InstalledProgramTellsItsVersion) {
    const CommandResult version = runInstalled("--version");
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_EQ(version.output, "Tonelane " TONELANE_VERSION "\n");
}

TEST_F(DebianPackage, InstalledProgramFindsItsInstructionsAndASoundFont) {
    const CommandResult check = runInstalled("--self-check");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("  instructions: " + installed("share/doc/tonelane/Tonelane Instructions.pdf").string() + "\n"),
              std::string::npos)
        << check.output;
    EXPECT_NE(check.output.find("  demo song:    " + installed("share/tonelane/first-light.mid").string() + "\n"),
              std::string::npos)
        << check.output;
    EXPECT_NE(check.output.find("Self-check passed."), std::string::npos) << check.output;
}
