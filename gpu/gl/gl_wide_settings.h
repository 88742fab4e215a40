// Wide-surface settings kept by the OpenGL renderer module and read by every
// renderer that draws native-wide surfaces. The debug server changes them.
#pragma once

// Backdrop stretch on (1, the default) or off (0).
extern int g_ws_bd_stretch_on;
// Above 0: the backdrop stretch factor in percent; 0: automatic (wide width
// over display width).
extern int g_ws_bd_stretch_pct;
// Above 0: the stretch of textured backdrop edges in percent; 0: the
// backdrop stretch.
extern int g_ws_tex_edge_pct;
// Slack in pixels of the geometric backdrop test.
extern int g_ws_bd_phase_thresh;

// Backdrop-stretch diagnostics of the frame being drawn (read by the debug
// server): packets stretched and backdrop packets seen, the wide width in
// force, the base width, the wide surface width and the offset.
#include <cstdint>
extern uint32_t g_bdg_applied, g_bdg_prims;
extern int g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;
