// The mapping file: 128 note lines "name,use|not,key,midi,button" and one lane-order
// line, ASCII with CR LF line ends.

#include "NoteMap.h"

#include "Message.h"
#include "NoteNames.h"
#include "SafeSave.h"
#include "TextFormat.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#ifndef _WIN32
#include "RegularFile.h"
#endif

namespace fs = std::filesystem;

namespace {

std::wstring describeError(int code, const wchar_t* fallback)
{
    if (code == 0)
        return fallback;
    return fromUtf8(std::generic_category().message(code));
}

// White space as the C library's "C" locale classifies it; the reading of a mapping
// file never depends on the user's locale.
bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads an integer the way atoi does: leading white space, an optional sign, then
// decimal digits up to the first other character; no digits gives 0. Values beyond
// the int range stop at INT_MAX or INT_MIN instead of overflowing.
int readCInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > limit)
            value = limit;
    }
    return static_cast<int>(negative ? -value : value);
}

// Reads the file line by line. A line ends at LF; a CR right before it belongs to
// the line end, so CR LF and LF alone read the same. A line keeps at most
// kMaxFormattedChars characters, the limit of every text the program writes; the
// rest up to its line end is skipped, so an overlong line is still one line.
class LineReader {
public:
    explicit LineReader(std::FILE* file) : file(file) {}

    // False at the end of the file or on a read error (then failed() is true).
    bool next(std::string& line)
    {
        line.clear();
        bool sawAny = false;
        bool dropped = false;
        for (;;) {
            if (position == length && !fill())
                break;
            char c = chunk[position++];
            sawAny = true;
            if (c == '\n') {
                if (!dropped && !line.empty() && line.back() == '\r')
                    line.pop_back();
                return true;
            }
            if (line.size() < kMaxFormattedChars)
                line.push_back(c);
            else
                dropped = true;
        }
        if (readError != 0 || !sawAny)
            return false;
        return true; // a last line without a line end
    }

    bool failed() const { return readError != 0; }
    int errorCode() const { return readError; }

private:
    bool fill()
    {
        // A mapping file is a few kilobytes; reading stops at a bound far above that so
        // a device or a huge file without line ends cannot keep the reader going.
        if (atEnd || consumed >= kMaxBytes) {
            atEnd = true;
            return false;
        }
        errno = 0;
        length = std::fread(chunk, 1, sizeof chunk, file);
        position = 0;
        consumed += length;
        if (length > 0)
            return true;
        atEnd = true;
        if (std::ferror(file))
            readError = errno != 0 ? errno : EIO;
        return false;
    }

    static constexpr std::size_t kMaxBytes = std::size_t(16) << 20;

    std::FILE* file;
    char chunk[4096];
    std::size_t consumed = 0;
    std::size_t position = 0;
    std::size_t length = 0;
    bool atEnd = false;
    int readError = 0;
};

struct NoteLine {
    bool use = false;
    int key = 0;
    std::uint8_t midi = 0;
    std::uint8_t button = 0;
};

bool parseNoteLine(std::string_view line, int note, NoteLine& out)
{
    std::string_view fields[5];
    std::size_t start = 0;
    for (int f = 0; f < 4; ++f) {
        std::size_t comma = line.find(',', start);
        if (comma == std::string_view::npos)
            return false;
        fields[f] = line.substr(start, comma - start);
        start = comma + 1;
    }
    fields[4] = line.substr(start);
    if (fields[0] != noteNameAscii(note))
        return false;
    if (fields[1] == "use")
        out.use = true;
    else if (fields[1] == "not")
        out.use = false;
    else
        return false;
    out.key = fields[2].empty() ? 0 : readCInt(fields[2]);
    // Reduced modulo 256 as the byte-sized tables hold them.
    out.midi = static_cast<std::uint8_t>(static_cast<unsigned>(readCInt(fields[3])));
    out.button = static_cast<std::uint8_t>(static_cast<unsigned>(readCInt(fields[4])));
    return true;
}

void appendNumber(std::string& out, int value)
{
    char digits[16];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

} // namespace

