#pragma once

// A real play set up from a song built in code, on the fake window platform, with the
// scene drawn into the recording scene device. Tests change the play's state between
// frames from inside the play window's message loop and look at what one frame drew.

#include "FakeMidiPorts.h"
#include "FakePlayWindow.h"
#include "MIDIFile.h"
#include "MessageRecorder.h"
#include "NoteMap.h"
#include "PlayOptions.h"
#include "PlayState.h"
#include "PlayWindow.h"
#include "SmfBuilder.h"
#include "WindowsCodes.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

using Quad = std::array<SceneVertex, 4>;

// The quads a frame drew, in drawing order. Every batch starts drawing at vertex 0, so a
// draw from vertex 0 opens the next upload.
inline std::vector<Quad> drawnQuads(const FakeSceneLog& log)
{
    std::vector<Quad> quads;
    int upload = -1;
    for (const FakeSceneLog::Draw& draw : log.draws) {
        if (draw.startVertex == 0)
            ++upload;
        EXPECT_EQ(draw.primitiveCount, 2);
        const auto& vertices = log.uploads.at(static_cast<std::size_t>(upload));
        Quad q;
        for (int i = 0; i < 4; ++i)
            q[static_cast<std::size_t>(i)] = vertices.at(static_cast<std::size_t>(draw.startVertex + i));
        quads.push_back(q);
    }
    return quads;
}

struct RenderFixture {
    MessageRecorder messages;
    FakeMidiSetup midi{{L"Synth"}};
    FakePlayWindowSetup window;
    MIDIFile song;
    PlayOptions options;

    RenderFixture() { NoteMap::destroy(); }
    ~RenderFixture() { NoteMap::destroy(); }

    // The part: the given notes one after another on one channel, each 100 ms; every
    // note of the part is marked.
    // The conductor track's events before its end: a second per quarter note, 4/4.
    std::function<void(SmfTrack&)> conductorEvents = [](SmfTrack& t) { t.tempo(0, 1000000); };

    void load(const std::vector<int>& notes, int channel = 0)
    {
        SmfTrack conductor;
        conductorEvents(conductor);
        conductor.end();
        SmfTrack part;
        for (int note : notes)
            part.noteOn(0, channel, note, 100).noteOff(100, channel, note);
        part.end();
        const SmfBytes image = SmfBuilder(1, 1000).track(conductor).track(part).build();
        ASSERT_TRUE(song.load(image.data(), image.size()));
        song.selectedTrack = 1;
        song.selectedChannel = channel;
        int counts[128];
        song.tracks[1]->countNoteOns(channel, counts);
        NoteMap::instance()->loadPart(counts);
        NoteMap::instance()->setAllMarks(true);
    }

    // Runs the play with body inside its message loop, then ends it as the Play command does.
    void run(const std::function<void(FakePlayWindowPlatform&, PlayState&)>& body)
    {
        window.body = [&body](FakePlayWindowPlatform& w) { body(w, *PlayState::instance()); };
        PlayState::instance()->play(&song, options);
        PlayWindow::destroy();
        PlayState::finish();
    }

    // One frame from a clean record.
    const FakeSceneLog& frame(FakePlayWindowPlatform& w)
    {
        FakeSceneLog& log = *window.scene;
        log.uploads.clear();
        log.draws.clear();
        log.texts.clear();
        w.deliver(msg::kPaint);
        return log;
    }
};

// Replaces one of the play's note lists.
inline void setNotes(std::unique_ptr<TimedNote[]>& list, int& count, const std::vector<TimedNote>& notes)
{
    list = std::make_unique<TimedNote[]>(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i)
        list[i] = notes[i];
    count = static_cast<int>(notes.size());
}

inline TimedNote timedNote(double start, double end, int note)
{
    TimedNote n;
    n.start = start;
    n.end = end;
    n.onStatus = 0x90;
    n.onNote = static_cast<std::uint8_t>(note);
    n.onVelocity = 100;
    return n;
}
