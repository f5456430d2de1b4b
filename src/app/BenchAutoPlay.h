#pragma once

// Timing measurements of the whole program (bench/timing) need a play started
// without anyone at the dialogs. With TONELANE_BENCH_PLAY set, the program does
// what a player would do once its song is open: choose the devices, press Play,
// then OK. The value is a list of name=value fields separated by ';':
//   interface=keyboard|midi   the input of the play (keyboard when absent)
//   out=TEXT                  the MIDI output whose list entry contains TEXT
//   in=TEXT                   the MIDI input whose list entry contains TEXT
//   mute=1, metronome=1       checks Mute Accompaniment, Metronome
//   marks=all                 every note of the part marked (a lane each), as
//                             Mark All does, before Play is pressed
// Built only into benchmark builds (TONELANE_BUILD_BENCH).
void armBenchAutoPlay();
