/*
 * Checks how a NoteMap is written to and read from a mapping file: 128 note lines, then one line
 * with the lane order. A typical test builds a map from a small part, saves it or writes edited
 * lines into a temporary folder, loads the result into another map and compares the two field by
 * field. A MessageRecorder that is alive during the call collects the messages shown, so both
 * silence and exact wording can be checked. Saving is also tested as a replacement of the old
 * file: what is synced and in which order, what survives a failure, and that no temporary file
 * remains. Work that could hang or needs a process-wide limit runs in a forked child.
 */
#include "MessageRecorder.h"
#include "NoteMap.h"
#include "SyncRecorder.h"
#include "TextFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh folder of its own. Several tests count the entries in it to prove that a
// save left nothing extra behind, so helpers that add files there affect those counts.
class MappingFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so it needs a writable string, and the real name
        // is known only after the call. If it fails, folder stays empty and the test body is not
        // run.
        std::string pattern = (fs::temp_directory_path() / "notemap-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        // With an error_code remove_all reports trouble instead of throwing, so a failed cleanup
        // does not turn into a test failure.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // Builds a map from a part in which each given note occurs once. The tests rely on the
    // resulting defaults: lanes in ascending note order, and for 60, 62, 64 the keys A, S and D.
    static NoteMap mapForPart(std::initializer_list<int> notes)
    {
        int counts[128] = {};
        for (int n : notes)
            counts[n] = 1;
        NoteMap map;
        map.loadPart(counts);
        return map;
    }

    // Binary mode keeps the CR of each line end visible to the comparisons. A file that cannot be
    // opened reads as an empty string, so a missing file shows up as a content mismatch.
    static std::string read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Replaces whatever the file held. The stream closes on return, so the bytes are there for a
    // load that follows at once.
    static void write(const fs::path& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }

    // Splits at CRLF only. A final CRLF adds no extra entry, but an empty line before it counts:
    // "a\r\n\r\n" gives "a" and "". That is why a file saved without lanes still has 129 lines.
    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find("\r\n", start);
            if (end == std::string::npos) {
                out.push_back(text.substr(start));
                break;
            }
            out.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        return out;
    }

    // Ends each line, the last one included, so it undoes lines() when given CRLF. No parts at all
    // give an empty file.
    static std::string join(const std::vector<std::string>& parts, const char* lineEnd)
    {
        std::string out;
        for (const std::string& p : parts)
            out += p + lineEnd;
        return out;
    }

    // The lines of a file saved from the part 60, 62, 64 right after choosing it.
    std::vector<std::string> savedLines(NoteMap& map)
    {
        // The file stays in the folder afterwards; the test of incompatible files loads it again
        // by this name. The check is an EXPECT because ASSERT cannot be used in a function that
        // returns a value.
        fs::path path = folder / "saved.csv";
        EXPECT_TRUE(map.saveFile(path));
        return lines(read(path));
    }

    // The path as it should appear inside a message, for comparison with the recorded wide text.
    std::wstring shown(const fs::path& path) const { return fromUtf8(path.string()); }

    fs::path folder;
};

// Builds a note line independently of NoteMap. The octave is n / 12 - 1 and the sharp sign follows
// it: 61 has remainder 1 and octave 4, so it starts "C4#", while note 1 starts "C-1#".
std::string expectedNoteLine(int n, bool use, int key, int midi, int button)
{
    static const char* classes[12] = {"C", "C", "D", "D", "E", "F", "F", "G", "G", "A", "A", "B"};
    static const bool sharp[12] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};
    return std::string(classes[n % 12]) + std::to_string(n / 12 - 1) + (sharp[n % 12] ? "#" : "") +
           "," + (use ? "use" : "not") + "," + std::to_string(key) + "," + std::to_string(midi) +
           "," + std::to_string(button);
}

