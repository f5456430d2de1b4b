/*
 * Answers the informational command-line options and finds the files they report on. For
 * --self-check, runInfoOption hands the results of the three searches to reportSelfCheck, which
 * prints them and turns them into an exit code. The instructions and the demo song are searched
 * alike: a list of candidate paths is built in order of preference, and firstExisting picks from
 * it. The filesystem queries take an error_code, so a failed lookup drops a candidate instead of
 * throwing.
 */
#include "SelfCheck.h"

#ifdef TONELANE_HAVE_SOUNDFONT_LOCATOR
#include "SoundFontLocator.h"
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Adjacent literals are joined at compile time, so TONELANE_INSTRUCTIONS_NAME has to stay a macro
// that expands to a string literal.
constexpr const char* kUsage =
    "Usage: tonelane [SONG.mid]\n"
    "       tonelane --version | --help | --self-check\n"
    "\n"
    "Tonelane is a rhythm game on MIDI songs: open a song, choose the part to\n"
    "play, bind its notes to keys, MIDI notes or gamepad buttons, and play along.\n"
    "A song file given on the command line is opened at start.\n"
    "\n"
    "Options:\n"
    "  --version     print the version and exit\n"
    "  --help, -h    print this help and exit\n"
    "  --self-check  check that the instructions and a SoundFont can be found\n"
    "  --            the next argument is the song, even if its name begins with -\n"
    "\n"
    "Settings (environment variables):\n"
    "  TONELANE_SOUNDFONT     the SoundFont (.sf2 or .sf3) of the built-in synthesiser\n"
    "  TONELANE_MIDI_API      alsa (the default) or jack, for the MIDI devices\n"
    "  TONELANE_AUDIO_DRIVER  the audio driver of the built-in synthesiser\n"
    "                         (for example pulseaudio, pipewire, alsa or jack)\n"
    "\n"
    "The instructions: \"" TONELANE_INSTRUCTIONS_NAME "\" (Help in the main window).\n";

bool isFile(const fs::path& p) {
    std::error_code ec;
    // A query that fails, for example on a folder that may not be searched, gives false, so ec
    // needs no separate test.
    return !p.empty() && fs::is_regular_file(p, ec);
}

// The folder of the running program; empty where the system does not say.
fs::path programFolder() {
    std::error_code ec;
    // The link names the binary itself, so a program started through a symlink still looks beside
    // its real location.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

fs::path firstExisting(const std::vector<fs::path>& candidates) {
    for (const fs::path& p : candidates) {
        // Order in the list is priority. Normalising works on the text alone and folds the joined
        // relative parts: /usr/bin/../share/x becomes /usr/share/x.
        if (isFile(p)) return p.lexically_normal();
    }
    return {};
}

// A SoundFont is a RIFF file of form "sfbk" (the .sf3 variant too).
bool looksLikeSoundFont(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<char, 12> head{};
    // A file shorter than 12 bytes fails here. Bytes 4 to 7 hold the RIFF chunk size and are not
    // compared.
    if (!in.read(head.data(), static_cast<std::streamsize>(head.size()))) return false;
    return std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "sfbk", 4) == 0;
}

// True when `folder` is `root` or lies inside it.
bool isWithin(const fs::path& folder, const fs::path& root) {
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(root, ec).lexically_normal();
    if (ec || base.empty()) return false;
    // Compares whole path components, so /src/build2 is not inside /src/build. With the root
    // /src/build/ the last component is empty; against /src/build/app the mismatch falls on that
    // empty one, which still counts as inside.
    const auto [b, f] = std::mismatch(base.begin(), base.end(), folder.begin(), folder.end());
    return b == base.end() || (b->empty() && std::next(b) == base.end());
}

std::string locateSoundFont() {
#ifdef TONELANE_HAVE_SOUNDFONT_LOCATOR
    return findSoundFont();
#else
    // Built without the locator, the self-check reports the SoundFont as not found and ends with
    // 1.
    return {};
#endif
}

} // namespace

fs::path findInstructions() {
    std::vector<fs::path> candidates;
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (!ec) candidates.push_back(here / TONELANE_INSTRUCTIONS_NAME);
    const fs::path folder = programFolder();
    // With an empty folder the joined paths would be relative and would be looked up from the
    // current directory instead.
    if (!folder.empty()) {
        candidates.push_back(folder / TONELANE_INSTRUCTIONS_NAME);
        candidates.push_back(folder / TONELANE_BINDIR_TO_DOCDIR / TONELANE_INSTRUCTIONS_NAME);
    }
    candidates.push_back(fs::path(TONELANE_INSTALL_FULL_DOCDIR) / TONELANE_INSTRUCTIONS_NAME);
    return firstExisting(candidates);
}

fs::path findDemoSong() {
    std::vector<fs::path> candidates;
    const fs::path folder = programFolder();
    // An installed program first, wherever its tree was put; a program still in
    // the build tree it was built in has no installed tree beside it and takes
    // the source's examples/, whatever some other install holds.
    if (!folder.empty()) candidates.push_back(folder / TONELANE_BINDIR_TO_SONGDIR / TONELANE_DEMO_SONG_NAME);
    if (!folder.empty() && isWithin(folder, TONELANE_BUILD_DIR))
        candidates.push_back(fs::path(TONELANE_SOURCE_DIR) / "examples" / TONELANE_DEMO_SONG_NAME);
    candidates.push_back(fs::path(TONELANE_INSTALL_FULL_SONGDIR) / TONELANE_DEMO_SONG_NAME);
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (!ec) candidates.push_back(here / "examples" / TONELANE_DEMO_SONG_NAME);
    return firstExisting(candidates);
}

int reportSelfCheck(std::ostream& out, const fs::path& instructions, const std::string& soundFont,
                    const fs::path& demoSong) {
    // A failure only clears this flag, so the remaining checks still run and one report shows
    // everything that is missing.
    bool ok = true;
    out << "Tonelane " TONELANE_VERSION " self-check\n";

    out << "  instructions: ";
    if (isFile(instructions)) {
        out << instructions.string() << "\n";
    } else {
        out << "not found (\"" TONELANE_INSTRUCTIONS_NAME "\" in the current folder, beside the program or in "
            << TONELANE_INSTALL_FULL_DOCDIR << ")\n";
        ok = false;
    }

    out << "  SoundFont:    ";
    if (soundFont.empty() || !isFile(soundFont)) {
        out << "not found (set TONELANE_SOUNDFONT, or install timgm6mb-soundfont or fluid-soundfont-gm)\n";
        ok = false;
    } else if (!looksLikeSoundFont(soundFont)) {
        out << soundFont << " is not a readable SoundFont\n";
        ok = false;
    } else {
        out << soundFont << "\n";
    }

    // The demo song is optional: its absence is printed but leaves ok alone, so the exit code can
    // still be 0.
    out << "  demo song:    " << (isFile(demoSong) ? demoSong.string() : std::string("not installed")) << "\n";
    out << (ok ? "Self-check passed.\n" : "Self-check failed.\n");
    return ok ? 0 : 1;
}

const char* usageText() {
    return kUsage;
}

int runInfoOption(int argc, char** argv) {
    // Starts past the program name and skips arguments it does not know; "--help --version" prints
    // only the usage.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        const std::string_view arg(argv[i]);
        if (arg == "--version") {
            std::cout << "Tonelane " TONELANE_VERSION "\n";
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--self-check") {
            const int code = reportSelfCheck(std::cout, findInstructions(), locateSoundFont(), findDemoSong());
            std::cout.flush();
            return code;
        }
    }
    // Distinct from the exit codes 0 and 1 returned above.
    return -1;
}
