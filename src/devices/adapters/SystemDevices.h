#pragma once

// Implements: the choice of the real device adapters, made once by main().
// Leaves out: the play window platform and the message box (main() installs those);
//   opening any device.

// Sets the platform's devices on the holders, once at start-up: RtMidi ports
// (ALSA, or JACK when TONELANE_MIDI_API=jack) with the built-in synthesiser as
// "MIDI Mapper", and SDL2 joysticks as gamepads. Nothing is opened or loaded
// here: the SoundFont loads and audio starts when the output is opened.
void installSystemDevices();
