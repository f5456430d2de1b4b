#pragma once

// Ends the program properly on SIGTERM, SIGINT and SIGHUP (a session ending, a
// kill, Ctrl+C in a terminal): every running loop is left, so the dialogs end
// and their close sequence resets and closes the MIDI devices; nothing is left
// sounding on an external synthesiser. Call once, after the application object
// is made and before any library that would take these signals over (SDL turns
// them into events nobody reads when it finds them unhandled).
void endOnTerminationSignals();
