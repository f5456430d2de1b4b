#pragma once

class PlayState;

// The texts that open every frame: the clock, the banner and the lane labels, drawn
// through the play window's scene device for a client area of clientWidth by clientHeight.
void drawTextOverlay(PlayState& state, int clientWidth, int clientHeight);

// Under the banner once the song is over: how the take went and the keys that work
// there, then the confirmation of a saved take. Drawn after the scene, over the far
// end of the lanes.
void drawTakeLines(PlayState& state, int clientWidth);
