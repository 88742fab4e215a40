// Backdrop membership of the GP0 packet being drawn, as the renderers ask
// it in the native-wide mode.
#pragma once

// Non-zero when the primitive now being drawn belongs to the game's
// scrolling backdrop (only in the native-wide mode), else 0. Asked once per
// wide-surface draw of a triangle or rectangle while the backdrop stretch
// is on.
int psx_ws_prim_in_backdrop();
// Non-zero when the primitive now being drawn carries the game's backdrop
// tag (asked when the backdrop phase mode is off).
int psx_ws_prim_is_tagged();
// Backdrop phase mode: the backdrop class decides instead of the tag.
extern int g_ws_bd_phase_mode;
