// Writes "First Light", the demo song that ships with Tonelane, as a Standard
// MIDI File (format 1, 480 ticks per quarter note).
//
//   make_demo_song <output.mid>
//
// The song is about a minute long: a two-bar intro, a theme, a brighter middle
// section after a tempo change, the theme again with more movement, and a last
// chord. The "Melody" track is the part to play. It keeps to eleven white notes
// (D4 to F5 and the closing C4) and one black one (B flat 4), so the automatic
// two-row keyboard layout gives every one of its notes a key.
//
// Change the tables below and run the program again to change the song; the
// committed examples/first-light.mid must be regenerated with it.

#include <cstdint>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int kTicksPerQuarter = 480;
constexpr int kTicksPerEighth = kTicksPerQuarter / 2;
constexpr int kTicksPerBar = 4 * kTicksPerQuarter;

constexpr int kIntroBars = 2;
constexpr int kThemeBars = 8;
constexpr int kTempoChangeBar = kIntroBars + kThemeBars; // the middle section starts faster
constexpr int kSongBars = kIntroBars + 3 * kThemeBars + 1;

constexpr std::uint32_t kTempoOpening = 625000; // microseconds per quarter: 96 beats a minute
constexpr std::uint32_t kTempoLater = 535714;   // 112 beats a minute

constexpr int kMelodyChannel = 0;
constexpr int kBassChannel = 1;
constexpr int kChordChannel = 2;
constexpr int kDrumChannel = 9; // the tenth channel: General MIDI percussion

enum Note : int {
    Rest = -1,
    C4 = 60, D4 = 62, E4 = 64, F4 = 65, G4 = 67, A4 = 69, Bb4 = 70, B4 = 71,
    C5 = 72, D5 = 74, E5 = 76, F5 = 77,
};

struct Step {
    int note;    // Rest for silence
    int eighths; // length
};

// The melody, bar by bar after the intro; each bar sums to eight eighths.
const std::vector<std::vector<Step>> kMelody = {
    // Theme
    {{E4, 2}, {G4, 2}, {C5, 3}, {B4, 1}},
    {{A4, 2}, {E4, 2}, {A4, 2}, {C5, 2}},
    {{A4, 3}, {G4, 1}, {F4, 2}, {A4, 2}},
    {{G4, 6}, {Rest, 2}},
    {{E4, 2}, {G4, 2}, {C5, 2}, {D5, 2}},
    {{E5, 3}, {D5, 1}, {C5, 2}, {A4, 2}},
    {{F4, 2}, {A4, 2}, {D5, 2}, {B4, 2}},
    {{C5, 6}, {Rest, 2}},
    // Middle section
    {{C5, 1}, {C5, 1}, {A4, 2}, {C5, 2}, {F5, 2}},
    {{E5, 2}, {D5, 2}, {B4, 2}, {G4, 2}},
    {{E5, 3}, {D5, 1}, {B4, 2}, {G4, 2}},
    {{A4, 2}, {C5, 2}, {E5, 4}},
    {{F5, 2}, {E5, 2}, {D5, 2}, {C5, 2}},
    {{D5, 2}, {C5, 2}, {B4, 2}, {G4, 2}},
    {{C5, 2}, {Bb4, 2}, {G4, 2}, {E4, 2}},
    {{F4, 2}, {E4, 2}, {D4, 4}},
    // Theme again, busier
    {{E4, 1}, {F4, 1}, {G4, 2}, {C5, 3}, {B4, 1}},
    {{A4, 1}, {B4, 1}, {C5, 2}, {E5, 2}, {C5, 2}},
    {{F5, 3}, {E5, 1}, {D5, 2}, {C5, 2}},
    {{D5, 4}, {B4, 2}, {G4, 2}},
    {{E5, 2}, {D5, 1}, {C5, 1}, {G4, 2}, {E4, 2}},
    {{A4, 2}, {C5, 2}, {E5, 2}, {A4, 2}},
    {{D5, 2}, {F5, 2}, {D5, 1}, {C5, 1}, {B4, 2}},
    {{C5, 4}, {G4, 2}, {E4, 2}},
    // Last chord
    {{C4, 8}},
};

