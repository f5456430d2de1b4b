#pragma once

class PlayState;

// The texts that open every frame: the clock, the banner and the lane labels, drawn
// through the play window's scene device for a client area of clientWidth by clientHeight.
void drawTextOverlay(PlayState& state, int clientWidth, int clientHeight);