bool sameMap(const NoteMap& a, const NoteMap& b)
{
    // listedCount is compared before laneOrder, so the last memcmp has the same length for both
    // maps, and what lies beyond the listed lanes is ignored. The occurrences are not part of this
    // comparison; a test that cares about them must check them itself.
    return std::memcmp(a.use, b.use, sizeof a.use) == 0 &&
           std::memcmp(a.keyBinding, b.keyBinding, sizeof a.keyBinding) == 0 &&
           std::memcmp(a.midiBinding, b.midiBinding, sizeof a.midiBinding) == 0 &&
           std::memcmp(a.buttonBinding, b.buttonBinding, sizeof a.buttonBinding) == 0 &&
           a.listedCount == b.listedCount &&
           std::memcmp(a.laneOrder, b.laneOrder, a.listedCount) == 0;
}

// Runs `work` in a child process, for what must stay out of this one: a resource
// limit, or a call that might never return. The report is what `work` answered,
// then each message it showed as "caption|text" on a line of its own; status is the
// child's as waitpid gives it.
void runInChild(const std::function<std::string()>& work, std::string& report, int& status)
{
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child only writes, so it drops its copy of the reading end.
        close(pipeEnds[0]);
        std::string answer;
        {
            // The recorder is created in the child, before the work starts, because messages
            // recorded there never reach the parent's memory. They travel back as text through the
            // pipe.
            MessageRecorder messages;
            answer = work();
            for (const auto& m : messages.messages)
                answer += "\n" + toUtf8(m.caption) + "|" + toUtf8(m.text);
        }
        ssize_t ignored = ::write(pipeEnds[1], answer.data(), answer.size());
        (void)ignored;
        // _exit leaves without running destructors or exit handlers. A normal return would carry
        // on with the test in the child too, and its TearDown would delete the folder the parent
        // is still using.
        _exit(0);
    }
    // The parent must close its own writing end, or the read loop below would never see the end of
    // the pipe.
    close(pipeEnds[1]);
    char buffer[512];
    // Ends when the child's end closes, which also happens when a signal kills it. Reading comes
    // before waitpid, so a child with a long report cannot block on a full pipe while the parent
    // waits for it.
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
    waitpid(child, &status, 0);
}

TEST_F(MappingFile, SaveWritesTheExactBytes)
{
    NoteMap map = mapForPart({60, 62, 64});
    // Lane 1 is note 62 and lane 2 is note 64. Remapping 64 to 3 is expected to be an exchange:
    // note 3 gets 64 in return, so no MIDI note is used twice.
    map.bindButton(1, 4);
    map.remapMidi(2, 3);
    fs::path path = folder / "map.csv";
    MessageRecorder messages;
    ASSERT_TRUE(map.saveFile(path));
    EXPECT_TRUE(messages.messages.empty());

    std::string expected;
    for (int n = 0; n < 128; ++n) {
        // 65, 83 and 68 are the codes of A, S and D. A key of 0 means unbound, and such notes are
        // expected as "not" here.
        int key = n == 60 ? 65 : n == 62 ? 83 : n == 64 ? 68 : 0;
        int midi = n == 64 ? 3 : n == 3 ? 64 : n;
        expected += expectedNoteLine(n, key != 0, key, midi, n == 62 ? 4 : 255) + "\r\n";
    }
    expected += "60,62,64,\r\n";
    std::string bytes = read(path);
    EXPECT_EQ(bytes, expected);
    std::vector<std::string> saved = lines(bytes);
    ASSERT_EQ(saved.size(), 129u);
    // Two lines are also checked against literals, so a mistake in expectedNoteLine cannot hide
    // the same mistake in the save.
    EXPECT_EQ(saved[60], "C4,use,65,60,255");
    EXPECT_EQ(saved[128], "60,62,64,");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "no temporary file stays behind";
}

TEST_F(MappingFile, SaveWithNoLanesReplacesAnOldFileEvenUnderTheLongestName)
{
    // A temporary name made by adding to this one would pass the limit and fail. The 10000 old
    // bytes are more than the new file needs, so any that survived would show in the ending and
    // the line count.
    fs::path path = folder / (std::string(251, 'm') + ".csv"); // 255 bytes, the usual limit
    write(path, std::string(10000, 'x'));
    NoteMap map;
    ASSERT_TRUE(map.saveFile(path));
    std::string bytes = read(path);
    ASSERT_GE(bytes.size(), 7u);
    // The ending is the last note's unbound button, 255, its line end, and then an empty
    // lane-order line.
    EXPECT_EQ(bytes.substr(bytes.size() - 7), "255\r\n\r\n");
    EXPECT_EQ(lines(bytes).size(), 129u);
}

