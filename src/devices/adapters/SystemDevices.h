#pragma once

// Sets the platform's devices on the holders, once at start-up: RtMidi ports
// (ALSA, or JACK when TONELANE_MIDI_API=jack) with the built-in synthesiser as
// "MIDI Mapper", and SDL2 joysticks as gamepads. Nothing is opened or loaded
// here: the SoundFont loads and audio starts when the output is opened.
void installSystemDevices();
