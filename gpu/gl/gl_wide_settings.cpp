// Wide-surface settings of the OpenGL renderer module.
#include "gpu/gl/gl_wide_settings.h"

int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
int g_ws_tex_edge_pct = 0;
int g_ws_bd_phase_thresh = 24;
