// Backdrop membership of the GP0 packet being drawn, as the renderers ask
// it in the native-wide mode.
#pragma once

// Non-zero when the primitive now being drawn belongs to the game's
// scrolling backdrop (only in the native-wide mode), else 0. Asked once per
// wide-surface draw of a triangle or rectangle while the backdrop stretch
// is on.
int psx_ws_prim_in_backdrop();