TEST_F(MappingFile, LoadBringsBackBindingsAndTheSavedLaneOrder)
{
    NoteMap original = mapForPart({60, 62, 64});
    original.bindButton(0, 9);
    original.remapMidi(1, 70);
    original.setMark(2, false);
    fs::path path = folder / "map.csv";
    ASSERT_TRUE(original.saveFile(path));

    NoteMap map = mapForPart({60, 62, 64});
    // The order must differ from the saved one before the load, or the comparison could not tell
    // whether the load restored it.
    map.swapLanes(0, 1); // 62 moved to the top
    MessageRecorder messages;
    EXPECT_TRUE(map.loadFile(path));
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_TRUE(sameMap(map, original));

    // The same holds for lines ending in LF alone.
    std::string bytes = read(path);
    std::string lfOnly;
    for (char c : bytes)
        if (c != '\r')
            lfOnly += c;
    fs::path lfPath = folder / "lf.csv";
    write(lfPath, lfOnly);
    NoteMap fromLf = mapForPart({60, 62, 64});
    fromLf.swapLanes(0, 2);
    EXPECT_TRUE(fromLf.loadFile(lfPath));
    EXPECT_TRUE(sameMap(fromLf, original));
}

// The saved order 60, 62, 64 does not fit the lanes 48 and 50, so the lanes stay. The note lines
// still apply to the whole map, which leaves both lanes unmarked and without a key.
TEST_F(MappingFile, LoadUnderAnotherPartKeepsItsLanesButTakesAllNotes)
{
    NoteMap saved = mapForPart({60, 62, 64});
    fs::path path = folder / "map.csv";
    ASSERT_TRUE(saved.saveFile(path));

    NoteMap map = mapForPart({48, 50});
    ASSERT_TRUE(map.use[48]);
    EXPECT_TRUE(map.loadFile(path));
    EXPECT_EQ(map.listedCount, 2);
    EXPECT_EQ(map.laneOrder[0], 48);
    EXPECT_EQ(map.laneOrder[1], 50);
    EXPECT_FALSE(map.use[48] || map.use[50]);
    EXPECT_EQ(map.keyBinding[48], 0);
    EXPECT_EQ(map.keyBinding[50], 0);
    EXPECT_TRUE(map.use[60] && map.use[62] && map.use[64]);
    EXPECT_EQ(map.keyBinding[60], 'A');
    EXPECT_EQ(map.keyBinding[62], 'S');
    EXPECT_EQ(map.keyBinding[64], 'D');
}

