#pragma once

// Ends the program properly on SIGTERM, SIGINT and SIGHUP (a session ending, a
// kill, Ctrl+C in a terminal): every running loop is left, so the dialogs end
// and their close sequence resets and closes the MIDI devices; nothing is left
// sounding on an external synthesiser. Call once, after the application object
// is made and before any library that would take these signals over (SDL turns
// them into events nobody reads when it finds them unhandled).
void endOnTerminationSignals();

// True once one of those signals has arrived. From then on the program only
// winds down: no message box, file dialog or dialog waits for the user any
// more, since nobody is there to answer (a load that would show a box per
// damaged track must not keep a stopped program alive).
bool terminationRequested();