struct Chord {
    int bass;               // root in the bass register
    std::vector<int> notes; // voicing below the melody
};

const Chord kC{36, {48, 52, 55}};
const Chord kC7{36, {48, 52, 55, 58}};
const Chord kAm{33, {45, 48, 52}};
const Chord kF{41, {45, 48, 53}};
const Chord kG{43, {47, 50, 55}};
const Chord kDm{38, {50, 53, 57}};
const Chord kEm{40, {47, 52, 55}};

// One or two chords per bar (two share the bar half and half).
const std::vector<std::vector<Chord>> kHarmony = {
    {kC}, {kC}, // intro
    {kC}, {kAm}, {kF}, {kG}, {kC}, {kAm}, {kDm, kG}, {kC},
    {kF}, {kG}, {kEm}, {kAm}, {kF}, {kG}, {kC7}, {kG},
    {kC}, {kAm}, {kF}, {kG}, {kC}, {kAm}, {kDm, kG}, {kC},
    {kC},
};

struct Event {
    std::uint32_t tick;
    int order; // among events of one tick: set-up first, note-offs before note-ons
    std::vector<std::uint8_t> bytes;
};

class Track {
public:
    void meta(std::uint32_t tick, std::uint8_t type, const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> bytes{0xFF, type};
        appendLength(bytes, static_cast<std::uint32_t>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
        events.push_back({tick, 0, bytes});
    }
    void name(const std::string& text) { meta(0, 0x03, {text.begin(), text.end()}); }
    void channel(std::uint32_t tick, std::uint8_t status, std::uint8_t data1) {
        events.push_back({tick, 1, {status, data1}});
    }
    void channel(std::uint32_t tick, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
        events.push_back({tick, 1, {status, data1, data2}});
    }
    void note(int channelIndex, int key, std::uint32_t start, std::uint32_t length, int velocity) {
        const auto ch = static_cast<std::uint8_t>(channelIndex);
        events.push_back({start, 3,
                          {static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(key),
                           static_cast<std::uint8_t>(velocity)}});
        events.push_back({start + length, 2,
                          {static_cast<std::uint8_t>(0x80 | ch), static_cast<std::uint8_t>(key), 64}});
    }

    // The track chunk: delta times, the events in time order, end of track.
    std::vector<std::uint8_t> chunk() const {
        std::vector<Event> sorted = events;
        std::stable_sort(sorted.begin(), sorted.end(), [](const Event& a, const Event& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
        });
        std::vector<std::uint8_t> body;
        std::uint32_t last = 0;
        for (const Event& e : sorted) {
            appendLength(body, e.tick - last);
            body.insert(body.end(), e.bytes.begin(), e.bytes.end());
            last = e.tick;
        }
        const std::uint32_t end = kSongBars * kTicksPerBar;
        appendLength(body, end > last ? end - last : 0);
        body.insert(body.end(), {0xFF, 0x2F, 0x00});

        std::vector<std::uint8_t> out{'M', 'T', 'r', 'k'};
        appendBigEndian(out, static_cast<std::uint32_t>(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

    static void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }

private:
    // Variable-length quantity: seven bits a byte, high bit set on all but the last.
    static void appendLength(std::vector<std::uint8_t>& out, std::uint32_t value) {
        std::uint8_t groups[5];
        int n = 0;
        do {
            groups[n++] = static_cast<std::uint8_t>(value & 0x7F);
            value >>= 7;
        } while (value != 0);
        while (n > 1) out.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
        out.push_back(groups[0]);
    }

    std::vector<Event> events;
};

void setUpChannel(Track& track, int channelIndex, int program, int volume, int pan) {
    const auto ch = static_cast<std::uint8_t>(channelIndex);
    track.channel(0, static_cast<std::uint8_t>(0xC0 | ch), static_cast<std::uint8_t>(program));
    track.channel(0, static_cast<std::uint8_t>(0xB0 | ch), 7, static_cast<std::uint8_t>(volume));
    track.channel(0, static_cast<std::uint8_t>(0xB0 | ch), 10, static_cast<std::uint8_t>(pan));
}

std::vector<std::uint8_t> tempoBytes(std::uint32_t microseconds) {
    return {static_cast<std::uint8_t>(microseconds >> 16), static_cast<std::uint8_t>(microseconds >> 8),
            static_cast<std::uint8_t>(microseconds)};
}

Track conductorTrack() {
    Track t;
    t.name("First Light");
    t.meta(0, 0x58, {4, 2, 24, 8}); // 4/4
    t.meta(0, 0x59, {0, 0});        // C major
    t.meta(0, 0x51, tempoBytes(kTempoOpening));
    t.meta(kTempoChangeBar * kTicksPerBar, 0x51, tempoBytes(kTempoLater));
    return t;
}

Track melodyTrack() {
    Track t;
    t.name("Melody");
    setUpChannel(t, kMelodyChannel, 0, 110, 64); // Acoustic Grand Piano
    std::uint32_t tick = kIntroBars * kTicksPerBar;
    for (const auto& bar : kMelody) {
        int position = 0;
        for (const Step& s : bar) {
            const std::uint32_t length = static_cast<std::uint32_t>(s.eighths * kTicksPerEighth);
            if (s.note != Rest) {
                // Downbeats a little stronger; a short gap keeps repeated notes apart.
                const int velocity = position % 4 == 0 ? 100 : 88;
                t.note(kMelodyChannel, s.note, tick, length - 30, velocity);
            }
            tick += length;
            position += s.eighths;
        }
    }
    return t;
}

Track bassTrack() {
    Track t;
    t.name("Bass");
    setUpChannel(t, kBassChannel, 33, 100, 56); // Electric Bass (finger)
    for (int bar = 0; bar < kSongBars; ++bar) {
        const std::uint32_t start = static_cast<std::uint32_t>(bar * kTicksPerBar);
        const auto& chords = kHarmony[static_cast<std::size_t>(bar)];
        if (bar == kSongBars - 1) {
            t.note(kBassChannel, chords[0].bass, start, kTicksPerBar - 60, 96);
        } else if (chords.size() == 2) {
            for (int half = 0; half < 2; ++half) {
                const Chord& c = chords[static_cast<std::size_t>(half)];
                const std::uint32_t h = start + static_cast<std::uint32_t>(half * 2 * kTicksPerQuarter);
                t.note(kBassChannel, c.bass, h, kTicksPerQuarter - 40, 92);
                t.note(kBassChannel, c.bass + 7, h + kTicksPerQuarter, kTicksPerQuarter - 40, 80);
            }
        } else {
            // root, root, fifth on the off-beat, root, fifth
            const int root = chords[0].bass;
            t.note(kBassChannel, root, start, kTicksPerQuarter - 40, 94);
            t.note(kBassChannel, root, start + kTicksPerQuarter, kTicksPerEighth - 20, 78);
            t.note(kBassChannel, root + 7, start + kTicksPerQuarter + kTicksPerEighth, kTicksPerEighth - 20, 82);
            t.note(kBassChannel, root, start + 2 * kTicksPerQuarter, kTicksPerQuarter - 40, 90);
            t.note(kBassChannel, root + 7, start + 3 * kTicksPerQuarter, kTicksPerQuarter - 40, 80);
        }
    }
    return t;
}

Track chordTrack() {
    Track t;
    t.name("Chords");
    setUpChannel(t, kChordChannel, 48, 78, 76); // String Ensemble 1
    for (int bar = 0; bar < kSongBars; ++bar) {
        const std::uint32_t start = static_cast<std::uint32_t>(bar * kTicksPerBar);
        const auto& chords = kHarmony[static_cast<std::size_t>(bar)];
        const bool last = bar == kSongBars - 1;
        for (int half = 0; half < 2; ++half) {
            const Chord& c = chords[chords.size() == 2 ? static_cast<std::size_t>(half) : 0];
            const std::uint32_t h = start + static_cast<std::uint32_t>(half * 2 * kTicksPerQuarter);
            const std::uint32_t length = last ? kTicksPerBar - 60 : 2 * kTicksPerQuarter - 20;
            for (int n : c.notes) t.note(kChordChannel, n, h, length, half == 0 ? 72 : 62);
            if (last) break;
        }
    }
    return t;
}

Track drumTrack() {
    enum Drum : int { Kick = 36, Snare = 38, ClosedHat = 42, OpenHat = 46, Crash = 49 };
    Track t;
    t.name("Drums");
    setUpChannel(t, kDrumChannel, 0, 100, 64); // Standard kit
    for (int bar = 0; bar < kSongBars; ++bar) {
        const std::uint32_t start = static_cast<std::uint32_t>(bar * kTicksPerBar);
        const bool intro = bar < kIntroBars;
        const bool sectionStart = bar >= kIntroBars && (bar - kIntroBars) % kThemeBars == 0;
        const bool busy = bar >= kIntroBars + kThemeBars; // the second half drives harder
        if (bar == kSongBars - 1) {
            t.note(kDrumChannel, Crash, start, kTicksPerQuarter, 110);
            t.note(kDrumChannel, Kick, start, kTicksPerEighth, 110);
            continue;
        }
        if (sectionStart) t.note(kDrumChannel, Crash, start, kTicksPerQuarter, 100);
        for (int eighth = 0; eighth < 8; ++eighth) {
            const std::uint32_t at = start + static_cast<std::uint32_t>(eighth * kTicksPerEighth);
            const bool lastEighthOfPhrase = eighth == 7 && (bar - kIntroBars) % 4 == 3;
            const int hat = lastEighthOfPhrase ? OpenHat : ClosedHat;
            t.note(kDrumChannel, hat, at, kTicksPerEighth - 40, eighth % 2 == 0 ? 72 : 54);
        }
        t.note(kDrumChannel, Kick, start, kTicksPerEighth, 104);
        t.note(kDrumChannel, Kick, start + 2 * kTicksPerQuarter, kTicksPerEighth, 98);
        if (busy) t.note(kDrumChannel, Kick, start + 2 * kTicksPerQuarter + kTicksPerEighth, kTicksPerEighth, 84);
        if (!intro) {
            t.note(kDrumChannel, Snare, start + kTicksPerQuarter, kTicksPerEighth, 92);
            t.note(kDrumChannel, Snare, start + 3 * kTicksPerQuarter, kTicksPerEighth, 96);
        }
    }
    return t;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_demo_song <output.mid>\n";
        return 2;
    }
    if (kMelody.size() + kIntroBars != static_cast<std::size_t>(kSongBars) ||
        kHarmony.size() != static_cast<std::size_t>(kSongBars)) {
        std::cerr << "make_demo_song: the melody and harmony tables disagree on the song's length\n";
        return 1;
    }
    for (const auto& bar : kMelody) {
        int eighths = 0;
        for (const Step& s : bar) eighths += s.eighths;
        if (eighths != 8) {
            std::cerr << "make_demo_song: a melody bar does not fill four beats\n";
            return 1;
        }
    }

    const std::vector<Track> tracks = {conductorTrack(), melodyTrack(), bassTrack(), chordTrack(), drumTrack()};
    std::vector<std::uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    Track::appendBigEndian(file, static_cast<std::uint32_t>(tracks.size()), 2);
    Track::appendBigEndian(file, kTicksPerQuarter, 2);
    for (const Track& t : tracks) {
        const auto chunk = t.chunk();
        file.insert(file.end(), chunk.begin(), chunk.end());
    }

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    out.close();
    if (!out) {
        std::cerr << "make_demo_song: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