TEST_F(MappingFile, LaneOrderIsTakenOnlyWhenItReordersTheCurrentLanes)
{
    NoteMap base = mapForPart({60, 62, 64});
    std::vector<std::string> saved = savedLines(base);
    // 300 entries cycling through 60, 62, 64: the notes are all valid lanes, so just the number of
    // entries makes the line unusable.
    std::string over128;
    for (int i = 0; i < 300; ++i)
        over128 += std::to_string(60 + 2 * (i % 3)) + ",";
    // An order counts when it names each current lane once. In the modulo case +320 becomes 320 -
    // 256 = 64 and -196 becomes -196 + 256 = 60, giving 62, 64, 60. "60,60,62," has the right
    // length but repeats 60 and lacks 64.
    struct Case {
        const char* name;
        const char* line;
        std::vector<int> expected;
    } cases[] = {
        {"a reordering", "64,60,62,", {64, 60, 62}},
        {"text after the last comma is ignored", "62,64,60,junk", {62, 64, 60}},
        {"entries read as C integers modulo 256", " 62,+320,-196,", {62, 64, 60}},
        {"a note missing", "60,60,62,", {60, 62, 64}},
        {"too few entries", "64,60,", {60, 62, 64}},
        {"too many entries", "64,60,62,1,", {60, 62, 64}},
        {"no comma at all", "64 60 62", {60, 62, 64}},
        {"more than 128 entries", over128.c_str(), {60, 62, 64}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> file = saved;
        // Index 128 is the line after the 128 note lines. An unusable order is not an error: the
        // load still succeeds, silently, with the lanes as they were.
        file[128] = c.line;
        fs::path path = folder / "order.csv";
        write(path, join(file, "\r\n"));
        NoteMap map = mapForPart({60, 62, 64});
        MessageRecorder messages;
        EXPECT_TRUE(map.loadFile(path)) << c.name;
        EXPECT_TRUE(messages.messages.empty()) << c.name;
        EXPECT_EQ(std::vector<int>(map.laneOrder, map.laneOrder + map.listedCount), c.expected)
            << c.name;
    }

    // Without the lane-order line the notes load and the lanes stay as they are.
    saved.pop_back();
    // Note 100 is changed from its default, so the checks below show that the notes were really
    // loaded and not skipped along with the missing order.
    saved[100] = expectedNoteLine(100, true, 90, 100, 255);
    fs::path path = folder / "128.csv";
    write(path, join(saved, "\r\n"));
    NoteMap map = mapForPart({60, 62, 64});
    // Moves the lanes away from the default order, so that keeping them can be told apart from
    // resetting them.
    map.swapLanes(0, 2);
    EXPECT_TRUE(map.loadFile(path));
    EXPECT_EQ(std::vector<int>(map.laneOrder, map.laneOrder + 3), (std::vector<int>{64, 62, 60}));
    EXPECT_TRUE(map.use[100]);
    EXPECT_EQ(map.keyBinding[100], 90);
}

TEST_F(MappingFile, NoteFieldsAreReadAsTheCLibraryReadsIntegers)
{
    NoteMap base = mapForPart({60, 62, 64});
    std::vector<std::string> saved = savedLines(base);
    // The key is kept as an int, while the MIDI note and button are cut to a byte: 316 gives 316 -
    // 256 = 60 and -1 gives 255. Out of range, the value first stops at INT_MAX, whose low byte is
    // 255, or at INT_MIN, whose low byte is 0.
    struct Case {
        const char* name;
        const char* line; // for note 60
        int key;
        int midi;
        int button;
    } cases[] = {
        {"plain", "C4,use,65,60,255", 65, 60, 255},
        {"empty third field unbinds", "C4,use,,60,255", 0, 60, 255},
        {"white space and signs", "C4,use, \t+66,  -1,\v7", 66, 255, 7},
        {"digits up to the first other character", "C4,use,67x9,61;2,8 9", 67, 61, 8},
        {"no digits give 0", "C4,use,x,y,", 0, 0, 0},
        {"a sign alone gives 0", "C4,use,-,+,-", 0, 0, 0},
        {"bytes reduced modulo 256", "C4,use,300,316,-256", 300, 60, 0},
        {"negative key kept as read", "C4,use,-5,60,255", -5, 60, 255},
        {"out of range stops at the int limits", "C4,use,99999999999,99999999999,-99999999999",
         INT_MAX, 255, 0},
        {"fifth field runs to the line end", "C4,use,65,60,3,4,5", 65, 60, 3},
        {"overlong line is cut, not split", nullptr, 65, 60, 12},
    };
    for (const Case& c : cases) {
        std::vector<std::string> file = saved;
        // The button 12 is followed by 5000 spaces and 99. Were the tail taken as a line of its
        // own, the lines after it would be one note off, which the check on note 61 would notice.
        file[60] = c.line ? c.line : "C4,use,65,60,12" + std::string(5000, ' ') + "99";
        fs::path path = folder / "fields.csv";
        write(path, join(file, "\r\n"));
        NoteMap map = mapForPart({60, 62, 64});
        MessageRecorder messages;
        EXPECT_TRUE(map.loadFile(path)) << c.name;
        EXPECT_TRUE(messages.messages.empty()) << c.name;
        EXPECT_EQ(map.keyBinding[60], c.key) << c.name;
        EXPECT_EQ(map.midiBinding[60], c.midi) << c.name;
        EXPECT_EQ(map.buttonBinding[60], c.button) << c.name;
        EXPECT_EQ(map.keyBinding[61], 0) << c.name << ": the next line is still note 61";
        EXPECT_EQ(map.listedCount, 3) << c.name;
    }
}

TEST_F(MappingFile, IncompatibleFileLeavesTheMapAsItWas)
{
    NoteMap base = mapForPart({60, 62, 64});
    std::vector<std::string> saved = savedLines(base);
    // Most cases replace one line and keep the rest valid, so a single flaw must be enough to
    // refuse the file. Keeping 127 lines drops the line of note 127, the last one required.
    struct Case {
        const char* name;
        int line;            // the line replaced, or the line count kept when text is null
        const char* text;
    } cases[] = {
        {"second field neither use nor not", 1, "C-1#,yes,0,1,255"},
        {"wrong note name", 60, "C5,use,65,60,255"},
        {"drum name in place of the note name", 38, "Acoustic Snare,not,0,38,255"},
        {"fewer than four commas", 5, "F-1,not,0,5"},
        {"empty line", 0, ""},
        {"case matters", 2, "D-1,USE,0,2,255"},
        {"file ends before its 128th line", 127, nullptr},
        {"empty file", 0, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> file = saved;
        if (c.text)
            file[c.line] = c.text;
        else
            file.resize(c.line);
        fs::path path = folder / "bad %s %n.csv"; // the path is never a format
        write(path, join(file, "\r\n"));
        // The player's work since the last save: a button, a moved lane, an unmarked note.
        NoteMap map = mapForPart({60, 62, 64});
        map.bindButton(0, 5);
        map.swapLanes(0, 2);
        map.setMark(1, false);
        // Taken after the player's changes, so the comparison shows that a refused load neither
        // applies the lines before the bad one nor resets the map.
        const NoteMap before = map;
        MessageRecorder messages;
        EXPECT_FALSE(map.loadFile(path)) << c.name;
        ASSERT_EQ(messages.messages.size(), 1u) << c.name;
        EXPECT_EQ(messages.messages[0].caption, L"Error");
        EXPECT_EQ(messages.messages[0].text, L"The file format is incompatible " + shown(path))
            << c.name;
        EXPECT_TRUE(sameMap(map, before)) << c.name;
        // sameMap does not look at the occurrences, so they are compared here.
        EXPECT_EQ(std::memcmp(map.occurrences, before.occurrences, sizeof map.occurrences), 0) << c.name;

        // The good file still loads into the same lanes afterwards.
        EXPECT_TRUE(map.loadFile(folder / "saved.csv")) << c.name;
        EXPECT_EQ(map.listedCount, 3) << c.name;
        EXPECT_EQ(std::vector<int>(map.laneOrder, map.laneOrder + 3), (std::vector<int>{60, 62, 64})) << c.name;
        EXPECT_EQ(map.buttonBinding[64], 255) << c.name;
        EXPECT_TRUE(map.use[62]) << c.name;
    }
}

TEST_F(MappingFile, UnopenableUnreadableOrNotAFile)
{
    NoteMap map = mapForPart({60, 62, 64});
    // A changed lane order makes a reset to the defaults visible in the comparison with before.
    map.swapLanes(0, 2);
    const NoteMap before = map;
    MessageRecorder messages;

    fs::path missing = folder / "missing %ls.csv";
    EXPECT_FALSE(map.loadFile(missing));
    // A folder opens but cannot be read.
    EXPECT_FALSE(map.loadFile(folder));
    // A device is no mapping file: refused before anything is read from it.
    EXPECT_FALSE(map.loadFile("/dev/zero"));
    EXPECT_TRUE(sameMap(map, before));
    ASSERT_EQ(messages.messages.size(), 3u);
    EXPECT_EQ(messages.messages[0].text, L"Unable to open file " + shown(missing));
    // rfind with position 0 tests whether the text starts with this prefix. The reason after it is
    // not pinned to a wording; the next check just requires that there is one.
    EXPECT_EQ(messages.messages[1].text.rfind(L"Unable to read file " + shown(folder) + L": ", 0), 0u)
        << std::string(messages.messages[1].text.begin(), messages.messages[1].text.end());
    EXPECT_GT(messages.messages[1].text.size(), (L"Unable to read file " + shown(folder) + L": ").size());
    EXPECT_EQ(messages.messages[2].text, L"Unable to open file /dev/zero");
}

// A FIFO that no program writes to would block the open for good. The load runs in
// a child with an alarm, so a hang fails the test instead of stopping the suite.
TEST_F(MappingFile, FifoWithoutWriterIsRefusedWithoutWaiting)
{
    const fs::path fifo = folder / "pipe.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string report;
    int status = 0;
    runInChild(
        [&] {
            // If the load blocks, SIGALRM ends the child after five seconds. It then did not exit
            // normally, and the WIFEXITED check below fails.
            alarm(5);
            NoteMap map = mapForPart({60, 62, 64});
            const NoteMap before = map;
            std::string answer = map.loadFile(fifo) ? "loaded" : "refused";
            return answer + (sameMap(map, before) ? " unchanged" : " changed");
        },
        report, status);
    ASSERT_TRUE(WIFEXITED(status)) << "the load did not return (signal " << WTERMSIG(status) << ")";
    // The first line is the answer of the work, the second the one message shown, as caption and
    // text.
    EXPECT_EQ(report, "refused unchanged\nError|Unable to open file " + fifo.string());
}

// Saving over an old file replaces what it holds, as writing it in place would: a
// link keeps pointing at the saved file and the file keeps its permissions.
TEST_F(MappingFile, SaveOverAnOldFileKeepsItsLinkAndPermissions)
{
    // The file lives in a subfolder of its own, apart from the link, so the count at the end
    // covers the folder in which the target is replaced.
    fs::path real = folder / "real" / "map.csv";
    fs::create_directory(real.parent_path());
    write(real, "old");
    // Set explicitly so the starting permissions do not depend on the umask of whoever runs the
    // tests.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
    fs::path link = folder / "link.csv";
    fs::create_symlink(real, link);

    NoteMap map = mapForPart({60, 62, 64});
    MessageRecorder messages;
    ASSERT_TRUE(map.saveFile(link));
    EXPECT_TRUE(messages.messages.empty());
    // Renaming over the link itself would leave a plain file here and "old" in the real one; this
    // check and the next rule that out.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(lines(read(real)).size(), 129u);
    EXPECT_EQ(fs::status(real).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(MappingFile, SaveThatCannotCreateTheFileChangesNothing)
{
    NoteMap map = mapForPart({60, 62, 64});
    MessageRecorder messages;
    // Three ways to have no file to create: the parent folder is missing, the name belongs to a
    // folder, and a path ending in a separator has an empty file name.
    fs::path noFolder = folder / "absent" / "map.csv";
    fs::path isFolder = folder / "sub";
    fs::create_directory(isFolder);
    EXPECT_FALSE(map.saveFile(noFolder));
    EXPECT_FALSE(map.saveFile(isFolder));
    EXPECT_FALSE(map.saveFile(isFolder / ""));
    ASSERT_EQ(messages.messages.size(), 3u);
    EXPECT_EQ(messages.messages[0].caption, L"Error");
    // The system's reason follows, as for a write that fails half-way.
    EXPECT_EQ(messages.messages[0].text, L"Unable to create file " + shown(noFolder) + L": No such file or directory");
    EXPECT_EQ(messages.messages[1].text, L"Unable to create file " + shown(isFolder) + L": Is a directory");
    // A name that names no file has no system reason to give.
    EXPECT_EQ(messages.messages[2].text, L"Unable to create file " + shown(isFolder / ""));
    EXPECT_TRUE(fs::is_directory(isFolder));
    EXPECT_TRUE(fs::is_empty(isFolder));
    // The one entry is the folder "sub" made above, so none of the three attempts left a temporary
    // file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// The data is synced before the rename and the folder after it, so a power loss
// right after a save finds the new file under the name, never the old one or none.
TEST_F(MappingFile, SaveSyncsTheFileThenTheFolderAfterTheRename)
{
    const fs::path path = folder / "map.csv";
    NoteMap old = mapForPart({40, 41});
    ASSERT_TRUE(old.saveFile(path));
    // Drops the records of the first save, so the two expected below belong to the save that
    // replaces an existing file.
    syncs().clear();
    NoteMap map = mapForPart({60, 62, 64});
    ASSERT_TRUE(map.saveFile(path));
    ASSERT_EQ(syncs().size(), 2u);
    // The first sync is of a file in the target's folder, not elsewhere, since a rename cannot
    // cross file systems. canonical resolves any links in the temporary path before comparing.
    EXPECT_EQ(syncs()[0].path.parent_path(), fs::canonical(folder));
    // Under a short name of its own, so a name near the length limit still saves.
    EXPECT_TRUE(std::regex_match(syncs()[0].path.filename().string(), std::regex(R"(\.tonelane-[0-9]+\.tmp)")))
        << syncs()[0].path;
    EXPECT_EQ(syncs()[1].path, fs::canonical(folder));
    // names holds what the folder contained at the moment of the sync. The temporary name is
    // already gone and map.csv is there, so the rename came first.
    EXPECT_EQ(syncs()[1].names, std::vector<std::string>{"map.csv"}) << "the folder is synced once renamed";
}

// A folder that cannot be synced leaves the new mappings in place but not surely on
// disk: the player is told. A file system that cannot sync folders at all is no failure.
TEST_F(MappingFile, SaveWhoseFolderCannotBeSyncedSaysSo)
{
    const struct {
        int error;
        bool saved;
        std::wstring reason;
    } cases[] = {
        {EIO, false, L": Input/output error"},
        {EINVAL, true, L""},
        {EOPNOTSUPP, true, L""},
    };
    const fs::path path = folder / "map.csv";
    NoteMap map = mapForPart({60, 62, 64});
    ASSERT_TRUE(map.saveFile(path));
    // The bytes of an undisturbed save, used below as the measure for each case.
    const std::string newBytes = read(path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        NoteMap old = mapForPart({40, 41});
        ASSERT_TRUE(old.saveFile(path));
        // Confirms that the old content differs; otherwise finding the new bytes later would prove
        // nothing.
        ASSERT_NE(read(path), newBytes);
        MessageRecorder messages;
        // Switched on after the old map is saved, so that it hits just the save under test, and
        // switched off before any check, because a failing ASSERT would leave the test with the
        // setting still on.
        failFolderSyncs(c.error);
        const bool saved = map.saveFile(path);
        failFolderSyncs(0);
        EXPECT_EQ(saved, c.saved);
        if (c.saved) {
            EXPECT_TRUE(messages.messages.empty());
        } else {
            ASSERT_EQ(messages.messages.size(), 1u);
            EXPECT_EQ(messages.messages[0].text, L"Unable to create file " + shown(path) + c.reason);
        }
        EXPECT_EQ(read(path), newBytes) << "the new content is in place either way";
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
}

// A write that fails half-way (here a file-size limit, as a full disk would) must
// leave the previous file as it was.
TEST_F(MappingFile, FailedWriteKeepsTheOldFileByteForByte)
{
    fs::path path = folder / "map.csv";
    NoteMap old = mapForPart({40, 41});
    ASSERT_TRUE(old.saveFile(path));
    const std::string oldBytes = read(path);

    std::string report;
    int status = 0;
    runInChild(
        [&] {
            // By default SIGXFSZ would kill the child at the limit. Ignored, it lets the write
            // fail with an error that the save can report.
            std::signal(SIGXFSZ, SIG_IGN);
            // The new file needs more than 2000 bytes, so 1000 lets the write begin and then stops
            // it. The limit stays in the child, since an ordinary process cannot raise a lowered
            // hard limit again.
            rlimit limit{1000, 1000};
            setrlimit(RLIMIT_FSIZE, &limit);
            NoteMap map = mapForPart({60, 62, 64});
            return std::string(map.saveFile(path) ? "saved" : "refused");
        },
        report, status);
    ASSERT_TRUE(WIFEXITED(status));

    EXPECT_EQ(report, "refused\nError|Unable to create file " + path.string() + ": File too large");
    EXPECT_EQ(read(path), oldBytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "the temporary file is removed";
}

} // namespace
