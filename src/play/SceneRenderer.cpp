#include "PlayState.h"

// Minimal frame until the scene renderer proper is in place: nothing is drawn, but
// the frame still counts as drawn so the tick can request the next one.
void PlayState::renderScene(int, int)
{
    paintPending = false;
}

void PlayState::drawNoteQuads(float, const TimedNote*, int) {}