bool NoteMap::saveFile(const fs::path& path) const
{
    std::string content;
    content.reserve(4096);
    for (int n = 0; n < kNoteCount; ++n) {
        content += noteNameAscii(n);
        content += use[n] ? ",use," : ",not,";
        appendNumber(content, keyBinding[n]);
        content += ',';
        appendNumber(content, midiBinding[n]);
        content += ',';
        appendNumber(content, buttonBinding[n]);
        content += "\r\n";
    }
    for (int lane = 0; lane < listedCount; ++lane) {
        appendNumber(content, laneOrder[lane]);
        content += ',';
    }
    content += "\r\n";

    // The new content replaces the old file only once all of it is written: a full
    // disk or a size limit half-way must not cost the player the mappings saved before.
    const SaveOutcome saved = saveReplacing(path, content.data(), content.size(), ".tonelane-");
    if (saved.done())
        return true;
    const std::wstring shown = displayPath(path);
    if (saved.step == SaveStep::NoFileName)
        showMessage(kCaptionError, L"Unable to create file %ls", shown.c_str());
    else
        showMessage(kCaptionError, L"Unable to create file %ls: %ls", shown.c_str(), saved.reason().c_str());
    return false;
}

namespace {

// Opens a mapping file for reading. A FIFO or a device is refused without waiting
// for it; a folder opens as it always did, and reading it then says why it fails.
std::FILE* openForReading(const fs::path& path, int& readError)
{
    readError = 0;
#ifdef _WIN32
    return _wfopen(path.c_str(), L"rb");
#else
    RegularFile regular(path);
    if (!regular.isOpen()) {
        if (regular.error() == EISDIR)
            readError = EISDIR;
        return nullptr;
    }
    std::FILE* file = ::fdopen(regular.descriptor(), "rb");
    if (file)
        regular.release();
    return file;
#endif
}

} // namespace

bool NoteMap::loadFile(const fs::path& path)
{
    const std::wstring shown = displayPath(path);
    int openError = 0;
    std::FILE* file = openForReading(path, openError);
    if (!file) {
        if (openError != 0)
            showMessage(kCaptionError, L"Unable to read file %ls: %ls", shown.c_str(),
                        describeError(openError, L"").c_str());
        else
            showMessage(kCaptionError, L"Unable to open file %ls", shown.c_str());
        return false;
    }

    // The whole file is read and checked before any of it is applied: a file that
    // turns out incompatible or unreadable half-way leaves the map as it was,
    // instead of costing the player every binding made since the last save.
    LineReader reader(file);
    std::string line;
    auto readFailed = [&]() {
        std::wstring reason = describeError(reader.errorCode(), L"the data could not be read");
        std::fclose(file);
        showMessage(kCaptionError, L"Unable to read file %ls: %ls", shown.c_str(), reason.c_str());
        return false;
    };

    NoteLine parsed[kNoteCount];
    for (int note = 0; note < kNoteCount; ++note) {
        if (!reader.next(line)) {
            if (reader.failed())
                return readFailed();
        } else if (parseNoteLine(line, note, parsed[note])) {
            continue;
        }
        std::fclose(file);
        showMessage(kCaptionError, L"The file format is incompatible %ls", shown.c_str());
        return false;
    }

    // A list of more than 128 entries is counted but its surplus is never stored,
    // and it can never be a reordering of the current lanes.
    std::uint8_t readOrder[kNoteCount];
    int entries = 0;
    if (reader.next(line)) {
        std::string_view rest(line);
        for (std::size_t comma = rest.find(','); comma != std::string_view::npos;
             comma = rest.find(',')) {
            if (entries < kNoteCount)
                readOrder[entries] = static_cast<std::uint8_t>(
                    static_cast<unsigned>(readCInt(rest.substr(0, comma))));
            ++entries;
            rest.remove_prefix(comma + 1);
        }
    } else if (reader.failed()) {
        return readFailed();
    }
    std::fclose(file);

    for (int note = 0; note < kNoteCount; ++note) {
        use[note] = parsed[note].use;
        keyBinding[note] = parsed[note].key;
        midiBinding[note] = parsed[note].midi;
        buttonBinding[note] = parsed[note].button;
    }

    // The map takes the lane order only when it is a reordering of the current lanes.
    if (entries != listedCount)
        return true;
    bool present[kNoteCount] = {};
    for (int i = 0; i < entries; ++i) {
        if (readOrder[i] < kNoteCount)
            present[readOrder[i]] = true;
    }
    for (int lane = 0; lane < listedCount; ++lane) {
        if (!present[laneOrder[lane]])
            return true;
    }
    for (int lane = 0; lane < listedCount; ++lane)
        laneOrder[lane] = readOrder[lane];
    return true;
}
