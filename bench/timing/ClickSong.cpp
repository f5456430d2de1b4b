#include "ClickSong.h"

#include "SmfBuilder.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kDivision = 480;
}

ClickSong makeClickSong(const std::vector<double>& bpms, double sectionSeconds, int partLanes)
{
    ClickSong song;
    SmfTrack conductor;
    conductor.name(0, "Conductor");
    SmfTrack part;
    part.name(0, "Part").program(0, kPartChannel, 0).controller(0, kPartChannel, 10, 0);
    SmfTrack clicks;
    clicks.name(0, "Click").controller(0, kClickChannel, 10, 127);

    double sectionStart = 0.0;
    std::uint32_t conductorDelta = 0;
    std::uint32_t beatTick = 0;     // of the section's first beat
    std::uint32_t partTick = 0;     // of the part's last event
    unsigned heavyNotes = 0;        // the heavy part's notes so far
    for (std::size_t s = 0; s < bpms.size(); ++s) {
        ClickSection section;
        section.bpm = bpms[s];
        section.microsPerQuarter = static_cast<std::uint32_t>(std::lround(60'000'000.0 / bpms[s]));
        section.beats = std::max(4, static_cast<int>(std::lround(sectionSeconds * bpms[s] / 60.0)));
        song.sections.push_back(section);
        conductor.tempo(conductorDelta, section.microsPerQuarter);
        conductorDelta = static_cast<std::uint32_t>(section.beats * kDivision);

        const double beatSeconds = section.microsPerQuarter / 1e6;
        for (int beat = 0; beat < section.beats; ++beat) {
            song.clicks.push_back({static_cast<int>(s), sectionStart + beat * beatSeconds});
            // A short click; the note-off half a beat later.
            clicks.noteOn(beat == 0 && s == 0 ? 0 : kDivision / 2, kClickChannel, kClickNote, 110);
            clicks.noteOff(kDivision / 2, kClickChannel, kClickNote);
            // The player's part: one note every second beat, on the off-beat, so
            // the part has notes (lanes, velocities, room for the recording).
            if (partLanes <= 1 && beat % 2 == 0) {
                const auto on = beatTick + static_cast<std::uint32_t>(beat * kDivision + kDivision / 2);
                part.noteOn(on - partTick, kPartChannel, kPartNote, 100);
                part.noteOff(kDivision / 4, kPartChannel, kPartNote);
                partTick = on + kDivision / 4;
            }
        }
        if (partLanes > 1) {
            // Back to back, each until the next begins, the lanes taken in a
            // scattered order so that notes move in every part of the view.
            const auto step = static_cast<std::uint32_t>(
                std::max(1L, std::lround(kDivision / (kHeavyNotesPerSecond * beatSeconds))));
            const auto sectionEnd = beatTick + static_cast<std::uint32_t>(section.beats * kDivision);
            for (std::uint32_t at = std::max(beatTick, partTick); at + step <= sectionEnd; at += step) {
                const int note = kPartNote + static_cast<int>((heavyNotes++ * 37) % static_cast<unsigned>(partLanes));
                part.noteOn(at - partTick, kPartChannel, note, 100);
                part.noteOff(step, kPartChannel, note);
                partTick = at + step;
            }
        }
        sectionStart += section.beats * beatSeconds;
        beatTick += static_cast<std::uint32_t>(section.beats * kDivision);
    }
    conductor.end(conductorDelta);
    part.end();
    clicks.end();
    song.length = sectionStart;
    song.image = SmfBuilder(1, kDivision).track(conductor).track(part).track(clicks).build();
    return song;
}
